// The newer formats (HEIF, AVIF, JPEG XL, JPEG 2000, SVG, ICO and CUR,
// PSD, SGI, XPM) on pictures made by their own encoders, or laid out as the
// format says where it has none: known colours in the right places, alpha,
// orientation; truncated and damaged files give no picture. Every file is
// named .dat: the content picks the translator.
#include <sched.h>

#include <gtest/gtest.h>

#include <functional>
#include <png.h>

#include "FormatWriters.h"
#include "ScratchFolder.h"

namespace {

// Four blocks across, three down, each of its own colour; the last
// block of the first row transparent and the one before half covered when
// the picture has alpha.
image
ColourPicture(bool alpha, int32 block = 8)
{
	static constexpr rgba kColours[12] = {
		{220, 30, 30, 255}, {30, 200, 40, 255}, {40, 60, 210, 255},
		{240, 240, 240, 255}, {20, 20, 20, 255}, {230, 210, 40, 255},
		{40, 200, 200, 255}, {200, 50, 200, 255}, {128, 128, 128, 255},
		{250, 140, 20, 255}, {90, 40, 10, 255}, {160, 220, 120, 255},
	};
	image picture{4 * block, 3 * block, {}};
	for (int32 y = 0; y < picture.height; y++) {
		for (int32 x = 0; x < picture.width; x++) {
			int32 index = (y / block) * 4 + x / block;
			rgba p = kColours[index];
			if (alpha && index == 3)
				p.a = 0;
			else if (alpha && index == 2)
				p.a = 128;
			picture.pixels.push_back(p);
		}
	}
	return picture;
}

image
Gray(image picture)
{
	for (rgba& p : picture.pixels)
		p.r = p.b = p.g;
	return picture;
}

struct format_case {
	std::string name;
	std::function<bytes()> write;
	image expected;
	int tolerance;
	int32 block;
};

} // namespace

class Formats : public ScratchFolder {
protected:
	void Check(const std::vector<format_case>& cases)
	{
		for (const format_case& c : cases) {
			SCOPED_TRACE(c.name);
			bytes data = c.write();
			ASSERT_FALSE(data.empty());
			auto loaded = Load(c.name + ".dat", data);
			picture_match match;
			match.tolerance = c.tolerance;
			match.block = c.block;
			ExpectPicture(loaded.get(), c.expected, match);
		}
	}

	// Cut short anywhere from the header on, a file gives no picture.
	void ExpectTruncatedRefused(const char* name, const bytes& data,
		std::initializer_list<double> fractions = {0.02, 0.5, 0.9})
	{
		for (double fraction : fractions) {
			SCOPED_TRACE(testing::Message() << name << " cut at "
				<< fraction);
			bytes cut(data.begin(), data.begin()
				+ (size_t)(data.size() * fraction));
			EXPECT_EQ(nullptr, Load(std::string(name) + ".dat", cut));
		}
	}
};

TEST_F(Formats, ReadHEIFAndAVIF)
{
	image picture = ColourPicture(true);
	std::vector<format_case> cases;
	for (const char* codec : {"hevc", "av1"}) {
		for (int orientation : {1, 2, 6}) {
			cases.push_back({codec, [=]() { return WriteHEIF(picture, codec,
				orientation); }, Upright(picture, orientation), 10, 8});
		}
	}
	Check(cases);
	ExpectTruncatedRefused("heic", WriteHEIF(picture, "hevc", 1));
	ExpectTruncatedRefused("avif", WriteHEIF(picture, "av1", 1));
}

// An AVIF is decoded with the reading thread held to one CPU (dav1d would
// start a thread per CPU): afterwards the thread may run where it could
// before, and the picture is the one decoded without the hold.
TEST_F(Formats, AVIFDecodeGivesTheThreadItsCPUsBack)
{
	cpu_set_t before;
	ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
	image picture = ColourPicture(true);
	auto loaded = Load("held.dat", WriteHEIF(picture, "av1", 1));
	picture_match match;
	match.tolerance = 10;
	match.block = 8;
	ExpectPicture(loaded.get(), picture, match);
	cpu_set_t after;
	ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
	EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST_F(Formats, ReadJPEGXL)
{
	image picture = ColourPicture(true);
	image opaque = ColourPicture(false);
	image large = ColourPicture(false, 32);
	Check({
		{"lossless", [&]() { return WriteJPEGXL(picture, true, true, 1,
			false); }, picture, 0, 0},
		// Saturated colours ring by up to about 40 at distance 1, in
		// libjxl's own decoder too.
		{"lossy", [&]() { return WriteJPEGXL(large, false, false, 1,
			false); }, large, 48, 32},
		{"turned", [&]() { return WriteJPEGXL(picture, true, true, 6,
			false); }, Upright(picture, 6), 0, 0},
		// Without alpha, decoded as R, G, B and spread into the pixels.
		{"opaque-turned", [&]() { return WriteJPEGXL(opaque, true, false, 6,
			false); }, Upright(opaque, 6), 0, 0},
		{"mirrored", [&]() { return WriteJPEGXL(picture, true, true, 4,
			false); }, Upright(picture, 4), 0, 0},
		// The first frame, not the black one after it.
		{"animated", [&]() { return WriteJPEGXL(picture, true, true, 1,
			true); }, picture, 0, 0},
	});
	ExpectTruncatedRefused("jxl", WriteJPEGXL(picture, true, true, 1, false),
		{0.02, 0.5, 0.99});
}

TEST_F(Formats, ReadJPEG2000)
{
	image picture = ColourPicture(true);
	image opaque = ColourPicture(false);
	Check({
		{"jp2-rgba", [&]() { return WriteJPEG2000(picture, 4, true); },
			picture, 0, 0},
		{"jp2-rgb", [&]() { return WriteJPEG2000(opaque, 3, true); }, opaque,
			0, 0},
		{"j2k-rgb", [&]() { return WriteJPEG2000(opaque, 3, false); }, opaque,
			0, 0},
		{"j2k-gray", [&]() { return WriteJPEG2000(opaque, 1, false); },
			Gray(opaque), 0, 0},
	});
	ExpectTruncatedRefused("jp2", WriteJPEG2000(opaque, 3, true));
	ExpectTruncatedRefused("j2k", WriteJPEG2000(opaque, 3, false));

	// A grid of more tiles than the limit (one pixel each) is refused
	// before openjpeg lays out its state for them.
	bytes tiny = WriteJPEG2000(ColourPicture(false, 80), 3, false);
	ASSERT_GT(tiny.size(), 32u);
	for (size_t field : {24, 28}) {
		tiny[field] = tiny[field + 1] = tiny[field + 2] = 0;
		tiny[field + 3] = 1;
	}
	EXPECT_EQ(nullptr, Load("tiles.dat", tiny));
}

TEST_F(Formats, ReadSGI)
{
	image picture = ColourPicture(true);
	image opaque = ColourPicture(false);
	std::vector<format_case> cases;
	for (bool rle : {false, true}) {
		for (int bytesPerSample : {1, 2}) {
			const std::string kind = std::string(rle ? "rle" : "verbatim")
				+ (bytesPerSample == 2 ? "-16" : "-8");
			image grayAlpha = Gray(picture);
			cases.push_back({kind + "-gray", [=]() {
				return WriteSGI(opaque, 1, bytesPerSample, rle); },
				Gray(opaque), 0, 0});
			cases.push_back({kind + "-gray-alpha", [=]() {
				return WriteSGI(picture, 2, bytesPerSample, rle); },
				grayAlpha, 0, 0});
			cases.push_back({kind + "-rgb", [=]() {
				return WriteSGI(opaque, 3, bytesPerSample, rle); }, opaque, 0,
				0});
			cases.push_back({kind + "-rgba", [=]() {
				return WriteSGI(picture, 4, bytesPerSample, rle); }, picture,
				0, 0});
		}
	}
	Check(cases);
	ExpectTruncatedRefused("sgi-rle", WriteSGI(picture, 4, 1, true),
		{0.5, 0.9, 0.999});
	ExpectTruncatedRefused("sgi", WriteSGI(picture, 4, 2, false),
		{0.5, 0.9, 0.999});

	// A row whose packets overrun it, or whose table points past the end.
	bytes data = WriteSGI(picture, 3, 1, true);
	bytes overrun = data;
	overrun[512 + 3 * 24 * 8 - 1] += 40;
	EXPECT_EQ(nullptr, Load("overrun.dat", overrun));
	bytes outside = data;
	outside[512] = 0x7F;
	EXPECT_EQ(nullptr, Load("outside.dat", outside));
}

bytes
TextBytes(const std::string& text)
{
	return bytes(text.begin(), text.end());
}

// Every colour form an XPM file may give, on codes of two characters, one
// pixel each: None, #RGB, #RRGGBB, #RRRGGGBBB, #RRRRGGGGBBBB, grayN, names
// in any case and spacing, and the visual preferred when a line gives more.
TEST_F(Formats, ReadXPM)
{
	const std::string made =
		"/* XPM */\n"
		"static const char* made[] = {\n"
		"/* width height ncolors chars_per_pixel */\n"
		"\"3 3 9 2\",\n"
		"\"   c None\",\n"
		"\".. c #F00\",\n"
		"\"ab c #12AB34\",\n"
		"\"Zz c #FFFF80001234\",\n"
		"\"g5 c gray50\",\n"
		"\"Xy c Light Sky Blue\",\n"
		"\"q# m white c GREEN s leaf\",\n"
		"\"r9 c #FFF000800\",\n"
		"\"k1 m black g4 black g grey100\",\n"
		"/* pixels */\n"
		"\"  ..ab\",\n"
		"\"Zzg5Xy\", // a comment to the line's end\n"
		"\"q#r9k1\"\n"
		"};\n";
	const image madePixels{3, 3, {
		{0, 0, 0, 0}, {255, 0, 0, 255}, {18, 171, 52, 255},
		{255, 128, 18, 255}, {128, 128, 128, 255}, {135, 206, 250, 255},
		{0, 255, 0, 255}, {255, 0, 128, 255}, {255, 255, 255, 255},
	}};
	auto loaded = Load("made.dat", TextBytes(made));
	ASSERT_NE(nullptr, loaded);
	ExpectPicture(loaded.get(), madePixels, 0);
	// Transparent is transparent black.
	EXPECT_EQ((rgba{0, 0, 0, 0}), PixelAt(loaded.get(), 0, 0));
	ExpectTruncatedRefused("made", TextBytes(made), {0.02, 0.3, 0.6, 0.97});

	// As an icon editor writes them, one character a pixel (a space among
	// them), tabs after the codes; and as ImageMagick does, 16 bits a
	// component, the hot spot and an extension given.
	const std::string editor =
		"/* XPM */\n"
		"static char * icon_xpm[] = {\n"
		"\"4 3 3 1\",\n"
		"\" \tc None\",\n"
		"\".\tc #4E1C0D\",\n"
		"\"+\tc #A1CDA4\",\n"
		"\"    \",\n"
		"\" .+ \",\n"
		"\"+..+\"};\n";
	const rgba none{0, 0, 0, 0}, dark{0x4E, 0x1C, 0x0D, 255},
		light{0xA1, 0xCD, 0xA4, 255};
	ExpectPicture(Load("editor.dat", TextBytes(editor)).get(),
		image{4, 3, {none, none, none, none, none, dark, light, none, light,
			dark, dark, light}}, 0);
	const std::string magick =
		"/* XPM */\n"
		"static const char *magick[] = {\n"
		"/* columns rows colors chars-per-pixel */\n"
		"\"2 2 2 1 0 1 XPMEXT\",\n"
		"\"  c red\",\n"
		"\". c #DB6D00002492\",\n"
		"/* pixels */\n"
		"\" .\",\n"
		"\". \",\n"
		"\"XPMEXT comment made here\",\n"
		"\"XPMENDEXT\"\n"
		"};\n";
	const rgba red{255, 0, 0, 255}, wine{0xDB, 0, 0x24, 255};
	ExpectPicture(Load("magick.dat", TextBytes(magick)).get(),
		image{2, 2, {red, wine, wine, red}}, 0);
}

// Codes of three and four characters, 4096 colours of them: every pixel
// finds its own colour among them.
TEST_F(Formats, ReadXPMOfLongCodes)
{
	static const char kAlphabet[] =
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
	const int32 colours = 4096, width = 96, height = 64;
	for (int cpp : {3, 4}) {
		SCOPED_TRACE(cpp);
		auto code = [&](int32 index) {
			std::string text;
			for (int i = 0; i < cpp; i++, index /= 64)
				text += kAlphabet[index % 64];
			return text;
		};
		auto colour = [](int32 index) {
			return rgba{(uint8)index, (uint8)(index >> 4), (uint8)(index * 7),
				255};
		};
		std::string text = "/* XPM */\nstatic char* codes[] = {\n\""
			+ std::to_string(width) + " " + std::to_string(height) + " "
			+ std::to_string(colours) + " " + std::to_string(cpp) + "\"";
		// The colour lines in an order of their own, not their codes'.
		for (int32 i = 0; i < colours; i++) {
			int32 index = (i * 1543) % colours;
			rgba c = colour(index);
			char value[8];
			snprintf(value, sizeof(value), "#%02X%02X%02X", c.r, c.g, c.b);
			text += ",\n\"" + code(index) + " c " + value + "\"";
		}
		image expected{width, height, {}};
		for (int32 y = 0; y < height; y++) {
			text += ",\n\"";
			for (int32 x = 0; x < width; x++) {
				int32 index = ((y * width + x) * 37) % colours;
				text += code(index);
				expected.pixels.push_back(colour(index));
			}
			text += "\"";
		}
		text += "\n};\n";
		ExpectPicture(Load("codes.dat", TextBytes(text)).get(), expected, 0);
	}
}

TEST_F(Formats, ReadPSD)
{
	image picture = ColourPicture(true);
	image opaque = ColourPicture(false);
	std::vector<format_case> cases;
	for (bool rle : {false, true}) {
		for (int depth : {8, 16}) {
			std::string kind = std::string(rle ? "rle" : "raw")
				+ std::to_string(depth);
			cases.push_back({kind + "-rgba", [=]() {
				return WritePSD(picture, kPSDRGB, depth, rle, true); }, picture,
				0, 0});
			cases.push_back({kind + "-rgb", [=]() {
				return WritePSD(opaque, kPSDRGB, depth, rle, false); }, opaque,
				0, 0});
			cases.push_back({kind + "-gray", [=]() {
				return WritePSD(opaque, kPSDGray, depth, rle, false); },
				Gray(opaque), 0, 0});
			cases.push_back({kind + "-cmyk", [=]() {
				return WritePSD(opaque, kPSDCMYK, depth, rle, false); }, opaque,
				0, 0});
			// An extra channel that is a saved selection is not shown.
			cases.push_back({kind + "-selection", [=]() {
				return WritePSD(picture, kPSDRGB, depth, rle, true, true); },
				opaque, 0, 0});
		}
	}
	Check(cases);
	ExpectTruncatedRefused("psd-rle", WritePSD(picture, kPSDRGB, 8, true,
		true), {0.02, 0.5, 0.999});
	ExpectTruncatedRefused("psd", WritePSD(picture, kPSDRGB, 16, false,
		true), {0.02, 0.5, 0.999});

	// Bitmap and indexed documents are not read; a section longer than
	// the file is damage.
	bytes indexed = WritePSD(opaque, kPSDRGB, 8, false, false);
	indexed[25] = 2;
	EXPECT_EQ(nullptr, Load("indexed.dat", indexed));
	bytes section = WritePSD(opaque, kPSDRGB, 8, false, false);
	section[26] = 0x7F;
	EXPECT_EQ(nullptr, Load("section.dat", section));
}

// The largest image of the directory is read, whatever its place, the
// deepest among those of its size; BMP
// images take their transparency from the AND mask, or from their own
// alpha at 32 bits.
TEST_F(Formats, ReadICOAndCUR)
{
	image picture = ColourPicture(true);
	image small = BlockPicture(1, 1, 16);
	image binary = picture;
	for (rgba& p : binary.pixels) {
		if (p.a < 128)
			p = {0, 0, 0, 0};
		else
			p.a = 255;
	}
	Check({
		{"png-largest", [&]() { return WriteICO({{small, 24}, {picture, 0},
			{small, 32}}, 1); }, picture, 0, 0},
		{"bmp32", [&]() { return WriteICO({{small, 8}, {picture, 32}}, 1); },
			picture, 0, 0},
		{"bmp24-mask", [&]() { return WriteICO({{picture, 24}, {small, 32}},
			1); }, binary, 0, 0},
		{"bmp8-mask", [&]() { return WriteICO({{picture, 8}}, 1); }, binary,
			0, 0},
		{"cursor", [&]() { return WriteICO({{picture, 24}}, 2); }, binary, 0,
			0},
		// Among images of one size the deepest, wherever it stands.
		{"deepest-first", [&]() { return WriteICO({{picture, 32},
			{picture, 24}, {picture, 8}}, 1); }, picture, 0, 0},
		{"deepest-last", [&]() { return WriteICO({{picture, 8},
			{picture, 24}, {picture, 32}}, 1); }, picture, 0, 0},
	});
	ExpectTruncatedRefused("ico", WriteICO({{picture, 24}, {small, 32}}, 1),
		{0.02, 0.5, 0.999});

	// A 32-bit image with alpha of its own may leave out the mask, as many
	// icons do; one without alpha may not.
	auto withoutMask = [&](int bits) {
		bytes data = WriteICO({{picture, bits}}, 1);
		uint32 maskBytes = (uint32)((picture.width + 31) / 32 * 4
			* picture.height);
		data.resize(data.size() - maskBytes);
		// The entry's size, little-endian.
		uint8* field = data.data() + 6 + 8;
		uint32 size = (field[0] | field[1] << 8 | field[2] << 16
			| (uint32)field[3] << 24) - maskBytes;
		for (int i = 0; i < 4; i++)
			field[i] = (uint8)(size >> (8 * i));
		return data;
	};
	Check({{"bmp32-no-mask", [&]() { return withoutMask(32); }, picture, 0,
		0}});
	EXPECT_EQ(nullptr, Load("no-mask.dat", withoutMask(24)));

	// An entry that points past the end, even one not chosen.
	bytes data = WriteICO({{picture, 24}, {small, 32}}, 1);
	bytes outside = data;
	outside[6 + 16 + 12 + 1] = 0x7F;
	EXPECT_EQ(nullptr, Load("outside.dat", outside));
}

// A BMP image's V5 header may name a profile embedded in it; the icon's
// colours are read as they are stored, whatever the bytes it points at.
// Here it points at the first 128 bytes of the pixels, whose fifth pixel
// spells an RGB profile's colour space.
TEST_F(Formats, ReadICOWhoseBMPNamesAProfile)
{
	image picture = ColourPicture(false);
	picture.pixels[(picture.height - 1) * picture.width + 4]
		= {'B', 'G', 'R', ' '};
	bytes data = WriteICO({{picture, 32}}, 1);
	constexpr size_t kImage = 6 + 16;
	constexpr size_t kV5Extra = 124 - 40;
	data.insert(data.begin() + kImage + 40, kV5Extra, 0);
	auto put32 = [&](size_t at, uint32 value) {
		for (int i = 0; i < 4; i++)
			data[at + i] = (uint8)(value >> (8 * i));
	};
	put32(6 + 8, (uint32)(data.size() - kImage));
	put32(kImage, 124);
	// 'MBED', then the profile's offset from the header and its size.
	put32(kImage + 56, 'M' << 24 | 'B' << 16 | 'E' << 8 | 'D');
	put32(kImage + 112, 124);
	put32(kImage + 116, 128);
	auto loaded = Load("profile.dat", data);
	ExpectPicture(loaded.get(), picture, picture_match());
}

namespace {

constexpr char kShapes[] =
	"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	"<!-- four shapes -->\n"
	"<svg xmlns=\"http://www.w3.org/2000/svg\" "
	"xmlns:xlink=\"http://www.w3.org/1999/xlink\" %s>\n"
	"<defs><rect id=\"r\" width=\"20\" height=\"20\"/></defs>\n"
	"<rect x=\"0\" y=\"0\" width=\"40\" height=\"40\" fill=\"#ff0000\"/>\n"
	"<rect x=\"40\" y=\"0\" width=\"40\" height=\"40\" fill=\"#00ff00\"/>\n"
	"<use xlink:href=\"#r\" x=\"10\" y=\"50\" fill=\"#0000ff\"/>\n"
	"<rect x=\"40\" y=\"40\" width=\"40\" height=\"20\" fill=\"#ffffff\" "
	"fill-opacity=\"0.5\"/>\n"
	"%s</svg>\n";

bytes
SVG(const char* size, const char* extra = "")
{
	char text[2048];
	snprintf(text, sizeof(text), kShapes, size, extra);
	return bytes(text, text + strlen(text));
}

} // namespace

// Drawn at the document's own size, or its view box's, or a default; the
// larger side capped; what is not drawn on is transparent.
TEST_F(Formats, ReadSVG)
{
	auto own = Load("own.dat", SVG("width=\"80\" height=\"60\""));
	ASSERT_NE(nullptr, own);
	ASSERT_EQ(80, PictureWidth(own.get()));
	ASSERT_EQ(60, PictureHeight(own.get()));
	struct spot {
		int32 x, y;
		rgba colour;
	};
	const spot spots[] = {
		{20, 20, {255, 0, 0, 255}}, {60, 20, {0, 255, 0, 255}},
		{35, 55, {0, 0, 0, 0}}, {15, 55, {0, 0, 255, 255}},
		{60, 50, {255, 255, 255, 128}}, {5, 45, {0, 0, 0, 0}},
	};
	for (const spot& s : spots) {
		SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
		rgba got = PixelAt(own.get(), s.x, s.y);
		EXPECT_NEAR(s.colour.a, got.a, 1);
		if (s.colour.a != 0) {
			EXPECT_NEAR(s.colour.r, got.r, 2);
			EXPECT_NEAR(s.colour.g, got.g, 2);
			EXPECT_NEAR(s.colour.b, got.b, 2);
		}
	}

	const struct {
		const char* size;
		int32 width, height;
	} sizes[] = {
		{"viewBox=\"0 0 80 60\"", 80, 60},
		{"width=\"100%\" height=\"100%\" viewBox=\"0 0 40 30\"", 40, 30},
		{"", 512, 512},
		{"width=\"4000\" height=\"2000\" viewBox=\"0 0 80 60\"", 1024, 512},
		// Rounded up: 302.4 by 151.2.
		{"width=\"8cm\" height=\"4cm\"", 303, 152},
	};
	for (const auto& s : sizes) {
		SCOPED_TRACE(s.size);
		auto loaded = Load("size.dat", SVG(s.size));
		ASSERT_NE(nullptr, loaded);
		EXPECT_EQ(s.width, PictureWidth(loaded.get()));
		EXPECT_EQ(s.height, PictureHeight(loaded.get()));
	}
	ExpectTruncatedRefused("svg", SVG("width=\"80\" height=\"60\""),
		{0.02, 0.5, 0.95});
}

// Documents that would have librsvg load anything but themselves (or hide
// such a load from the screening) are refused, never rendered.
TEST_F(Formats, RefuseSVGThatLoadsOtherThings)
{
	WriteFile(Path("other.png"), WritePNG(ColourPicture(false),
		PNG_COLOR_TYPE_RGB, 8, false));
	const char* const extras[] = {
		"<image xlink:href=\"other.png\" width=\"10\" height=\"10\"/>",
		"<image href=\"data:image/png;base64,iVBORw0KGgo=\"/>",
		"<svg:image xmlns:svg=\"http://www.w3.org/2000/svg\" href=\"x.png\"/>",
		"<filter id=\"f\"><feImage href=\"other.png\"/></filter>",
		"<use href=\"other.svg#r\"/>",
		"<use href=\"&#100;ata:image/svg+xml,%3Csvg/%3E\"/>",
		"<rect width=\"9\" height=\"9\" fill=\"url(other.svg#g)\"/>",
		"<rect width=\"9\" height=\"9\" style=\"fill: url( 'data:x' )\"/>",
		"<style>@import url(other.css);</style>",
		"<style>rect { fill: \\75rl(data:x) }</style>",
		"<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
			"href=\"other.svg\"/>",
	};
	for (const char* extra : extras) {
		SCOPED_TRACE(extra);
		EXPECT_EQ(nullptr, Load("refused.dat",
			SVG("width=\"80\" height=\"60\"", extra)));
	}

	const char* const documents[] = {
		"<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY i \"<image "
			"href='other.png'/>\">]>\n<svg xmlns=\"http://www.w3.org/2000/svg\""
			" width=\"9\" height=\"9\">&i;</svg>",
		"<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"other.css\" "
			"type=\"text/css\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
			"width=\"9\" height=\"9\"/>",
		"<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<svg xmlns=\"http://www."
			"w3.org/2000/svg\" width=\"9\" height=\"9\">+ADw-image href=+ACI-"
			"other.png+ACI-/+AD4-</svg>",
		"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<svg "
			"xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\">"
			"+ADw-image href=+ACI-other.png+ACI-/+AD4-</svg>",
	};
	for (const char* document : documents) {
		SCOPED_TRACE(document);
		EXPECT_EQ(nullptr, Load("refused.dat",
			bytes(document, document + strlen(document))));
	}

	// A fragment of the document itself is fine, and so is a hyperlink,
	// which nothing follows.
	EXPECT_NE(nullptr, Load("local.dat", SVG("width=\"80\" height=\"60\"",
		"<linearGradient id=\"g\"/><a href=\"https://example.org/\">"
		"<rect width=\"9\" height=\"9\" fill=\"url(#g)\"/></a>")));
	// Too large a document is not handed over at all.
	bytes huge = SVG("width=\"80\" height=\"60\"");
	huge.insert(huge.end() - 7, 16 * 1024 * 1024, ' ');
	EXPECT_EQ(nullptr, Load("huge.dat", huge));
}
