// Every translator on pictures made by the formats' own encoders: exact
// bounds, known pixels, alpha, orientation; the translator is chosen by
// content.
#include <gtest/gtest.h>

#include <math.h>
// Its old int32-style names would clash with the platform's own.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <png.h>

#include "ScratchFolder.h"

namespace {

// Seven by five, every pixel different; the first column transparent, the
// second half covered, when the format has alpha.
image
PatternPicture(bool alpha)
{
	image picture{7, 5, {}};
	for (int32 y = 0; y < 5; y++) {
		for (int32 x = 0; x < 7; x++) {
			uint8 a = !alpha ? 255 : x == 0 ? 0 : x == 1 ? 128 : 255;
			// The factors keep each channel within a byte and each pixel distinct: red follows the
			// column up to 6 * 36 + 10 = 226, green the row up to 4 * 60 + 5 = 245, and blue
			// reaches 10 * 20 = 200. A larger picture would wrap these values.
			picture.pixels.push_back({(uint8)(x * 36 + 10),
				(uint8)(y * 60 + 5), (uint8)((x + y) * 20), a});
		}
	}
	return picture;
}

image
GrayPicture()
{
	image picture = PatternPicture(false);
	// Green depends on the row alone, so the five rows come out as grays 5, 65, 125, 185 and 245,
	// all opaque.
	for (rgba& p : picture.pixels)
		p.r = p.b = p.g;
	return picture;
}

struct lossless_case {
	// Doubles as the file's name in the scratch folder and as the trace label; the test also
	// searches it for "tiff" to pick a tolerance.
	const char* name;
	std::function<bytes(const image&)> write;
	bool alpha;
	// The alpha expected is then 0 below 128 and 255 from 128 up, so the half-covered column must
	// come back opaque.
	bool binaryAlpha;
	bool gray;
};

} // namespace

// Adds nothing to the fixture but the suite's name. Each test gets a fresh object, hence a folder
// of its own.
class Translators : public ScratchFolder {};

TEST_F(Translators, ReadLosslessFormatsExactly)
{
	const lossless_case cases[] = {
		{"png-rgba8", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_RGBA, 8, false); }, true, false,
			false},
		{"png-rgb8-interlaced", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_RGB, 8, true); }, false, false,
			false},
		{"png-rgba16-interlaced", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_RGBA, 16, true); }, true, false,
			false},
		{"png-gray8", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_GRAY, 8, false); }, false, false,
			true},
		{"png-gray16", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_GRAY, 16, false); }, false,
			false, true},
		{"png-gray-alpha", [](const image& p) {
			return WritePNG(p, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false); }, true,
			false, true},
		{"png-palette-trns", [](const image& p) {
			// Not marked binaryAlpha: a palette PNG holds an alpha per entry, so the column at 128
			// must keep that value.
			return WritePalettePNG(p, false); }, true, false, false},
		{"png-palette-interlaced", [](const image& p) {
			return WritePalettePNG(p, true); }, true, false, false},
		{"gif", [](const image& p) {
			// The logical screen is the size of the frame and the offset is zero, so no pixel is
			// left uncovered here.
			return WriteGIF(p, p.width, p.height, 0, 0, false); }, true, true,
			false},
		{"gif-interlaced", [](const image& p) {
			return WriteGIF(p, p.width, p.height, 0, 0, true); }, true, true,
			false},
		{"webp-lossless", [](const image& p) {
			return WriteWebP(p, true); }, true, false, false},
		{"tiff-rgb", [](const image& p) {
			return WriteTIFF(p, false, 0); }, false, false, false},
		{"tiff-rgba", [](const image& p) {
			return WriteTIFF(p, true, 0); }, true, false, false},
		{"bmp-24", [](const image& p) {
			return WriteBMP(p, 24, false); }, false, false, false},
		{"bmp-32-top-down", [](const image& p) {
			return WriteBMP(p, 32, true); }, true, false, false},
		{"bmp-8", [](const image& p) {
			// The pattern has 35 different colours, few enough for an 8-bit palette to hold
			// exactly.
			return WriteBMP(p, 8, false); }, false, false, false},
		{"tga", [](const image& p) {
			return WriteTGA(p, false, true); }, true, false, false},
		{"tga-rle", [](const image& p) {
			return WriteTGA(p, true, true); }, true, false, false},
		{"bits-rgba32", [](const image& p) {
			return WriteBits(p, B_RGBA32); }, true, false, false},
		{"bits-gray8", [](const image& p) {
			return WriteBits(p, B_GRAY8); }, false, false, true},
	};
	for (const lossless_case& c : cases) {
		SCOPED_TRACE(c.name);
		image picture = c.gray ? GrayPicture() : PatternPicture(c.alpha);
		// GrayPicture is opaque, so a gray format with alpha borrows the pattern's alpha. Both
		// pictures are 7 by 5, so one index names the same pixel in each.
		if (c.gray && c.alpha) {
			for (int32 i = 0; i < picture.width * picture.height; i++)
				picture.pixels[i].a = PatternPicture(true).pixels[i].a;
		}
		auto loaded = Load(c.name, c.write(picture));
		// The whole && chain is the condition, so only "tiff-rgba" gets a tolerance of 1 and the
		// rest get 0. ExpectPicture itself allows 2 more on colours under partial alpha. A fatal
		// failure inside it returns from that helper alone, and the loop goes on to the next
		// format.
		ExpectPicture(loaded.get(), picture, c.alpha && !c.binaryAlpha
			&& std::string(c.name).find("tiff") != std::string::npos ? 1 : 0,
			c.binaryAlpha);
	}
}

// A 32-bit TGA whose header gives no alpha bits is opaque, whatever its
// fourth bytes hold; the kit's palette stream keeps its transparent index.
TEST_F(Translators, ReadAlphaAsTheFormatMeansIt)
{
	image picture = PatternPicture(true);
	auto tga = Load("noalpha.tga", WriteTGA(picture, false, false));
	// With alpha raised to 255 the first column's colours are compared too; ExpectPicture skips
	// colours where the expected alpha is 0.
	image opaque = picture;
	for (rgba& p : opaque.pixels)
		p.a = 255;
	ExpectPicture(tga.get(), opaque, 0);

	image split{4, 2, {}};
	for (int32 i = 0; i < 8; i++) {
		// Both rows read transparent, red, blue, blue. The comparison has no tolerance, so red and
		// blue must pass through the 8-bit palette unchanged.
		split.pixels.push_back(i % 4 == 0 ? rgba{0, 0, 0, 0}
			: i % 4 < 2 ? rgba{255, 0, 0, 255} : rgba{0, 0, 255, 255});
	}
	auto cmap = Load("cmap.bits", WriteBits(split, B_CMAP8));
	ExpectPicture(cmap.get(), split, 0);
}

// TGA rows may run from either edge and pixels from either side; each of the
// four orders is the same picture.
TEST_F(Translators, ReadTGAFromEveryOrigin)
{
	image picture = PatternPicture(true);
	// Two independent bits give the four orders. The expected picture stays the same, and since
	// red follows the column and green the row, a mirrored result fails on either axis.
	for (uint8 origin : {0x00, 0x10, 0x20, 0x30}) {
		for (bool rle : {false, true}) {
			SCOPED_TRACE(testing::Message() << "origin " << (int)origin
				<< (rle ? " rle" : ""));
			auto loaded = Load("origin.tga", WriteTGA(picture, rle, true,
				origin));
			ExpectPicture(loaded.get(), picture, 0);
		}
	}
}

TEST_F(Translators, ReadLossyFormatsClosely)
{
	struct lossy_case {
		const char* name;
		std::function<bytes(const image&)> write;
		bool gray;
	};
	const lossy_case cases[] = {
		{"baseline.jpg", [](const image& p) {
			return WriteJPEG(p, false, false, false, 0); }, false},
		{"progressive.jpg", [](const image& p) {
			return WriteJPEG(p, true, false, false, 0); }, false},
		{"gray.jpg", [](const image& p) {
			return WriteJPEG(p, false, true, false, 0); }, true},
		{"cmyk.jpg", [](const image& p) {
			return WriteJPEG(p, false, false, true, 0); }, false},
		{"lossy.webp", [](const image& p) { return WriteWebP(p, false); },
			false},
	};
	for (const lossy_case& c : cases) {
		SCOPED_TRACE(c.name);
		image picture = BlockPicture(3, 2);
		auto loaded = Load(c.name, c.write(picture));
		// Fatal, because the size checks below dereference the picture; it ends the whole test,
		// including the formats still to come.
		ASSERT_NE(nullptr, loaded);
		ASSERT_EQ(48, PictureWidth(loaded.get()));
		ASSERT_EQ(32, PictureHeight(loaded.get()));
		for (int32 block = 0; block < 6; block++) {
			rgba want = kBlockColors[block];
			// The gray expected is the block's green value in all three channels, not a weighted
			// mix.
			if (c.gray)
				want.r = want.b = want.g;
			// Samples the centre of each 16-pixel block, away from the edges that lossy coding
			// blurs. Block 4 is column 1, row 1, so it is read at (24, 24).
			rgba got = PixelAt(loaded.get(), (block % 3) * 16 + 8,
				(block / 3) * 16 + 8);
			EXPECT_NEAR(want.r, got.r, 12) << "block " << block;
			EXPECT_NEAR(want.g, got.g, 12) << "block " << block;
			EXPECT_NEAR(want.b, got.b, 12) << "block " << block;
			EXPECT_EQ(255, got.a);
		}
	}

	// Lossy WebP with an alpha plane.
	image half = BlockPicture(2, 1);
	for (int32 y = 0; y < half.height; y++) {
		// Clears the alpha of the left block only and leaves its colours in place. The right
		// block, sampled below at x = 24, stays opaque.
		for (int32 x = 0; x < 16; x++)
			half.pixels[y * half.width + x].a = 0;
	}
	auto loaded = Load("alpha.webp", WriteWebP(half, false));
	ASSERT_NE(nullptr, loaded);
	EXPECT_EQ(0, PixelAt(loaded.get(), 8, 8).a);
	EXPECT_EQ(255, PixelAt(loaded.get(), 24, 8).a);
	EXPECT_NEAR(255, PixelAt(loaded.get(), 24, 8).g, 12);
}

// The stored grid of blocks is R G B over W K Y; each orientation shows it
// turned or mirrored, as viewers show it.
TEST_F(Translators, TurnJPEGAndTIFFUpright)
{
	struct orientation_case {
		int orientation;
		// Rows of block letters from top to bottom; a NULL third entry marks a picture two rows
		// high.
		const char* rows[3];
	};
	// Orientations 1 to 4 keep three columns by two rows, while 5 to 8 swap the sides. Orientation
	// 6 is a clockwise quarter turn: the stored left column, R over W, becomes the top row "WR".
	const orientation_case cases[] = {
		{1, {"RGB", "WKY", NULL}},
		{2, {"BGR", "YKW", NULL}},
		{3, {"YKW", "BGR", NULL}},
		{4, {"WKY", "RGB", NULL}},
		{5, {"RW", "GK", "BY"}},
		{6, {"WR", "KG", "YB"}},
		{7, {"YB", "KG", "WR"}},
		{8, {"BY", "GK", "RW"}},
	};
	// Must stay in the order of kBlockColors, since a letter's position here is the index of its
	// colour there: K is at 4.
	const char* kLetters = "RGBWKY";
	image stored = BlockPicture(3, 2);
	for (const orientation_case& c : cases) {
		// JPEG with Exif in either byte order, JPEG whose Exif block follows
		// an XMP one, TIFF.
		for (int format = 0; format < 4; format++) {
			SCOPED_TRACE(testing::Message() << "orientation " << c.orientation
				<< (format == 0 ? " jpeg" : format == 1 ? " jpeg-mm"
					: format == 3 ? " jpeg-xmp" : " tiff"));
			// Format 2 is the TIFF; 0, 1 and 3 are JPEGs, with 1 switching the Exif byte order and
			// 3 adding the XMP block. The trace text above relies on the same numbers.
			bytes data = format == 2 ? WriteTIFF(stored, false, c.orientation)
				: WriteJPEG(stored, false, false, false, c.orientation,
					format == 1, format == 3);
			auto loaded = Load(format == 2 ? "o.tif" : "o.jpg", data);
			ASSERT_NE(nullptr, loaded);
			int32 rows = c.rows[2] != NULL ? 3 : 2;
			int32 columns = (int32)strlen(c.rows[0]);
			// For orientations 5 to 8 this asks for 32 by 48 instead of 48 by 32, so a loader that
			// ignores the tag fails here before any colour is compared.
			ASSERT_EQ(columns * 16, PictureWidth(loaded.get()));
			ASSERT_EQ(rows * 16, PictureHeight(loaded.get()));
			for (int32 by = 0; by < rows; by++) {
				for (int32 bx = 0; bx < columns; bx++) {
					rgba want = kBlockColors[strchr(kLetters, c.rows[by][bx])
						- kLetters];
					rgba got = PixelAt(loaded.get(), bx * 16 + 8, by * 16 + 8);
					// The TIFF must give back the block colours exactly; only JPEG needs room for
					// coding loss.
					int tolerance = format == 2 ? 0 : 12;
					EXPECT_NEAR(want.r, got.r, tolerance) << bx << "," << by;
					EXPECT_NEAR(want.g, got.g, tolerance) << bx << "," << by;
					EXPECT_NEAR(want.b, got.b, tolerance) << bx << "," << by;
				}
			}
		}
	}
}

// Orientation is a SHORT: an entry of another type is no orientation, even
// one whose first two bytes would read as one.
TEST_F(Translators, ExifOrientationIsAShort)
{
	image stored = BlockPicture(3, 2);
	bytes data = WriteJPEG(stored, false, false, false, 6);
	const uint8 entry[] = {0x12, 0x01, 3, 0};   // 0x0112, SHORT (II)
	auto found = std::search(data.begin(), data.end(), entry, entry + 4);
	ASSERT_NE(data.end(), found);
	auto upright = Load("short.jpg", data);
	ASSERT_NE(nullptr, upright);
	EXPECT_EQ(32, PictureWidth(upright.get()));
	found[2] = 4;   // LONG, its value 6 still in the first two bytes
	auto stays = Load("long.jpg", data);
	ASSERT_NE(nullptr, stays);
	EXPECT_EQ(48, PictureWidth(stays.get()));
	EXPECT_EQ(32, PictureHeight(stays.get()));
}

// An 8-bit RGBA TIFF whose alpha is associated (premultiplied), each
// pixel's samples as given, one row.
bytes
PremultipliedTIFF(const std::vector<rgba>& pixels)
{
	TemporaryDirectory folder;
	std::string path = folder / "p.tif";
	TIFF* tiff = TIFFOpen(path.c_str(), "w");
	EXPECT_NE(nullptr, tiff);
	if (tiff == NULL)
		return bytes();
	TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, (uint32)pixels.size());
	TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
	TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
	TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
	TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
	TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
	bytes row;
	for (const rgba& p : pixels)
		row.insert(row.end(), {p.r, p.g, p.b, p.a});
	TIFFWriteScanline(tiff, row.data(), 0, 0);
	TIFFClose(tiff);
	std::string file = ReadFile(path);
	return bytes(file.begin(), file.end());
}

// Premultiplied samples come back straight, each the nearest to its value
// over alpha (halves up), never over 255; a transparent pixel is black.
TEST_F(Translators, PremultipliedAlphaIsUndoneToTheNearest)
{
	std::vector<rgba> pixels;
	for (uint8 alpha : {1, 2, 3, 7, 9, 100, 128, 201, 254, 255}) {
		for (uint8 value : {0, 1, 2, 5, 50, 99, 127, 200, 255}) {
			if (value <= alpha)
				pixels.push_back({value, (uint8)(alpha - value),
					(uint8)(value / 2), alpha});
		}
	}
	// Damaged ones whose samples are above their alpha.
	pixels.push_back({200, 9, 4, 9});
	pixels.push_back({0, 0, 0, 0});
	auto loaded = Load("premultiplied.tif", PremultipliedTIFF(pixels));
	ASSERT_NE(nullptr, loaded);
	ASSERT_EQ((int32)pixels.size(), PictureWidth(loaded.get()));
	for (size_t i = 0; i < pixels.size(); i++) {
		const rgba& p = pixels[i];
		auto straight = [&](uint8 sample) {
			if (p.a == 0)
				return 0L;
			return std::min(255L, (long)floor(sample * 255.0 / p.a + 0.5));
		};
		rgba got = PixelAt(loaded.get(), (int32)i, 0);
		SCOPED_TRACE(testing::Message() << (int)p.r << " " << (int)p.g << " "
			<< (int)p.b << " alpha " << (int)p.a);
		EXPECT_EQ(straight(p.r), got.r);
		EXPECT_EQ(straight(p.g), got.g);
		EXPECT_EQ(straight(p.b), got.b);
		EXPECT_EQ(p.a, got.a);
	}
}

// The first frame on its logical screen: what it leaves uncovered, and its
// transparent index, are transparent; the black second frame never shows.
TEST_F(Translators, ReadTheFirstGIFFrameOnItsScreen)
{
	image frame = PatternPicture(true);
	for (bool interlaced : {false, true}) {
		SCOPED_TRACE(interlaced);
		auto loaded = Load("frame.gif", WriteGIF(frame, 10, 8, 2, 1,
			interlaced));
		ASSERT_NE(nullptr, loaded);
		ASSERT_EQ(10, PictureWidth(loaded.get()));
		ASSERT_EQ(8, PictureHeight(loaded.get()));
		for (int32 y = 0; y < 8; y++) {
			for (int32 x = 0; x < 10; x++) {
				rgba got = PixelAt(loaded.get(), x, y);
				// The 7 by 5 frame sits at (2, 1) on the 10 by 8 screen, so it covers columns 2 to
				// 8 and rows 1 to 5.
				bool inside = x >= 2 && x < 9 && y >= 1 && y < 6;
				// The inside test has to come first: it keeps At from being called with
				// coordinates off the frame, such as (-2, -1) for the screen's corner.
				if (!inside || frame.At(x - 2, y - 1).a == 0) {
					ASSERT_EQ(0, got.a) << x << "," << y;
					continue;
				}
				rgba want = frame.At(x - 2, y - 1);
				// This holds for the frame's second column too: its alpha of 128 has to come back
				// as 255, as GIF pixels are either transparent or opaque.
				ASSERT_EQ(255, got.a);
				ASSERT_EQ(want.r, got.r);
				ASSERT_EQ(want.g, got.g);
				ASSERT_EQ(want.b, got.b);
			}
		}
	}
}

// Plain and raw, with comments, any maximum; a sample is scaled to 8 bits.
TEST_F(Translators, ReadEveryPNMKind)
{
	struct pnm_case {
		const char* name;
		std::string content;
		rgba pixels[6];     // 3 x 2
	};
	const rgba k0{0, 0, 0, 255}, k1{255, 255, 255, 255};
	// The middle gray in each kind that uses it: 2 of 4 is 127.5, rounded up to 128, and 0x8080 of
	// 65535 is exactly 128.
	const rgba kMid{128, 128, 128, 255};
	// In P1 and P4 a 1 bit is black. Raw P4 rows are padded to a whole byte, so 0xA0 gives 101 and
	// 0x40 gives 010. The raw contents start from a std::string so that each + appends, and zero
	// bytes are added as characters because a plain literal would end at the first one.
	const pnm_case cases[] = {
		{"p1", "P1\n# a comment\n3 2\n1 0 1\n010", {k0, k1, k0, k1, k0, k1}},
		{"p2", "P2 3 2 4\n0 2 4\n4 2 0\n",
			{k0, kMid, k1, k1, kMid, k0}},
		{"p3", "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n"
			"1 2 3  255 255 255  0 0 0\n",
			{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
				{1, 2, 3, 255}, k1, k0}},
		{"p4", std::string("P4\n3 2\n") + (char)0xA0 + (char)0x40,
			{k0, k1, k0, k1, k0, k1}},
		{"p5", std::string("P5\n3 2\n255\n") + '\0' + (char)128 + (char)255
			+ (char)255 + (char)128 + '\0', {k0, kMid, k1, k1, kMid, k0}},
		{"p5-16", std::string("P5 3 2 65535\n") + std::string(2, '\0')
			+ (char)0x80 + (char)0x80 + std::string(2, (char)0xFF)
			+ std::string(2, (char)0xFF) + (char)0x80 + (char)0x80
			+ std::string(2, '\0'), {k0, kMid, k1, k1, kMid, k0}},
		{"p6", std::string("P6\n#c\n3 2\n255\n") + "\xFF" + std::string(2, '\0')
			+ '\0' + "\xFF" + '\0' + std::string(2, '\0') + "\xFF"
			+ "\x01\x02\x03" + "\xFF\xFF\xFF" + std::string(3, '\0'),
			{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
				{1, 2, 3, 255}, k1, k0}},
	};
	for (const pnm_case& c : cases) {
		SCOPED_TRACE(c.name);
		// Copied by iterator so that zero bytes inside the content reach the file.
		auto loaded = Load(c.name, bytes(c.content.begin(), c.content.end()));
		image expected{3, 2, std::vector<rgba>(c.pixels, c.pixels + 6)};
		ExpectPicture(loaded.get(), expected, 0);
	}
}

// The name says nothing: a PNG called .jpg and a JPEG called .png load,
// text called .png does not.
TEST_F(Translators, ChooseByContentNotName)
{
	image picture = PatternPicture(true);
	// The temporary from Load lives until the end of this statement, so the pointer stays valid
	// throughout the comparison.
	ExpectPicture(Load("really-png.jpg", WritePNG(picture,
		PNG_COLOR_TYPE_RGBA, 8, false)).get(), picture, 0);
	auto jpeg = Load("really-jpeg.png", WriteJPEG(BlockPicture(1, 1), false,
		false, false, 0));
	ASSERT_NE(nullptr, jpeg);
	EXPECT_NEAR(255, PixelAt(jpeg.get(), 8, 8).r, 8);
	std::string text = "just some words, not a picture at all\n";
	EXPECT_EQ(nullptr, Load("text.png", bytes(text.begin(), text.end())));
	// TGA has no signature at its start, so plain text under this name must be turned down on its
	// header fields.
	EXPECT_EQ(nullptr, Load("text.tga", bytes(text.begin(), text.end())));
}
