// Writers of test pictures in the newer formats: through the formats' own
// encoders (libheif, libjxl, openjpeg) where there is one, by the format's
// layout where there is none (ICO, PSD, SGI).
#ifndef MOSSVANE_FORMAT_WRITERS_H
#define MOSSVANE_FORMAT_WRITERS_H

#include <string>

#include <libheif/heif.h>

#include "PictureWriters.h"

// codec "hevc" or "av1"; lossless 4:4:4 coding; orientation 1 to 8, which
// the file records (irot/imir) while the stored pixels are the picture's;
// with an alpha channel unless alpha is false.
bytes WriteHEIF(const image& picture, const char* codec, int orientation,
	bool alpha = true);
// The same with a thumbnail item of the primary image: thumbnail scaled
// by libheif to thumbnailSide along its longer side, recorded with its own
// orientation.
bytes WriteHEIFWithThumbnail(const image& picture, const image& thumbnail,
	int thumbnailSide, const char* codec, int orientation,
	int thumbnailOrientation);

// The straight samples of a picture, row after row: grey (its green), R G
// B, or R G B A.
enum sample_layout { kSamplesGray, kSamplesRGB, kSamplesRGBA };
bytes Interleaved(const image& picture, sample_layout layout);

// A libheif frame of the picture, interleaved RGB or RGBA; the caller
// releases it.
heif_image* NewHEIFFrame(const image& picture, bool alpha);
// The frame coded losslessly in 4:4:4 with format and options (NULL: the
// defaults), as a file's bytes.
bytes EncodeHEIF(heif_image* frame, heif_compression_format format,
	const heif_encoding_options* options);
// orientation as for EXIF, recorded in the header; with a second frame
// (black, opaque) when animated. With a profile (lossless only), the
// samples are in its colours and it is embedded. effort as cjxl's (1 to 9).
bytes WriteJPEGXL(const image& picture, bool lossless, bool alpha,
	int orientation, bool animated, const bytes* profile = NULL,
	int effort = 7);
// 1 (gray, from the green samples), 3 or 4 components, lossless; a JP2 file
// or a bare codestream.
bytes WriteJPEG2000(const image& picture, int components, bool jp2);
// The same coded as settings say: resolution levels (decompositions + 1),
// quality layers (the last lossless), tiles (0: one), the image's offset
// on the reference grid.
struct jpeg2000_settings {
	int resolutions;
	int layers;
	int tileSide;
	int left;
	int top;
};
bytes WriteJPEG2000(const image& picture, int components, bool jp2,
	const jpeg2000_settings& coding);

struct icon_entry {
	image picture;
	// 0 for a PNG; else 8, 24 or 32 bits. Below 32 bits the AND mask
	// carries the alpha (pixels under 128 transparent).
	int bits;
};
// type 1 for an icon, 2 for a cursor.
bytes WriteICO(const std::vector<icon_entry>& entries, int type);

enum psd_mode { kPSDGray = 1, kPSDRGB = 3, kPSDCMYK = 4 };
// CMYK is written from the picture's R, G, B as inverted C, M, Y and no
// black; gray from the green samples. The alpha is written as an extra
// channel, marked as the merged transparency by a negative layer count
// (in an Lr16 block at 16 bits) unless it is a mere selection.
bytes WritePSD(const image& picture, psd_mode mode, int depth, bool rle,
	bool alpha, bool selection = false);
// channels 1 (gray from green), 2 (and alpha), 3, 4.
bytes WriteSGI(const image& picture, int channels, int bytesPerSample,
	bool rle);

// A lossless WebP of width x height pixels written bit by bit, whose meta
// prefix image (one pixel for each 4 x 4 block) names groups Huffman
// groups: block i the group i % groups, or with highestOnly the last block
// groups - 1 and all others 0. Every group's codes are simple codes of one
// symbol, so the main image takes no bits: a block of group g is red
// g >> 8, green g & 0xFF, blue 0, opaque. The main image has a colour
// cache of cacheBits (0: none). damage spoils the meta prefix image's
// green code. *_entropyStart and *_entropyEnd (when not NULL) get the
// bytes of the file the meta prefix image's pixels lie in.
enum grouped_webp_damage {
	kGroupedIntact,
	kGroupedOversubscribed,     // a length too many for its code
	kGroupedIncomplete,         // a length too few
	kGroupedRepeatPastEnd,      // a run of zero lengths past the alphabet
};
struct grouped_webp {
	uint32 width;
	uint32 height;
	uint32 groups;
	int cacheBits = 0;
	bool highestOnly = false;
	grouped_webp_damage damage = kGroupedIntact;
};
bytes WriteGroupedWebP(const grouped_webp& layout,
	size_t* _entropyStart = NULL, size_t* _entropyEnd = NULL);

// The picture as the stored one turned upright by an EXIF orientation.
image Upright(const image& stored, int orientation);

#endif // MOSSVANE_FORMAT_WRITERS_H
