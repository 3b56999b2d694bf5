// PNG through libpng's simplified reader, which expands palettes, gray,
// tRNS and interlacing and converts 16-bit samples, all to 8-bit sRGB with
// straight alpha, and keeps its messages to itself.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

// Every chunk's length must fit in the file: libpng allocates a text
// chunk's declared length before it reads the chunk, so a few bytes could
// otherwise ask for hundreds of megabytes. In memory, the chunks are
// walked there; in a file, by their headers alone.
bool
ChunksFit(const png_input& input, uint64 fileSize)
{
	uint64 offset = 8;
	while (fileSize >= 8 && offset <= fileSize - 8) {
		uint8 header[8];
		if (input.file == NULL)
			memcpy(header, input.data + offset, 8);
		else if (pread(fileno(input.file), header, 8, (off_t)offset) != 8)
			return false;
		uint32 length = ReadBE32(header);
		uint32 type = ReadBE32(header + 4);
		// The length, the data and the CRC.
		if (length > 0x7FFFFFFF || (uint64)length + 4 > fileSize - offset - 8)
			return false;
		offset += 8 + (uint64)length + 4;
		if (type == MakeFourCC('I', 'E', 'N', 'D'))
			break;
	}
	return true;
}

status_t
Decode(const png_input& input, uint64 fileSize, BBitmap** _picture)
{
	if (!ChunksFit(input, fileSize))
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
DecodePNG(const uint8* data, size_t size, BBitmap** _picture)
{
	png_input input = {data, size, NULL};
	return Decode(input, size, _picture);
}

// Read as a stream from the start of the file, so that only a buffer of it
// is held beside the picture.
status_t
DecodePNGFile(int fd, uint64 fileSize, BBitmap** _picture)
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
		status = Decode(input, fileSize, _picture);
	}
	fclose(file);
	return status;
}

} // namespace BPrivate
