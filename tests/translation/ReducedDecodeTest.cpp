// Pictures read from a file (JPEG, lossy WebP, JPEG 2000, HEIF and AVIF
// from their own thumbnail or their planes) may first be decoded reduced, for the icons drawn much smaller
// than them. A caller that asks for the pixels still
// gets the whole picture, byte for byte what a whole decode gives, even
// once the file is gone; the icons drawn from the reduced decode stay
// within the fidelity rule of the whole picture's own drawing in true colour;
// a damaged file is still refused. A PNG is read from its file as a
// stream.
#include <gtest/gtest.h>

#include <math.h>
#include <png.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "ColorDifference.h"
#include "DeferredPixels.h"
#include "FormatWriters.h"
#include "IconDrawing.h"
#include "PictureFile.h"
#include "PictureWriters.h"
#include "SystemPalette.h"
#include "TestFiles.h"

namespace {

using BPrivate::CIEDE2000Difference;
using BPrivate::DeferredPixels;
using BPrivate::LabFromSRGB8;

image
Paint(int32 width, int32 height, const std::function<rgba(int32, int32)>& at)
{
	image picture = {width, height, {}};
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++)
			picture.pixels.push_back(at(x, y));
	}
	return picture;
}

uint32
Noise(int32 x, int32 y)
{
	uint32 h = (uint32)x * 374761393u + (uint32)y * 668265263u;
	h = (h ^ (h >> 13)) * 1274126177u;
	return h ^ (h >> 16);
}

// The drawing the add-on makes: the whole picture fitted into the top
// left of a size x size CMAP8 icon, or (with B_RGBA32) the drawing in true
// colour itself.
std::vector<uint8>
DrawIcon(const BBitmap* picture, int32 size, color_space space)
{
	BRect bounds = picture->Bounds();
	float scale = (size - 1) / fmaxf(bounds.Width(), bounds.Height());
	BRect destination(0, 0, floorf(bounds.Width() * scale),
		floorf(bounds.Height() * scale));
	return DrawIconLikeTheAddOn(picture, size, destination, space);
}

// The mean CIEDE2000 of an icon's opaque pixels against the drawing in
// true colour.
double
MeanDifference(const std::vector<uint8>& icon,
	const std::vector<uint8>& average)
{
	double sum = 0.0;
	int count = 0;
	for (size_t i = 0; i < icon.size(); i++) {
		if (icon[i] == B_TRANSPARENT_MAGIC_CMAP8)
			continue;
		const palette_color& entry = kSystemPalette[icon[i]];
		const uint8* exact = &average[4 * i];
		sum += CIEDE2000Difference(
			LabFromSRGB8(entry.red, entry.green, entry.blue),
			LabFromSRGB8(exact[2], exact[1], exact[0]));
		count++;
	}
	return count > 0 ? sum / count : 0.0;
}

// Strokes of ink on paper, like small print.
image
Strokes(rgba ink, rgba paper, int32 width = 1030, int32 height = 774)
{
	return Paint(width, height, [=](int32 x, int32 y) {
		bool inked = (y % 9 < 7) && Noise(x / 2, y / 9) % 5 == 0
			&& Noise(x, y) % 3 != 0;
		return inked ? ink : paper;
	});
}

// Black and white pixels in turn.
image
GrayCheckerboard(int32 width = 1024, int32 height = 768)
{
	return Paint(width, height, [](int32 x, int32 y) {
		uint8 v = (x + y) % 2 ? 255 : 0;
		return rgba{v, v, v, 255};
	});
}

// Smooth gradients under fine noise, with a few sharp edges.
image
JPEG2000Photo(int32 width, int32 height)
{
	return Paint(width, height, [=](int32 x, int32 y) {
		uint32 n = Noise(x, y) % 12;
		return rgba{(uint8)(30 + x * 190 / width + n),
			(uint8)(210 - y * 160 / height + n),
			(uint8)(70 + ((x / 90 + y / 60) % 2) * 80), 255};
	});
}

// A HEIF of a photograph-like picture of 1280 x 960 with a thumbnail of
// the given size, each recorded
// with an orientation.
bytes
HEIFWithThumbnail(const char* codec, int32 thumbnailWidth,
	int32 thumbnailHeight, int orientation, int thumbnailOrientation)
{
	image picture = JPEG2000Photo(1280, 960);
	// libheif scales what it is given into the thumbnail's longer side:
	// the picture itself, or stretched to other proportions.
	image thumbnail = picture;
	if (thumbnailWidth * 3 != thumbnailHeight * 4) {
		thumbnail = Paint(thumbnailWidth * 5, thumbnailHeight * 5,
			[&](int32 x, int32 y) {
				return picture.pixels[(size_t)(y * 960 / (thumbnailHeight * 5))
					* 1280 + x * 1280 / (thumbnailWidth * 5)];
			});
	}
	return WriteHEIFWithThumbnail(picture, thumbnail,
		std::max(thumbnailWidth, thumbnailHeight), codec, orientation,
		thumbnailOrientation);
}

struct reduced_case {
	const char* name;
	std::function<bytes()> write;
	bool reduced;       // whether the picture is decoded reduced at all
	bool ownThumbnail = false;  // reduced: to the file's own thumbnail
};

const reduced_case kCases[] = {
	// Where averaging encoded values would turn the picture grey.
	{"gray-checkerboard", [] {
		return WriteJPEG(GrayCheckerboard(), false, true, false, 1);
	}, true},
	{"black-strokes-on-white", [] {
		return WriteJPEG(Paint(1030, 774, [](int32 x, int32 y) {
			bool ink = (y % 9 < 7) && Noise(x / 2, y / 9) % 5 == 0
				&& Noise(x, y) % 3 != 0;
			uint8 v = ink ? 10 : 250;
			return rgba{v, v, v, 255};
		}), false, false, false, 1);
	}, true},
	// Large enough to be reduced to a pixel a block: sequential, its AC
	// coefficients kept at that scale; progressive, without the scans that
	// refine them, the detail told from the first scans' coarser ones.
	{"black-strokes-on-white-a-pixel-a-block", [] {
		return WriteJPEG(Strokes({10, 10, 10, 255}, {250, 250, 250, 255},
			1030, 1030), false, false, false, 1);
	}, true},
	{"black-strokes-on-white-progressive", [] {
		return WriteJPEG(Strokes({10, 10, 10, 255}, {250, 250, 250, 255},
			1030, 1030), true, false, false, 1);
	}, true},
	{"gray-checkerboard-progressive", [] {
		return WriteJPEG(GrayCheckerboard(1024, 1024), true, true, false, 1);
	}, true},
	// A photograph-like picture, stored on its side with sides that are
	// no multiple of a block, progressive: the reduced pixels must land
	// where the whole ones do.
	{"smooth-on-its-side", [] {
		return WriteJPEG(Paint(1101, 1030, [](int32 x, int32 y) {
			uint32 n = Noise(x, y) % 9;
			return rgba{(uint8)(40 + x * 180 / 1101 + n),
				(uint8)(200 - y * 150 / 1030 + n),
				(uint8)(90 + ((x / 50 + y / 70) % 2) * 60), 255};
		}), true, false, false, 6);
	}, true},
	{"mirrored-upside-down", [] {
		return WriteJPEG(Paint(1023, 517, [](int32 x, int32 y) {
			return rgba{(uint8)(x / 5 + 20), (uint8)(y / 3 + 30),
				(uint8)((x + y) / 8), 255};
		}), false, false, false, 3);
	}, true},
	// Small pure red text on cream: light and colour vary together, as
	// much as a reduced decode can follow; this one is decoded whole.
	{"red-strokes-on-cream", [] {
		return WriteJPEG(Paint(1030, 774, [](int32 x, int32 y) {
			bool ink = (y % 9 < 7) && Noise(x / 2, y / 9) % 5 == 0
				&& Noise(x, y) % 3 != 0;
			return ink ? rgba{255, 0, 0, 255} : rgba{245, 236, 208, 255};
		}), false, false, false, 1);
	}, false},
	// Fine detail in colour cannot be averaged from reduced values: such a
	// picture is decoded whole.
	{"red-and-green-stripes", [] {
		return WriteJPEG(Paint(1024, 768, [](int32 x, int32) {
			return (x / 2) % 2 ? rgba{220, 30, 30, 255}
				: rgba{30, 200, 40, 255};
		}), false, false, false, 1);
	}, false},
	// WebP is reduced from its whole decode's planes, in linear light.
	{"webp-checkerboard-and-colour", [] {
		return WriteWebP(Paint(1030, 771, [](int32 x, int32 y) {
			uint8 v = (x + y) % 2 ? 255 : 0;
			return x < 500 ? rgba{v, v, v, 255}
				: rgba{(uint8)(x / 5), 90, (uint8)(y / 4), 255};
		}), false);
	}, true},
	// Fine detail, where the reduced decode must average exactly or
	// correct its means by their spread: lines a pixel thin in colour (a
	// pair of rows shares its colour), small print, checkerboards in
	// colour and in blocks of 8 (flat areas at black and white).
	{"webp-thin-coloured-lines", [] {
		return WriteWebP(Paint(1030, 771, [](int32, int32 y) {
			static const rgba kLines[] = {{200, 0, 0, 255}, {0, 140, 0, 255},
				{0, 0, 220, 255}};
			return y % 2 == 0 ? kLines[y / 2 % 3] : rgba{255, 255, 255, 255};
		}), false);
	}, true},
	{"webp-black-on-white", [] {
		return WriteWebP(Strokes({10, 10, 10, 255}, {250, 250, 250, 255}),
			false);
	}, true},
	{"webp-white-on-black", [] {
		return WriteWebP(Strokes({250, 250, 250, 255}, {10, 10, 10, 255}),
			false);
	}, true},
	{"webp-red-on-cream", [] {
		return WriteWebP(Strokes({200, 20, 20, 255}, {250, 240, 220, 255}),
			false);
	}, true},
	{"webp-red-green-checkerboard", [] {
		return WriteWebP(Paint(1024, 768, [](int32 x, int32 y) {
			return (x + y) % 2 ? rgba{220, 30, 30, 255}
				: rgba{30, 200, 40, 255};
		}), false);
	}, true},
	{"webp-8-pixel-checkerboard", [] {
		return WriteWebP(Paint(1024, 768, [](int32 x, int32 y) {
			uint8 v = (x / 8 + y / 8) % 2 ? 255 : 0;
			return rgba{v, v, v, 255};
		}), false);
	}, true},
	{"webp-lossless", [] {
		return WriteWebP(Paint(1024, 768, [](int32 x, int32 y) {
			return rgba{(uint8)x, (uint8)y, 40, 255};
		}), true);
	}, false},
	// JPEG 2000 is decoded at a lower resolution level: its samples are
	// the wavelet's low-pass of the coded values, not the picture averaged
	// in linear light, which the same fidelity rule bounds for pictures
	// without detail of high contrast finer than a reduced pixel. With an
	// image offset, tiles and layers, the levels' samples stand off the
	// picture's first pixel; edges of flat colour land where they are.
	{"jp2-photo-like", [] {
		return WriteJPEG2000(JPEG2000Photo(1101, 1030), 3, true,
			{6, 1, 0, 0, 0});
	}, true},
	{"j2k-offset-tiles-layers", [] {
		return WriteJPEG2000(JPEG2000Photo(1030, 771), 3, false,
			{5, 3, 256, 13, 7});
	}, true},
	{"j2k-blocks-of-colour-offset", [] {
		return WriteJPEG2000(Paint(1030, 771, [](int32 x, int32 y) {
			static const rgba kColours[] = {{200, 30, 30, 255},
				{240, 240, 230, 255}, {30, 60, 190, 255}, {20, 20, 20, 255}};
			return kColours[(x / 37 + y / 29) % 4];
		}), 3, false, {6, 1, 0, 5, 22});
	}, true},
	{"jp2-gray-one-level", [] {
		return WriteJPEG2000(JPEG2000Photo(1024, 768), 1, true,
			{2, 1, 0, 0, 0});
	}, true},
	// No wavelet levels: nothing to leave out.
	{"j2k-no-levels", [] {
		return WriteJPEG2000(JPEG2000Photo(600, 400), 3, false,
			{1, 1, 0, 0, 0});
	}, false},
	{"j2k-small", [] {
		return WriteJPEG2000(JPEG2000Photo(200, 150), 3, false,
			{6, 1, 0, 0, 0});
	}, false},
	// A HEIF's own thumbnail serves the icons where it is large enough,
	// shows the picture's proportions and is turned and mirrored alike;
	// the primary image otherwise, reduced from its planes where it is
	// opaque, turned upright by libheif before.
	{"heif-thumbnail", [] {
		return HEIFWithThumbnail("hevc", 640, 480, 1, 1);
	}, true, true},
	{"avif-thumbnail", [] {
		return HEIFWithThumbnail("av1", 640, 480, 1, 1);
	}, true, true},
	{"heif-thumbnail-turned-alike", [] {
		return HEIFWithThumbnail("hevc", 700, 525, 3, 3);
	}, true, true},
	{"heif-thumbnail-turned-otherwise", [] {
		return HEIFWithThumbnail("hevc", 640, 480, 3, 1);
	}, true},
	{"heif-thumbnail-other-proportions", [] {
		return HEIFWithThumbnail("hevc", 640, 440, 1, 1);
	}, true},
	{"heif-thumbnail-too-small", [] {
		return HEIFWithThumbnail("hevc", 320, 240, 1, 1);
	}, true},
	{"heif-turned-odd-sides", [] {
		return WriteHEIF(JPEG2000Photo(1031, 773), "hevc", 6, false);
	}, true},
	{"avif-odd-sides", [] {
		return WriteHEIF(JPEG2000Photo(1030, 771), "av1", 1, false);
	}, true},
	{"heif-red-strokes-on-cream", [] {
		return WriteHEIF(Strokes({200, 20, 20, 255}, {250, 240, 220, 255}),
			"hevc", 1, false);
	}, true},
	// With alpha, the primary image is read whole.
	{"heif-alpha", [] {
		return WriteHEIF(JPEG2000Photo(1030, 771), "hevc", 1);
	}, false},
	// TIFF is reduced as its strips are decoded: 8-bit RGB straight from
	// them, other kinds (alpha here) through libtiff's RGBA reader in
	// bands of whole strips; the picture is turned upright afterwards.
	{"tiff-strips", [] {
		return WriteTIFF(JPEG2000Photo(1031, 773), false, 1);
	}, true},
	{"tiff-strips-turned", [] {
		return WriteTIFF(JPEG2000Photo(1030, 771), false, 6);
	}, true},
	{"tiff-black-strokes-on-white", [] {
		return WriteTIFF(Strokes({10, 10, 10, 255}, {250, 250, 250, 255}),
			false, 1);
	}, true},
	{"tiff-gray-strokes-upside-down", [] {
		return WriteTIFF(Strokes({250, 250, 250, 255}, {10, 10, 10, 255}),
			false, 3, true);
	}, true},
	{"tiff-soft-alpha-mirrored", [] {
		return WriteTIFF(Paint(1030, 775, [](int32 x, int32 y) {
			return rgba{(uint8)(x / 5), 120, (uint8)(y / 4),
				(uint8)((x / 40 + y / 30) % 3 == 0 ? 255 : 128 + x % 97)};
		}), true, 2);
	}, true},
	// Too small to be worth reducing.
	{"small", [] {
		return WriteJPEG(BlockPicture(20, 15), false, false, false, 1);
	}, false},
};

// A case is shown by its name, not its bytes.
void
PrintTo(const reduced_case& c, std::ostream* stream)
{
	*stream << c.name;
}

class ReducedDecode : public ::testing::TestWithParam<reduced_case> {};

TEST_P(ReducedDecode, IconsStayTrueAndPixelsAreWhole)
{
	TemporaryDirectory folder;
	std::string path = folder / "picture.jpg";
	bytes file = GetParam().write();
	WriteFile(path, file);

	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(path.c_str(), &picture));
	std::unique_ptr<BBitmap> owner(picture);
	BBitmap* whole = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureBytes(file.data(), file.size(),
		&whole));
	std::unique_ptr<BBitmap> wholeOwner(whole);
	const DeferredPixels* pending = DeferredPixels::Pending(picture);
	EXPECT_EQ(GetParam().reduced, pending != NULL);
	EXPECT_EQ(GetParam().ownThumbnail, pending != NULL
		&& pending->X().step == 0);
	EXPECT_EQ(whole->Bounds().right, picture->Bounds().right);
	EXPECT_EQ(whole->Bounds().bottom, picture->Bounds().bottom);
	EXPECT_EQ(whole->BytesPerRow(), picture->BytesPerRow());
	EXPECT_EQ(whole->BitsLength(), picture->BitsLength());

	std::vector<uint8> asRead[2];
	int32 sizes[2] = {B_LARGE_ICON, B_MINI_ICON};
	for (int i = 0; i < 2; i++)
		asRead[i] = DrawIcon(picture, sizes[i], B_CMAP8);

	// The whole decode no longer needs the file.
	ASSERT_EQ(0, unlink(path.c_str()));
	const void* bits = picture->Bits();
	ASSERT_TRUE(bits != NULL);
	EXPECT_EQ(NULL, DeferredPixels::Pending(picture));
	EXPECT_EQ(0, memcmp(bits, whole->Bits(), whole->BitsLength()));

	for (int i = 0; i < 2; i++) {
		std::vector<uint8> average = DrawIcon(whole, sizes[i], B_RGBA32);
		double rise = MeanDifference(asRead[i], average)
			- MeanDifference(DrawIcon(whole, sizes[i], B_CMAP8), average);
		EXPECT_LE(rise, 0.3) << "icon of " << sizes[i];
		if (!GetParam().reduced) {
			EXPECT_EQ(DrawIcon(whole, sizes[i], B_CMAP8), asRead[i]);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReducedDecode, ::testing::ValuesIn(kCases),
	[](const ::testing::TestParamInfo<reduced_case>& info) {
		std::string name = info.param.name;
		for (char& c : name) {
			if (c == '-')
				c = '_';
		}
		return name;
	});

bytes
LargePhotoLike()
{
	return WriteJPEG(Paint(1024, 1024, [](int32 x, int32 y) {
		return rgba{(uint8)(x / 4), (uint8)(y / 4),
			(uint8)(Noise(x, y) % 32 + 100), 255};
	}), false, false, false, 1);
}

// Drawn larger than the reduced decode can serve, a picture is drawn from
// its whole decode: exactly as a picture read whole.
TEST(ReducedDecodeDrawing, LargeDrawingsUseTheWholePicture)
{
	TemporaryDirectory folder;
	std::string path = folder / "picture.jpg";
	bytes file = LargePhotoLike();
	WriteFile(path, file);
	BBitmap* picture = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(path.c_str(), &picture));
	std::unique_ptr<BBitmap> owner(picture);
	ASSERT_TRUE(DeferredPixels::Pending(picture) != NULL);
	BBitmap* whole = NULL;
	ASSERT_EQ(B_OK, BPrivate::LoadPictureBytes(file.data(), file.size(),
		&whole));
	std::unique_ptr<BBitmap> wholeOwner(whole);
	EXPECT_EQ(DrawIcon(whole, 200, B_RGBA32), DrawIcon(picture, 200, B_RGBA32));
}

// Damage anywhere in the entropy data is found by the reduced decode too:
// it reads every coefficient (or every macroblock of a WebP, every strip
// of a TIFF), as the whole decode does. A progressive file reduced to a
// pixel a block leaves out the scans that refine AC coefficients, but one
// cut short, or with a marker where none belongs in such a scan, is read
// whole and refused.
TEST(ReducedDecodeDrawing, DamagedFilesAreStillRefused)
{
	bytes file = LargePhotoLike();
	bytes progressive = WriteJPEG(Paint(1024, 1024, [](int32 x, int32 y) {
		return rgba{(uint8)(x / 4), (uint8)(y / 4),
			(uint8)(Noise(x, y) % 32 + 100), 255};
	}), true, false, false, 1);
	bytes webp = WriteWebP(Paint(1024, 768, [](int32 x, int32 y) {
		return rgba{(uint8)(x / 4), (uint8)(y / 3),
			(uint8)(Noise(x, y) % 64 + 90), 255};
	}), false);
	TemporaryDirectory folder;
	struct { const char* name; bytes data; } damaged[] = {
		{"cut-short", bytes(file.begin(), file.begin() + file.size() * 3 / 4)},
		{"marker-in-the-data", file},
		{"webp-cut-short", bytes(webp.begin(),
			webp.begin() + webp.size() * 3 / 4)},
		{"progressive-cut-short", bytes(progressive.begin(),
			progressive.begin() + progressive.size() * 7 / 8)},
		{"progressive-marker-in-the-data", progressive},
		{"tiff-strip", WriteTIFF(JPEG2000Photo(1024, 768), false, 1)},
		{"tiff-alpha-strip", WriteTIFF(JPEG2000Photo(1024, 768), true, 1)},
	};
	// A restart marker where none belongs, late in the entropy data (of a
	// progressive file, in its last scan, which refines AC coefficients).
	for (int i : {1, 4}) {
		bytes& data = damaged[i].data;
		size_t at = data.size() * 7 / 8;
		data[at] = 0xFF;
		data[at + 1] = 0xD3;
	}
	// A strip's LZW codes past its table, late in the picture (libtiff
	// writes the directory after the strips).
	for (int i : {5, 6}) {
		bytes& tiff = damaged[i].data;
		std::fill(tiff.begin() + tiff.size() * 3 / 4,
			tiff.begin() + tiff.size() * 3 / 4 + 64, 0xFF);
	}
	for (const auto& entry : damaged) {
		std::string path = folder / entry.name;
		WriteFile(path, entry.data);
		BBitmap* picture = NULL;
		EXPECT_EQ(B_BAD_DATA, BPrivate::LoadPictureFile(path.c_str(),
			&picture)) << entry.name;
		EXPECT_EQ(NULL, picture);
	}
}

} // namespace

namespace {

// A PNG is read from its file as a stream, not held whole: the same
// picture as from memory, and the same refusals.
TEST(StreamedPNG, ReadFromTheFileAsFromMemory)
{
	image picture = Paint(300, 200, [](int32 x, int32 y) {
		return rgba{(uint8)x, (uint8)y, (uint8)(x ^ y), (uint8)(x + y)};
	});
	bytes plain = WritePNG(picture, PNG_COLOR_TYPE_RGBA, 8, false);
	// Interlaced 16-bit with alpha takes the row-by-row reader.
	bytes wide = WritePNG(picture, PNG_COLOR_TYPE_RGBA, 16, true);
	bytes cut(plain.begin(), plain.begin() + plain.size() / 2);
	// The first IDAT chunk's length claims more than the file holds.
	bytes overlong = plain;
	for (size_t i = 8; i + 8 < overlong.size(); i++) {
		if (memcmp(&overlong[i + 4], "IDAT", 4) == 0) {
			overlong[i] = 0x10;
			break;
		}
	}
	struct { const char* name; bytes data; status_t status; } cases[] = {
		{"plain", plain, B_OK},
		{"wide", wide, B_OK},
		{"cut-short", cut, B_BAD_DATA},
		{"overlong-chunk", overlong, B_BAD_DATA},
	};
	TemporaryDirectory folder;
	for (const auto& entry : cases) {
		std::string path = folder / entry.name;
		WriteFile(path, entry.data);
		BBitmap* fromFile = NULL;
		BBitmap* fromMemory = NULL;
		EXPECT_EQ(entry.status, BPrivate::LoadPictureFile(path.c_str(),
			&fromFile)) << entry.name;
		EXPECT_EQ(entry.status, BPrivate::LoadPictureBytes(entry.data.data(),
			entry.data.size(), &fromMemory)) << entry.name;
		std::unique_ptr<BBitmap> fileOwner(fromFile);
		std::unique_ptr<BBitmap> memoryOwner(fromMemory);
		if (entry.status != B_OK) {
			EXPECT_EQ(NULL, fromFile);
			continue;
		}
		ASSERT_TRUE(fromFile != NULL && fromMemory != NULL);
		ASSERT_EQ(fromMemory->BitsLength(), fromFile->BitsLength());
		EXPECT_EQ(0, memcmp(fromMemory->Bits(), fromFile->Bits(),
			fromFile->BitsLength())) << entry.name;
	}
}

} // namespace

namespace {

// The mean difference of two B_RGBA32 drawings, per channel, and the
// largest.
void
CompareDrawings(const std::vector<uint8>& a, const std::vector<uint8>& b,
	double* _mean, int* _largest)
{
	double sum = 0;
	int largest = 0;
	for (size_t i = 0; i < a.size(); i++) {
		int difference = abs((int)a[i] - (int)b[i]);
		sum += difference;
		if (difference > largest)
			largest = difference;
	}
	*_mean = sum / a.size();
	*_largest = largest;
}

// Where a JPEG 2000 picture's reduced samples are taken to stand decides
// where its edges land in an icon: flat blocks of colour, their edges off
// every power of two and the image offset odd, give icons drawn from the
// reduced decode as the whole one's, but for the edges' blur. (Each
// channel's difference, of 255.)
TEST(ReducedJPEG2000, EdgesLandWhereTheWholePictureHasThem)
{
	for (int left : {0, 5, 27}) {
		SCOPED_TRACE(left);
		bytes file = WriteJPEG2000(Paint(1037, 771, [](int32 x, int32 y) {
			static const rgba kColours[] = {{200, 30, 30, 255},
				{240, 240, 230, 255}, {30, 60, 190, 255}, {20, 20, 20, 255}};
			return kColours[(x / 83 + y / 61) % 4];
		}), 3, false, {6, 1, 0, left, 2 * left + 1});
		TemporaryDirectory folder;
		std::string path = folder / "blocks.j2k";
		WriteFile(path, file);
		BBitmap* picture = NULL;
		ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(path.c_str(), &picture));
		std::unique_ptr<BBitmap> owner(picture);
		ASSERT_TRUE(DeferredPixels::Pending(picture) != NULL);
		BBitmap* whole = NULL;
		ASSERT_EQ(B_OK, BPrivate::LoadPictureBytes(file.data(), file.size(),
			&whole));
		std::unique_ptr<BBitmap> wholeOwner(whole);
		for (int32 size : {B_LARGE_ICON, B_MINI_ICON}) {
			double mean;
			int largest;
			CompareDrawings(DrawIcon(picture, size, B_RGBA32),
				DrawIcon(whole, size, B_RGBA32), &mean, &largest);
			// The low-pass's taps reach past the pixels a reduced sample
			// stands for, so an icon pixel across an edge may be some tens
			// off (up to 32 measured), while the blocks' insides match:
			// about 0.9 on the mean. Samples taken half a reduced pixel off
			// where they stand give 2.4.
			EXPECT_LE(mean, 1.5) << "icon of " << size;
			EXPECT_LE(largest, 60) << "icon of " << size;
		}
	}
}

} // namespace

namespace {

// The offset of a codestream's COD marker segment, or 0.
size_t
FindCOD(const bytes& file)
{
	for (size_t i = 0; i + 1 < file.size(); i++) {
		if (file[i] == 0xFF && file[i + 1] == 0x52)
			return i;
	}
	return 0;
}

// A picture whose headers ask for more work than a decode may take is
// refused as over a limit before openjpeg decodes any of it, reduced or
// whole, in a JP2 file and a bare codestream: here every one of 65535
// layers lists every code-block of 4 x 4 samples. The same picture coded
// plainly is read.
TEST(ReducedJPEG2000, WorkOverTheBoundIsRefused)
{
	for (bool jp2 : {true, false}) {
		SCOPED_TRACE(jp2 ? "jp2" : "j2k");
		bytes file = WriteJPEG2000(JPEG2000Photo(400, 300), 3, jp2,
			{6, 1, 0, 0, 0});
		TemporaryDirectory folder;
		std::string path = folder / "plain";
		WriteFile(path, file);
		BBitmap* picture = NULL;
		ASSERT_EQ(B_OK, BPrivate::LoadPictureFile(path.c_str(), &picture));
		delete picture;

		size_t cod = FindCOD(file);
		ASSERT_GT(cod, 0u);
		file[cod + 5] = file[cod + 6] = 0xFF;   // layers
		file[cod + 9] = file[cod + 10] = 0;     // code-blocks of 4 x 4
		path = folder / "heavy";
		WriteFile(path, file);
		picture = NULL;
		EXPECT_EQ(B_NOT_ALLOWED, BPrivate::LoadPictureFile(path.c_str(),
			&picture));
		EXPECT_EQ(NULL, picture);
		EXPECT_EQ(B_NOT_ALLOWED, BPrivate::LoadPictureBytes(file.data(),
			file.size(), &picture));
		EXPECT_EQ(NULL, picture);
	}
}

} // namespace
