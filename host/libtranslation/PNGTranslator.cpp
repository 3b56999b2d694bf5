// PNG through libpng's simplified reader, which expands palettes, gray,
// tRNS and interlacing and converts 16-bit samples, all to 8-bit values
// with straight alpha, and keeps its messages to itself. The file's colour
// chunks are handed on for the conversion to sRGB.
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "ByteOrder.h"
#include "ByteReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// What a stream holds of the file at once.
constexpr size_t kStreamBuffer = 64 * 1024;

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

// State that outlives a longjmp lives here, outside the function that
// calls setjmp.
struct wide_state {
	png_structp png;
	png_infop info;
	uint16* row;
};

// Where a file's bytes come from: memory, or a stream read as libpng asks
// for them (so that a large file is never held whole beside its picture).
struct png_input {
	const uint8* data;
	size_t size;
	FILE* file;     // when not NULL, the bytes come from here
};

// Reads the rows of every pass (one, or Adam7's seven) and narrows each
// pixel straight into its place in the picture.
bool
ReadWideRows(wide_state* state, const png_input& input, png_source* source,
	BBitmap* picture)
{
	png_structp png = state->png;
	if (setjmp(png_jmpbuf(png)) != 0)
		return false;
	if (input.file != NULL)
		png_init_io(png, input.file);
	else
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
				out[3] = NarrowSample(in[3]);
				if (out[3] == 0) {
					out[0] = out[1] = out[2] = 0;
					continue;
				}
				out[0] = NarrowSample(in[2]);
				out[1] = NarrowSample(in[1]);
				out[2] = NarrowSample(in[0]);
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
FinishWide(const png_input& input, BBitmap* picture)
{
	if (input.file != NULL && fseek(input.file, 0, SEEK_SET) != 0)
		return false;
	wide_state state = {NULL, NULL, NULL};
	state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, Fail,
		IgnoreWarning);
	if (state.png == NULL)
		return false;
	state.info = png_create_info_struct(state.png);
	png_source source = {input.data, input.size, 0};
	bool done = state.info != NULL
		&& ReadWideRows(&state, input, &source, picture);
	free(state.row);
	png_destroy_read_struct(&state.png, &state.info, NULL);
	return done;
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

// The colour chunks before the picture data, gathered from the file in
// memory or from its stream: pointers into the file's bytes, or copies.
struct colour_chunks {
	bool sRGB = false;
	uint32 gamma = 0;
	bool hasChromaticities = false;
	uint8 chromaticities[32];
	const uint8* profile = NULL;    // the iCCP chunk's data
	uint32 profileLength = 0;
	uint8* profileCopy = NULL;      // owned, when read from a stream

	colour_chunks() = default;
	colour_chunks(const colour_chunks&) = delete;
	colour_chunks& operator=(const colour_chunks&) = delete;
	~colour_chunks() { free(profileCopy); }
};

// The most of a compressed profile read from a stream.
constexpr uint32 kMaxCompressedProfile = (uint32)kMaxProfileSize;

// Reads length bytes at offset, from memory or the stream's file.
bool
ReadAt(const png_input& input, uint64 offset, void* out, size_t length)
{
	if (input.file == NULL) {
		memcpy(out, input.data + offset, length);
		return true;
	}
	return pread(fileno(input.file), out, length, (off_t)offset)
		== (ssize_t)length;
}

// Notes one chunk before IDAT that says something of the colours.
void
NoteColourChunk(const png_input& input, uint64 dataOffset, uint32 length,
	uint32 type, colour_chunks* chunks)
{
	if (type == MakeFourCC('s', 'R', 'G', 'B'))
		chunks->sRGB = true;
	else if (type == MakeFourCC('g', 'A', 'M', 'A') && length == 4) {
		uint8 value[4];
		if (ReadAt(input, dataOffset, value, sizeof(value)))
			chunks->gamma = ReadBE32(value);
	} else if (type == MakeFourCC('c', 'H', 'R', 'M') && length == 32) {
		chunks->hasChromaticities = ReadAt(input, dataOffset,
			chunks->chromaticities, sizeof(chunks->chromaticities));
	} else if (type == MakeFourCC('i', 'C', 'C', 'P') && chunks->profile == NULL
		&& length <= kMaxCompressedProfile) {
		if (input.file == NULL) {
			chunks->profile = input.data + dataOffset;
			chunks->profileLength = length;
			return;
		}
		// A profile that cannot be read is no profile: the picture is
		// still read, as sRGB.
		chunks->profileCopy = static_cast<uint8*>(malloc(length > 0 ? length : 1));
		if (chunks->profileCopy != NULL
			&& ReadAt(input, dataOffset, chunks->profileCopy, length)) {
			chunks->profile = chunks->profileCopy;
			chunks->profileLength = length;
		}
	}
}

// sRGB says there is nothing to do, iCCP gives the profile, and otherwise
// cHRM gives the primaries. libpng itself has already brought a gAMA
// file's values to a 2.2 power (the wide rows are read as stored), which
// is the transfer then.
void
ReadColour(const colour_chunks& chunks, bool wide, BBitmap* picture,
	color_description* colour)
{
	if (chunks.sRGB)
		return;
	uint32 gamma = chunks.gamma;
	if (chunks.profile != NULL) {
		InflateProfile(chunks.profile, chunks.profileLength, colour);
		// The profile replaces gAMA, which libpng has applied all the
		// same: its 2.2 power of the file's values is undone.
		if (colour->profile != NULL && gamma != 0 && !wide)
			UndoGamma(picture, gamma / 100000.0 * 2.2);
		return;
	}
	if (!chunks.hasChromaticities)
		return;
	const uint8* chromaticities = chunks.chromaticities;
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

// Every chunk's length must fit in the file: libpng allocates a text
// chunk's declared length before it reads the chunk, so a few bytes could
// otherwise ask for hundreds of megabytes. In memory, the chunks are
// walked there; in a file, by their headers alone. On the way, the colour
// chunks before the picture data are noted.
bool
ChunksFit(const png_input& input, uint64 fileSize, colour_chunks* chunks)
{
	uint64 offset = 8;
	bool beforeData = true;
	while (fileSize >= 8 && offset <= fileSize - 8) {
		uint8 header[8];
		if (!ReadAt(input, offset, header, sizeof(header)))
			return false;
		uint32 length = ReadBE32(header);
		uint32 type = ReadBE32(header + 4);
		// The length, the data and the CRC.
		if (length > 0x7FFFFFFF || (uint64)length + 4 > fileSize - offset - 8)
			return false;
		if (type == MakeFourCC('I', 'D', 'A', 'T'))
			beforeData = false;
		if (beforeData)
			NoteColourChunk(input, offset + 8, length, type, chunks);
		offset += 8 + (uint64)length + 4;
		if (type == MakeFourCC('I', 'E', 'N', 'D'))
			break;
	}
	return true;
}

status_t
Decode(const png_input& input, uint64 fileSize, BBitmap** _picture,
	color_description* _colour)
{
	colour_chunks chunks;
	if (!ChunksFit(input, fileSize, &chunks))
		return B_BAD_DATA;
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (input.file != NULL ? !png_image_begin_read_from_stdio(&image,
				input.file)
			: !png_image_begin_read_from_memory(&image, input.data,
				input.size)) {
		return B_BAD_DATA;
	}

	// libpng's simplified reader keeps a row or two of its own; a stream
	// holds a buffer of the file, not the file.
	status_t status = CheckLoadMemory(input.file != NULL ? kStreamBuffer
			: fileSize, image.width, image.height, (uint64)image.width * 16);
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
		done = FinishWide(input, picture);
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
	ReadColour(chunks, wide, picture, _colour);
	*_picture = picture;
	return B_OK;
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
	png_input input = {data, size, NULL};
	return Decode(input, size, _picture, _colour);
}

// Read as a stream from the start of the file, so that only a buffer of it
// is held beside the picture.
status_t
DecodePNGFile(int fd, uint64 fileSize, BBitmap** _picture,
	color_description* _colour)
{
	int copy = dup(fd);
	if (copy < 0)
		return B_NO_MEMORY;
	FILE* file = fdopen(copy, "rb");
	if (file == NULL) {
		close(copy);
		return B_NO_MEMORY;
	}
	status_t status = B_IO_ERROR;
	if (fseek(file, 0, SEEK_SET) == 0) {
		setvbuf(file, NULL, _IOFBF, kStreamBuffer);
		png_input input = {NULL, 0, file};
		status = Decode(input, fileSize, _picture, _colour);
	}
	fclose(file);
	return status;
}

} // namespace BPrivate
