// Writers of test pictures in every format the kit reads, made with the
// formats' own encoders where Debian has one.
#ifndef MOSSVANE_PICTURE_WRITERS_H
#define MOSSVANE_PICTURE_WRITERS_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Kits.h"

struct rgba {
	uint8 r, g, b, a;
	bool operator==(const rgba& o) const
	{
		return r == o.r && g == o.g && b == o.b && a == o.a;
	}
};

// A picture as rows of straight RGBA.
struct image {
	int32 width;
	int32 height;
	std::vector<rgba> pixels;
	rgba At(int32 x, int32 y) const { return pixels[y * width + x]; }
};

typedef std::vector<uint8> bytes;

// Blocks of 16 x 16 pixels in a grid of columns x rows, each its own
// colour from a fixed list: red, green, blue, white, black, yellow, ...
image BlockPicture(int32 columns, int32 rows, int32 block = 16);
extern const rgba kBlockColors[6];

bytes WritePNG(const image& picture, int colorType, int bitDepth,
	bool interlaced);
bytes WritePalettePNG(const image& picture, bool interlaced);
// With xmpFirst, an XMP block (also an APP1 marker) comes before the Exif one.
bytes WriteJPEG(const image& picture, bool progressive, bool gray,
	bool cmyk, int orientation, bool bigEndianExif = false, bool xmpFirst = false);
// Pixels with alpha 0 get the transparent index; a second, black frame
// follows the picture unless secondFrame is false.
bytes WriteGIF(const image& picture, int screenWidth, int screenHeight,
	int left, int top, bool interlaced, bool secondFrame = true);
bytes WriteWebP(const image& picture, bool lossless);
// LZW in strips of 8 rows; RGB (with unassociated alpha), or with gray
// one sample of the green ones.
bytes WriteTIFF(const image& picture, bool alpha, int orientation,
	bool gray = false);
bytes WriteBMP(const image& picture, int bitsPerPixel, bool topDown);
// origin: the descriptor's bits 4 (right to left) and 5 (top to bottom).
bytes WriteTGA(const image& picture, bool rle, bool alphaBits,
	uint8 origin = 0);
bytes WriteBits(const image& picture, color_space space);

void WriteFile(const std::string& path, const bytes& data);

// Reads a PNG file back through libpng's simplified API, in format
// (PNG_FORMAT_RGB, PNG_FORMAT_RGBA, ...): its size and samples, rows
// packed. False when the file cannot be read as a PNG.
bool ReadPNGFile(const std::string& path, uint32_t format, int* width,
	int* height, std::vector<uint8_t>* samples);

// libjpeg's compressor writing into memory, as the JPEG writers use it:
// started for a width x height picture of components samples a pixel in
// space with libjpeg's defaults at quality; finished into the file's bytes.
struct jpeg_memory_writer {
	jpeg_compress_struct info;
	jpeg_error_mgr error;
	unsigned char* buffer = NULL;
	unsigned long size = 0;
};
void StartJPEGWriter(jpeg_memory_writer* writer, int32 width, int32 height,
	int components, J_COLOR_SPACE space, int quality);
bytes FinishJPEGWriter(jpeg_memory_writer* writer);

// A writer that fails has nothing to hand back: the test or bench that
// asked for the picture cannot go on. Says what failed and aborts.
[[noreturn]] void WriterFailed(const char* what);

// WriterFailed(what) unless ok.
inline void
CheckWriter(bool ok, const char* what)
{
	if (!ok)
		WriterFailed(what);
}

#endif // MOSSVANE_PICTURE_WRITERS_H
