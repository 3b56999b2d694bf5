// PNG through libpng's simplified reader, which expands palettes, gray,
// tRNS and interlacing and converts 16-bit samples, all to 8-bit values
// with straight alpha, and keeps its messages to itself. The file's colour
// chunks are handed on for the conversion to sRGB.
#include <math.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "ByteReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

struct png_source {
	const uint8* data;
	size_t size;
	size_t position;
};

void
ReadSource(png_structp png, png_bytep out, size_t length)
{
	png_source* source = static_cast<png_source*>(png_get_io_ptr(png));
	if (length > source->size - source->position)
		png_error(png, "truncated");
	memcpy(out, source->data + source->position, length);
	source->position += length;
}

void
Fail(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void
IgnoreWarning(png_structp, png_const_charp)
{
}

inline uint8
Narrow(uint32 sample)
{
	return (uint8)((sample * 255 + 32767) / 65535);
}

// State that outlives a longjmp lives here, outside the function that
// calls setjmp.
struct wide_state {
	png_structp png;
	png_infop info;
	uint16* row;
};

// Reads the rows of every pass (one, or Adam7's seven) and narrows each
// pixel straight into its place in the picture.
bool
ReadWideRows(wide_state* state, png_source* source, BBitmap* picture)
{
	png_structp png = state->png;
	if (setjmp(png_jmpbuf(png)) != 0)
		return false;
	png_set_read_fn(png, source, ReadSource);
	png_read_info(png, state->info);
	png_set_expand(png);
	png_set_gray_to_rgb(png);
	// The file's samples are big-endian; the host's words are not.
	png_set_swap(png);
	png_read_update_info(png, state->info);
	uint32 width = png_get_image_width(png, state->info);
	uint32 height = png_get_image_height(png, state->info);
	int32 pictureWidth = picture->Bounds().IntegerWidth() + 1;
	int32 pictureHeight = picture->Bounds().IntegerHeight() + 1;
	if (png_get_channels(png, state->info) != 4
		|| png_get_bit_depth(png, state->info) != 16
		|| width != (uint32)pictureWidth || height != (uint32)pictureHeight)
		return false;
	state->row = static_cast<uint16*>(malloc((size_t)width * 4
		* sizeof(uint16)));
	if (state->row == NULL)
		return false;

	bool interlaced = png_get_interlace_type(png, state->info)
		== PNG_INTERLACE_ADAM7;
	int passes = interlaced ? 7 : 1;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	for (int pass = 0; pass < passes; pass++) {
		uint32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
		uint32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
		if (rows == 0 || columns == 0)
			continue;
		for (uint32 r = 0; r < rows; r++) {
			png_read_row(png, reinterpret_cast<png_bytep>(state->row), NULL);
			uint32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
			for (uint32 c = 0; c < columns; c++) {
				uint32 x = interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c;
				const uint16* in = state->row + 4 * c;
				uint8* out = bits + (size_t)y * bytesPerRow + 4 * x;
				out[3] = Narrow(in[3]);
				if (out[3] == 0) {
					out[0] = out[1] = out[2] = 0;
					continue;
				}
				out[0] = Narrow(in[2]);
				out[1] = Narrow(in[1]);
				out[2] = Narrow(in[0]);
			}
		}
	}
	png_read_end(png, NULL);
	return true;
}

// libpng's simplified reader scrambles interlaced 16-bit samples with
// alpha when it reduces them to 8 bits, and its 16-bit output would be a
// second picture, twice the size. Those files are read row by row here.
// Their samples are taken for sRGB, as the simplified reader takes them.
bool
FinishWide(const uint8* data, size_t size, BBitmap* picture)
{
	wide_state state = {NULL, NULL, NULL};
	state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, Fail,
		IgnoreWarning);
	if (state.png == NULL)
		return false;
	state.info = png_create_info_struct(state.png);
	png_source source = {data, size, 0};
	bool done = state.info != NULL
		&& ReadWideRows(&state, &source, picture);
	free(state.row);
	png_destroy_read_struct(&state.png, &state.info, NULL);
	return done;
}

// Every chunk's length must fit in the file: libpng allocates a text
// chunk's declared length before it reads the chunk, so a few bytes could
// otherwise ask for hundreds of megabytes.
bool
ChunksFit(const uint8* data, size_t size)
{
	ByteReader reader(data, size);
	reader.Skip(8);
	while (reader.Remaining() >= 8) {
		uint32 length = 0;
		uint32 type = 0;
		reader.ReadBE32(&length);
		reader.ReadBE32(&type);
		// The length, the data and the CRC.
		if (length > 0x7FFFFFFF || !reader.Skip((size_t)length + 4))
			return false;
		if (type == MakeFourCC('I', 'E', 'N', 'D'))
			break;
	}
	return true;
}

// An iCCP chunk's profile: its name, a zero, the method (0, deflate) and
// the compressed profile, inflated here up to kMaxProfileSize.
void
InflateProfile(const uint8* chunk, size_t length, color_description* colour)
{
	const uint8* end = static_cast<const uint8*>(memchr(chunk, 0,
		length < 80 ? length : 80));
	if (end == NULL || (size_t)(end - chunk) + 2 > length || end[1] != 0)
		return;
	size_t offset = (size_t)(end - chunk) + 2;
	z_stream stream;
	memset(&stream, 0, sizeof(stream));
	if (inflateInit(&stream) != Z_OK)
		return;
	// The profile's own header says how long it is.
	uint8 header[4];
	stream.next_in = const_cast<Bytef*>(chunk + offset);
	stream.avail_in = (uInt)(length - offset);
	stream.next_out = header;
	stream.avail_out = sizeof(header);
	int result = inflate(&stream, Z_SYNC_FLUSH);
	uint32 profileSize = ReadBE32(header);
	uint8* profile = NULL;
	if ((result == Z_OK || result == Z_STREAM_END) && stream.avail_out == 0
		&& profileSize >= sizeof(header))
		profile = colour->KeepProfile(profileSize);
	if (profile != NULL) {
		memcpy(profile, header, sizeof(header));
		stream.next_out = profile + sizeof(header);
		stream.avail_out = (uInt)(profileSize - sizeof(header));
		result = inflate(&stream, Z_FINISH);
		if (result != Z_STREAM_END || stream.avail_out != 0)
			colour->SetProfile(NULL, 0);
	}
	inflateEnd(&stream);
}

// Raises B, G and R to a power, in place; libpng leaves values within 5 %
// of its own 2.2 power as they are, and so does this.
void
UndoGamma(BBitmap* picture, double exponent)
{
	if (!(fabs(exponent - 1) > 0.05) || exponent > 100)
		return;
	uint8 levels[256];
	for (int v = 0; v < 256; v++)
		levels[v] = (uint8)(pow(v / 255.0, exponent) * 255 + 0.5);
	ApplyLevels(picture, levels);
}

// The colour chunks before the picture data: sRGB says there is nothing to
// do, iCCP gives the profile, and otherwise cHRM gives the primaries.
// libpng itself has already brought a gAMA file's values to a 2.2 power
// (the wide rows are read as stored), which is the transfer then.
void
ReadColour(const uint8* data, size_t size, bool wide, BBitmap* picture,
	color_description* colour)
{
	ByteReader reader(data, size);
	reader.Skip(8);
	const uint8* profile = NULL;
	const uint8* chromaticities = NULL;
	uint32 profileLength = 0;
	uint32 gamma = 0;
	while (reader.Remaining() >= 8) {
		uint32 length = 0;
		uint32 type = 0;
		reader.ReadBE32(&length);
		reader.ReadBE32(&type);
		const uint8* chunk = reader.Take(length);
		if (chunk == NULL || !reader.Skip(4)
			|| type == MakeFourCC('I', 'D', 'A', 'T'))
			break;
		if (type == MakeFourCC('s', 'R', 'G', 'B'))
			return;
		if (type == MakeFourCC('i', 'C', 'C', 'P') && profile == NULL) {
			profile = chunk;
			profileLength = length;
		} else if (type == MakeFourCC('c', 'H', 'R', 'M') && length == 32)
			chromaticities = chunk;
		else if (type == MakeFourCC('g', 'A', 'M', 'A') && length == 4)
			gamma = ReadBE32(chunk);
	}
	if (profile != NULL) {
		InflateProfile(profile, profileLength, colour);
		// The profile replaces gAMA, which libpng has applied all the
		// same: its 2.2 power of the file's values is undone.
		if (colour->profile != NULL && gamma != 0 && !wide)
			UndoGamma(picture, gamma / 100000.0 * 2.2);
		return;
	}
	if (chromaticities == NULL)
		return;
	double* points[4] = {colour->white, colour->red, colour->green,
		colour->blue};
	for (int i = 0; i < 4; i++) {
		points[i][0] = ReadBE32(chromaticities + 8 * i) / 100000.0;
		points[i][1] = ReadBE32(chromaticities + 8 * i + 4) / 100000.0;
	}
	// sRGB's own primaries (what many tools write beside a gAMA of 1/2.2)
	// leave the values as libpng gives them, as before.
	static constexpr double kSRGBPoints[4][2] = {{0.3127, 0.3290},
		{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
	bool sRGB = true;
	for (int i = 0; i < 4; i++) {
		sRGB &= fabs(points[i][0] - kSRGBPoints[i][0]) < 0.001
			&& fabs(points[i][1] - kSRGBPoints[i][1]) < 0.001;
	}
	if (sRGB)
		return;
	colour->hasPrimaries = true;
	if (gamma != 0) {
		colour->hasTransfer = true;
		colour->transfer = kTransferGamma;
		colour->gamma = wide ? 100000.0 / gamma : 2.2;
	}
}

} // namespace

bool
IdentifyPNG(const uint8* data, size_t size)
{
	static constexpr uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n',
		0x1A, '\n'};
	return size >= sizeof(kSignature)
		&& memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

status_t
DecodePNG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	if (!ChunksFit(data, size))
		return B_BAD_DATA;
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&image, data, size))
		return B_BAD_DATA;

	// libpng's simplified reader keeps a row or two of its own.
	status_t status = CheckLoadMemory(size, image.width, image.height,
		(uint64)image.width * 16);
	BBitmap* picture = NULL;
	if (status == B_OK)
		status = NewPicture(image.width, image.height, &picture);
	if (status != B_OK) {
		png_image_free(&image);
		return status;
	}

	// 16-bit files without colour information are sRGB in practice, not
	// the linear data the reader would otherwise assume.
	image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
	bool wide = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0
		&& PNG_IMAGE_SAMPLE_COMPONENT_SIZE(image.format) == 2;
	bool done;
	if (wide) {
		png_image_free(&image);
		done = FinishWide(data, size, picture);
	} else {
		image.format = PNG_FORMAT_BGRA;
		done = png_image_finish_read(&image, NULL, picture->Bits(),
			picture->BytesPerRow(), NULL);
	}
	if (!done) {
		png_image_free(&image);
		delete picture;
		return B_BAD_DATA;
	}
	ReadColour(data, size, wide, picture, _colour);
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
