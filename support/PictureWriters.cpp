// Test picture writers. A writer that fails stops the program: the tests
// and benchmarks that call them cannot go on without their pictures.
#include "PictureWriters.h"

#include <algorithm>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>
#include <webp/encode.h>

#include "TestFiles.h"

// Encodes in-memory rgba pictures as PNG, JPEG, GIF, WebP, TIFF, BMP, TGA or a plain bitmap dump,
// and holds the helpers that make, save and read back test pictures. The encoders take pixels row
// by row, reduce them to the samples or palette indices asked for, and give them to a library or
// append them by hand. PNG, JPEG, GIF and WebP output is gathered in memory, while TIFF goes
// through a temporary file. Reading a PNG reports failure to the caller, whereas WriterFailed ends
// the program.
bool
ReadPNGFile(const std::string& path, uint32_t format, int* width, int* height,
	std::vector<uint8_t>* samples)
{
	png_image image;
	// libpng's simplified interface wants the structure zeroed and its version set before the
	// first call.
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&image, path.c_str()))
		return false;
	// Asks libpng to convert to this format, whatever the file holds. It must be set before
	// PNG_IMAGE_SIZE, which depends on it.
	image.format = format;
	*width = (int)image.width;
	*height = (int)image.height;
	samples->resize(PNG_IMAGE_SIZE(image));
	// A row stride of 0 means packed rows. When this fails, width, height and samples have already
	// been changed.
	if (!png_image_finish_read(&image, NULL, samples->data(), 0, NULL)) {
		png_image_free(&image);
		return false;
	}
	return true;
}

// Does not return, so callers need no path for carrying on after it.
[[noreturn]] void
WriterFailed(const char* what)
{
	fprintf(stderr, "picture writer: %s\n", what);
	abort();
}

const rgba kBlockColors[6] = {
	{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
	{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 0, 255},
};

image
BlockPicture(int32 columns, int32 rows, int32 block)
{
	image picture{columns * block, rows * block, {}};
	for (int32 y = 0; y < picture.height; y++) {
		for (int32 x = 0; x < picture.width; x++) {
			// Blocks are numbered row by row and the colours repeat after six. With 3 columns of
			// block size 8, pixel (17, 9) is in block 1 * 3 + 2 = 5, which is yellow.
			int32 index = (y / block) * columns + x / block;
			picture.pixels.push_back(kBlockColors[index % 6]);
		}
	}
	return picture;
}

void
WriteFile(const std::string& path, const bytes& data)
{
	if (!WriteBytes(path, data.data(), data.size()))
		WriterFailed(("cannot write " + path).c_str());
}

namespace {

// Output callback of libpng; the I/O pointer is the vector set with png_set_write_fn.
void
PNGWrite(png_structp png, png_bytep data, png_size_t length)
{
	bytes* out = static_cast<bytes*>(png_get_io_ptr(png));
	out->insert(out->end(), data, data + length);
}

// Nothing is buffered, so there is nothing to do. It is still passed, because without a flush
// function libpng would use its default, which takes the I/O pointer for a FILE.
void
PNGFlush(png_structp)
{
}

bytes
WritePNGRows(const image& picture, int colorType, int bitDepth,
	bool interlaced, const std::vector<bytes>& rows,
	const std::vector<png_color>* palette, const std::vector<uint8>* alpha)
{
	bytes out;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
		NULL, NULL);
	png_infop info = png_create_info_struct(png);
	// libpng reports an error by jumping back to this point, so it is set up before the calls that
	// describe and write the image.
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		WriterFailed("libpng failed");
	}
	png_set_write_fn(png, &out, PNGWrite, PNGFlush);
	png_set_IHDR(png, info, picture.width, picture.height, bitDepth,
		colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if (palette != NULL)
		png_set_PLTE(png, info, palette->data(), (int)palette->size());
	if (alpha != NULL && !alpha->empty())
		png_set_tRNS(png, info, alpha->data(), (int)alpha->size(), NULL);
	// libpng keeps these pointers without copying the rows, so both the list and the rows must
	// last until png_write_png is done. Rows are given whole, and libpng splits them into passes
	// when interlacing.
	std::vector<png_bytep> pointers;
	for (const bytes& row : rows)
		pointers.push_back(const_cast<png_bytep>(row.data()));
	png_set_rows(png, info, pointers.data());
	png_write_png(png, info, PNG_TRANSFORM_IDENTITY, NULL);
	png_destroy_write_struct(&png, &info);
	return out;
}

} // namespace

bytes
WritePNG(const image& picture, int colorType, int bitDepth, bool interlaced)
{
	std::vector<bytes> rows;
	for (int32 y = 0; y < picture.height; y++) {
		bytes row;
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			// A fixed array: assigning a short list to a vector per pixel
			// makes GCC 12 see a memmove to a null pointer at -O3.
			uint8 rgbaSamples[4] = {p.r, p.g, p.b, p.a};
			// Gray is the green sample as it stands, not a weighted mean of the three.
			uint8 grayAlpha[2] = {p.g, p.a};
			const uint8* samples = rgbaSamples;
			int count = 4;
			switch (colorType) {
				case PNG_COLOR_TYPE_GRAY:
					samples = grayAlpha;
					count = 1;
					break;
				case PNG_COLOR_TYPE_GRAY_ALPHA:
					samples = grayAlpha;
					count = 2;
					break;
				case PNG_COLOR_TYPE_RGB:
					count = 3;
					break;
			}
			// Every sample takes one or two whole bytes, so bitDepth must be 8 or 16.
			for (int i = 0; i < count; i++) {
				uint8 sample = samples[i];
				row.push_back(sample);
				if (bitDepth == 16)
					row.push_back(sample);      // v * 257, big-endian
			}
		}
		rows.push_back(row);
	}
	return WritePNGRows(picture, colorType, bitDepth, interlaced, rows, NULL,
		NULL);
}

bytes
WritePalettePNG(const image& picture, bool interlaced)
{
	std::vector<rgba> colors;
	std::vector<bytes> rows;
	for (int32 y = 0; y < picture.height; y++) {
		bytes row;
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			size_t i = 0;
			// Alpha takes part in the comparison, so the same colour at two opacities gets two
			// entries. Indices are one byte, which limits the picture to 256 such entries.
			while (i < colors.size() && !(colors[i] == p))
				i++;
			if (i == colors.size())
				colors.push_back(p);
			row.push_back((uint8)i);
		}
		rows.push_back(row);
	}
	std::vector<png_color> palette;
	std::vector<uint8> alpha;
	for (const rgba& c : colors) {
		palette.push_back({c.r, c.g, c.b});
		// One alpha value for each palette entry, in the same order, which is how the transparency
		// chunk is matched to the palette.
		alpha.push_back(c.a);
	}
	return WritePNGRows(picture, PNG_COLOR_TYPE_PALETTE, 8, interlaced, rows,
		&palette, &alpha);
}

namespace {

void
PutNumber(bytes& out, uint32 value, int size, bool bigEndian)
{
	for (int i = 0; i < size; i++) {
		int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
		out.push_back((uint8)(value >> shift));
	}
}

bytes
ExifBlock(int orientation, bool bigEndian)
{
	bytes out = {'E', 'x', 'i', 'f', 0, 0};
	if (bigEndian)
		out.insert(out.end(), {'M', 'M'});
	else
		out.insert(out.end(), {'I', 'I'});
	PutNumber(out, 42, 2, bigEndian);
	// Offset of the first directory, counted from the byte order mark and not from the Exif
	// prefix: 2 + 2 + 4 bytes come before it.
	PutNumber(out, 8, 4, bigEndian);
	PutNumber(out, 2, 2, bigEndian);            // two entries
	PutNumber(out, 0x010F, 2, bigEndian);       // make: ASCII, 4 bytes
	PutNumber(out, 2, 2, bigEndian);
	PutNumber(out, 4, 4, bigEndian);
	// A value of up to four bytes stands in the entry itself, so no offset is needed.
	out.insert(out.end(), {'M', 'v', 'n', 0});
	PutNumber(out, 0x0112, 2, bigEndian);       // orientation: SHORT
	PutNumber(out, 3, 2, bigEndian);
	PutNumber(out, 1, 4, bigEndian);
	// The short fills the front of the 4-byte value field and the padding comes after it:
	// orientation 6 is 00 06 00 00 in big-endian order and 06 00 00 00 in little-endian.
	PutNumber(out, orientation, 2, bigEndian);
	PutNumber(out, 0, 2, bigEndian);
	PutNumber(out, 0, 4, bigEndian);            // no next directory
	return out;
}

} // namespace

// Prepares a compressor that writes to memory but does not start it, so the caller can still
// change settings. The writer must not move afterwards, as info holds pointers to its error,
// buffer and size.
void
StartJPEGWriter(jpeg_memory_writer* writer, int32 width, int32 height,
	int components, J_COLOR_SPACE space, int quality)
{
	jpeg_compress_struct& info = writer->info;
	info.err = jpeg_std_error(&writer->error);
	jpeg_create_compress(&info);
	jpeg_mem_dest(&info, &writer->buffer, &writer->size);
	info.image_width = width;
	info.image_height = height;
	info.input_components = components;
	info.in_color_space = space;
	// The defaults depend on the input colour space, so that is set first; the quality comes
	// after, or the defaults would replace it.
	jpeg_set_defaults(&info);
	jpeg_set_quality(&info, quality, TRUE);
}

bytes
FinishJPEGWriter(jpeg_memory_writer* writer)
{
	// Finishing flushes the last data and sets the final buffer and size, so the copy below has to
	// wait for it.
	jpeg_finish_compress(&writer->info);
	jpeg_destroy_compress(&writer->info);
	bytes out(writer->buffer, writer->buffer + writer->size);
	// The memory destination allocates with malloc, and the buffer is the caller's to free.
	free(writer->buffer);
	writer->buffer = NULL;
	return out;
}

bytes
WriteJPEG(const image& picture, bool progressive, bool gray, bool cmyk,
	int orientation, bool bigEndianExif, bool xmpFirst)
{
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, picture.width, picture.height,
		gray ? 1 : cmyk ? 4 : 3, gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB,
		95);
	jpeg_compress_struct& info = writer.info;
	if (progressive)
		jpeg_simple_progression(&info);
	// Extra markers may be written after the start and before the first row, which is why both
	// blocks below stand here.
	jpeg_start_compress(&info, TRUE);
	// Both blocks are APP1 segments, so with this one in front a reader has to look past the first
	// APP1 to find the orientation.
	if (xmpFirst) {
		static const char kXmp[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
		// The length leaves out the literal's closing zero but keeps the zero inside it that ends
		// the identifier.
		jpeg_write_marker(&info, JPEG_APP0 + 1,
			reinterpret_cast<const JOCTET*>(kXmp), sizeof(kXmp) - 1);
	}
	if (orientation > 0) {
		bytes exif = ExifBlock(orientation, bigEndianExif);
		jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), exif.size());
	}
	// Sized for four samples a pixel, the CMYK case; gray and RGB use the front part.
	bytes row(picture.width * 4);
	while (info.next_scanline < info.image_height) {
		int32 y = info.next_scanline;
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			if (gray) {
				row[x] = p.g;
			} else if (cmyk) {
				// Adobe's inverted form: 255 is no ink.
				uint8 k = std::max(p.r, std::max(p.g, p.b));
				uint8* out = &row[4 * x];
				// Scaling by k undoes the product a reader forms: (200, 100, 0) gives k = 200 and
				// the samples 255, 127, 0, 200. Black has k = 0 and is handled apart to avoid
				// dividing by it.
				out[0] = k == 0 ? 0 : (uint8)(p.r * 255 / k);
				out[1] = k == 0 ? 0 : (uint8)(p.g * 255 / k);
				out[2] = k == 0 ? 0 : (uint8)(p.b * 255 / k);
				out[3] = k;
			} else {
				row[3 * x] = p.r;
				row[3 * x + 1] = p.g;
				row[3 * x + 2] = p.b;
			}
		}
		JSAMPROW pointer = row.data();
		jpeg_write_scanlines(&info, &pointer, 1);
	}
	return FinishJPEGWriter(&writer);
}

namespace {

int
GIFWrite(GifFileType* gif, const GifByteType* data, int length)
{
	bytes* out = static_cast<bytes*>(gif->UserData);
	out->insert(out->end(), data, data + length);
	// giflib takes a count other than length as a failed write.
	return length;
}

} // namespace

bytes
WriteGIF(const image& picture, int screenWidth, int screenHeight, int left,
	int top, bool interlaced, bool secondFrame)
{
	bytes out;
	int error;
	GifFileType* gif = EGifOpen(&out, GIFWrite, &error);
	if (gif == NULL)
		WriterFailed("giflib failed");
	std::vector<rgba> colors;
	std::vector<GifPixelType> indices;
	int transparent = -1;
	for (const rgba& p : picture.pixels) {
		// Fully transparent pixels share one key whatever their colour, so they get a single index
		// that can be named transparent.
		rgba key = p.a == 0 ? rgba{0, 0, 0, 0} : p;
		size_t i = 0;
		while (i < colors.size() && !(colors[i] == key))
			i++;
		if (i == colors.size())
			colors.push_back(key);
		if (p.a == 0)
			transparent = (int)i;
		indices.push_back((GifPixelType)i);
	}
	// GIF colour tables have a power of two of entries, at least 2: five colours need a table of
	// 8. More than 256 do not fit.
	int mapSize = 2;
	while (mapSize < (int)colors.size())
		mapSize *= 2;
	ColorMapObject* map = GifMakeMapObject(mapSize, NULL);
	for (size_t i = 0; i < colors.size(); i++)
		map->Colors[i] = {colors[i].r, colors[i].g, colors[i].b};
	// Selects the 89a version, which the graphics control extension needs.
	EGifSetGifVersion(gif, true);
	EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
	// An index of -1, left when no pixel has alpha 0, means no transparent colour.
	GraphicsControlBlock control = {0, false, 0, transparent};
	GifByteType extension[4];
	EGifGCBToExtension(&control, extension);
	// The control block applies to the image that follows it, so it goes before the image
	// descriptor.
	EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
	EGifPutImageDesc(gif, left, top, picture.width, picture.height,
		interlaced, NULL);
	// giflib expects interlaced rows in the order they are stored: 0, 8, 16 and on, then 4, 12,
	// then 2, 6, 10, and last the odd rows.
	static const int kStart[4] = {0, 4, 2, 1};
	static const int kStep[4] = {8, 8, 4, 2};
	for (int pass = 0; pass < (interlaced ? 4 : 1); pass++) {
		for (int y = interlaced ? kStart[pass] : 0; y < picture.height;
				y += interlaced ? kStep[pass] : 1) {
			EGifPutLine(gif, &indices[y * picture.width], picture.width);
		}
	}
	// A second frame, all of the first colour, that must not show.
	if (secondFrame) {
		std::vector<GifPixelType> zeros(screenWidth, 0);
		EGifPutImageDesc(gif, 0, 0, screenWidth, screenHeight, false, NULL);
		for (int y = 0; y < screenHeight; y++)
			EGifPutLine(gif, zeros.data(), screenWidth);
	}
	GifFreeMapObject(map);
	EGifCloseFile(gif, &error);
	return out;
}

bytes
WriteWebP(const image& picture, bool lossless)
{
	bytes pixels;
	for (const rgba& p : picture.pixels)
		pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
	uint8_t* output = NULL;
	// Even the lossless call may change the colour under fully transparent pixels, as libwebp does
	// by default; their alpha stays 0.
	size_t size = lossless
		? WebPEncodeLosslessRGBA(pixels.data(), picture.width, picture.height,
			picture.width * 4, &output)
		: WebPEncodeRGBA(pixels.data(), picture.width, picture.height,
			picture.width * 4, 90, &output);
	bytes out(output, output + size);
	// The output was allocated by libwebp and is given back through its own function once copied.
	WebPFree(output);
	return out;
}

bytes
WriteTIFF(const image& picture, bool alpha, int orientation, bool gray)
{
	// mkstemp replaces the X letters in place, so this is a writable array and not a pointer to a
	// literal.
	char path[] = "/tmp/mossvane-tiff-XXXXXX";
	int fd = mkstemp(path);
	// Only the name is needed, as TIFFOpen opens the file again by its path.
	close(fd);
	TIFF* tiff = TIFFOpen(path, "w");
	// Gray takes precedence: with gray set, alpha is ignored and one channel is written.
	int channels = gray ? 1 : alpha ? 4 : 3;
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
		gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
	TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
	if (orientation > 0)
		TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
	if (alpha && !gray) {
		// Says that the colours are not multiplied by the alpha.
		uint16_t extra = EXTRASAMPLE_UNASSALPHA;
		TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
	}
	bytes row(picture.width * channels);
	for (int32 y = 0; y < picture.height; y++) {
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			uint8 samples[4] = {gray ? p.g : p.r, p.g, p.b, p.a};
			// Copies the first 1, 3 or 4 samples, which is why the gray value has to stand in the
			// first place.
			memcpy(&row[x * channels], samples, channels);
		}
		TIFFWriteScanline(tiff, row.data(), y, 0);
	}
	// Closing writes what is still pending, including the directory, so the file is read back
	// after it.
	TIFFClose(tiff);
	FILE* file = fopen(path, "rb");
	bytes out;
	// An int, so that a byte of 255 can be told from EOF.
	int c;
	while ((c = fgetc(file)) != EOF)
		out.push_back((uint8)c);
	fclose(file);
	unlink(path);
	return out;
}

bytes
WriteBMP(const image& picture, int bitsPerPixel, bool topDown)
{
	std::vector<rgba> colors;
	if (bitsPerPixel == 8) {
		for (const rgba& p : picture.pixels) {
			size_t i = 0;
			while (i < colors.size() && !(colors[i] == p))
				i++;
			if (i == colors.size())
				colors.push_back(p);
		}
	}
	// Rows are rounded up to 32 bits: 5 pixels of 24 bits make 120 bits, which take 16 bytes.
	uint32 rowBytes = (picture.width * bitsPerPixel + 31) / 32 * 4;
	uint32 paletteBytes = bitsPerPixel == 8 ? 4 * colors.size() : 0;
	uint32 offset = 14 + 40 + paletteBytes;
	bytes out = {'B', 'M'};
	PutNumber(out, offset + rowBytes * picture.height, 4, false);
	PutNumber(out, 0, 4, false);
	PutNumber(out, offset, 4, false);
	PutNumber(out, 40, 4, false);
	PutNumber(out, picture.width, 4, false);
	// A negative height marks rows stored from the top: a height of 2 is written as 0xFFFFFFFE.
	PutNumber(out, topDown ? (uint32)-picture.height : picture.height, 4,
		false);
	PutNumber(out, 1, 2, false);
	PutNumber(out, bitsPerPixel, 2, false);
	PutNumber(out, 0, 4, false);                // BI_RGB
	PutNumber(out, rowBytes * picture.height, 4, false);
	PutNumber(out, 2835, 4, false);
	PutNumber(out, 2835, 4, false);
	PutNumber(out, colors.size(), 4, false);
	PutNumber(out, 0, 4, false);
	for (const rgba& c : colors)
		out.insert(out.end(), {c.b, c.g, c.r, 0});
	for (int32 i = 0; i < picture.height; i++) {
		int32 y = topDown ? i : picture.height - 1 - i;
		bytes row;
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			if (bitsPerPixel == 8) {
				size_t index = 0;
				// The search needs no bound, because the palette was gathered from these same
				// pixels.
				while (!(colors[index] == p))
					index++;
				row.push_back((uint8)index);
			} else if (bitsPerPixel == 24)
				row.insert(row.end(), {p.b, p.g, p.r});
			else
				row.insert(row.end(), {p.b, p.g, p.r, p.a});
		}
		row.resize(rowBytes, 0);
		out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}

bytes
WriteTGA(const image& picture, bool rle, bool alphaBits, uint8 origin)
{
	bytes out = {0, 0, (uint8)(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
	PutNumber(out, picture.width, 2, false);
	PutNumber(out, picture.height, 2, false);
	// Pixels take 32 bits in every case; alphaBits merely decides whether the descriptor declares
	// the fourth byte as alpha.
	out.push_back(32);
	out.push_back((uint8)((alphaBits ? 8 : 0) | origin));
	std::vector<bytes> pixels;
	for (int32 i = 0; i < picture.height; i++) {
		// Bit 0x20 of origin means the first row stored is the top one, and 0x10 below that the
		// first pixel in a row is the right one.
		int32 y = origin & 0x20 ? i : picture.height - 1 - i;
		for (int32 j = 0; j < picture.width; j++) {
			int32 x = origin & 0x10 ? picture.width - 1 - j : j;
			rgba p = picture.At(x, y);
			pixels.push_back({p.b, p.g, p.r, p.a});
		}
	}
	if (!rle) {
		for (const bytes& p : pixels)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	}
	// Runs of equal pixels as run packets, single pixels as raw packets.
	size_t i = 0;
	// The pixels form one list, so a run may go on from one row into the next. Three equal pixels
	// give the header 0x82 and one pixel.
	while (i < pixels.size()) {
		size_t run = 1;
		while (i + run < pixels.size() && run < 128
			&& pixels[i + run] == pixels[i])
			run++;
		if (run > 1) {
			out.push_back((uint8)(0x80 | (run - 1)));
			out.insert(out.end(), pixels[i].begin(), pixels[i].end());
		} else {
			out.push_back(0);
			out.insert(out.end(), pixels[i].begin(), pixels[i].end());
		}
		i += run;
	}
	return out;
}

bytes
WriteBits(const image& picture, color_space space)
{
	int32 pixelSize = space == B_CMAP8 || space == B_GRAY8 ? 1 : 4;
	// Rows are padded to four bytes, which matters for the one-byte spaces: a width of 5 takes 8
	// bytes.
	uint32 rowBytes = (picture.width * pixelSize + 3) / 4 * 4;
	bytes out;
	PutNumber(out, 0x62697473, 4, true);
	// The bounds are inclusive, so the right and bottom edges are one less than the sizes.
	float bounds[4] = {0, 0, (float)picture.width - 1,
		(float)picture.height - 1};
	for (float value : bounds) {
		uint32 word;
		// Copies the float's bits unchanged into an integer, which can then be written in
		// big-endian order.
		memcpy(&word, &value, 4);
		PutNumber(out, word, 4, true);
	}
	PutNumber(out, rowBytes, 4, true);
	PutNumber(out, space, 4, true);
	PutNumber(out, rowBytes * picture.height, 4, true);
	for (int32 y = 0; y < picture.height; y++) {
		bytes row;
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			if (space == B_CMAP8) {
				// Red, blue or transparent only.
				row.push_back(p.a == 0 ? 255 : p.r == 255 ? 42 : 32);
			} else if (space == B_GRAY8)
				row.push_back(p.g);
			else
				row.insert(row.end(), {p.b, p.g, p.r, p.a});
		}
		row.resize(rowBytes, 0);
		out.insert(out.end(), row.begin(), row.end());
	}
	return out;
}
