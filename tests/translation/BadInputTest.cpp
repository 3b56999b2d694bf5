// What must give NULL and nothing worse: files that are not regular files,
// truncated and damaged pictures, and headers that claim huge pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <png.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include "FormatWriters.h"
#include "KitsPrivate.h"
#include "PictureFile.h"
#include "ScratchFolder.h"

namespace {

// The base picture that the writers below encode. Its first pixel gets alpha 0, so that a format
// which keeps alpha has a transparent pixel to store.
image
SmallPicture()
{
	image picture = BlockPicture(3, 2);
	picture.pixels[0].a = 0;
	return picture;
}

// A BMP with the oldest, 12-byte header (OS/2 1.x): 24 bits, bottom-up.
bytes
WriteCoreBMP(const image& picture)
{
	// Rows are padded to a multiple of four bytes: 48 pixels take 144 and need no padding, while a
	// single pixel's 3 bytes become 4.
	uint32 stride = (picture.width * 3 + 3) & ~3u;
	uint32 offset = 14 + 12;
	uint32 fileSize = offset + stride * picture.height;
	bytes out = {'B', 'M'};
	// The 14-byte file header after "BM", then the info header's own size. In little-endian order
	// these are file size, reserved zero, offset of the pixels (26) and 12, the size by which a
	// reader knows this old header.
	for (uint32 value : {fileSize, 0u, offset, 12u}) {
		for (int i = 0; i < 4; i++)
			out.push_back((uint8)(value >> (8 * i)));
	}
	// Width, height, planes and bits per pixel are 16-bit fields here, unlike in later BMP
	// headers, so a side above 65535 would lose its upper bits.
	for (uint32 value : {(uint32)picture.width, (uint32)picture.height, 1u, 24u}) {
		out.push_back((uint8)value);
		out.push_back((uint8)(value >> 8));
	}
	for (int32 y = picture.height - 1; y >= 0; y--) {
		size_t start = out.size();
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = picture.At(x, y);
			out.insert(out.end(), {p.b, p.g, p.r});
		}
		// Pads from the row's own start, so the rows add up to the file size computed above.
		out.resize(start + stride, 0);
	}
	return out;
}

bytes
Text(const std::string& text)
{
	return bytes(text.begin(), text.end());
}

// One sample file. The tests use the name both as the trace and as the file name given to Load(),
// and call write whenever they need the bytes.
struct format_case {
	const char* name;
	std::function<bytes()> write;
};

// Built on the first call and shared by the truncation and damage tests. The damage test draws one
// random sequence across the entries in order, so inserting or moving one changes the damage done
// to those after it.
const std::vector<format_case>&
AllFormats()
{
	static const std::vector<format_case> formats = {
		{"png", [] { return WritePNG(SmallPicture(), PNG_COLOR_TYPE_RGBA, 8,
			false); }},
		{"png-interlaced", [] { return WritePalettePNG(SmallPicture(), true); }},
		{"jpeg", [] { return WriteJPEG(SmallPicture(), false, false, false,
			6); }},
		{"jpeg-progressive", [] { return WriteJPEG(SmallPicture(), true,
			false, false, 0); }},
		{"gif", [] { return WriteGIF(SmallPicture(), 48, 32, 0, 0, false); }},
		{"webp", [] { return WriteWebP(SmallPicture(), false); }},
		{"webp-lossless", [] { return WriteWebP(SmallPicture(), true); }},
		{"tiff", [] { return WriteTIFF(SmallPicture(), true, 5); }},
		{"bmp", [] { return WriteBMP(SmallPicture(), 24, false); }},
		{"bmp-core", [] { return WriteCoreBMP(SmallPicture()); }},
		{"tga", [] { return WriteTGA(SmallPicture(), false, true); }},
		{"tga-rle", [] { return WriteTGA(SmallPicture(), true, true); }},
		{"pnm", [] {
			std::string ppm = "P6 48 32 255\n" + std::string(48 * 32 * 3, 'x');
			return bytes(ppm.begin(), ppm.end()); }},
		{"bits", [] { return WriteBits(SmallPicture(), B_RGBA32); }},
		{"ico", [] { return WriteICO({{SmallPicture(), 32},
			{SmallPicture(), 8}}, 1); }},
		{"ico-png", [] { return WriteICO({{SmallPicture(), 0}}, 1); }},
		{"psd", [] { return WritePSD(SmallPicture(), kPSDRGB, 8, true,
			true); }},
		{"sgi", [] { return WriteSGI(SmallPicture(), 4, 1, true); }},
		{"xpm", [] { return Text("/* XPM */\nstatic char* p[] = {\n"
			"\"6 3 3 1\",\n\". c None\",\n\"x c #102030\",\n"
			"\"o c red\",\n\"..xxoo\",\n\"xxoo..\",\n\"oo..xx\"};\n"); }},
		{"jp2", [] { return WriteJPEG2000(SmallPicture(), 4, true); }},
		{"j2k", [] { return WriteJPEG2000(SmallPicture(), 3, false); }},
		{"heif", [] { return WriteHEIF(SmallPicture(), "hevc", 6); }},
		{"jxl", [] { return WriteJPEGXL(SmallPicture(), true, true, 1,
			false); }},
		{"jxl-lossy", [] { return WriteJPEGXL(SmallPicture(), false, false, 3,
			false); }},
		{"svg", [] { return Text("<svg xmlns=\"http://www.w3.org/2000/svg\" "
			"width=\"48\" height=\"32\"><rect width=\"20\" height=\"10\" "
			"fill=\"#f00\"/><circle cx=\"30\" cy=\"16\" r=\"9\" "
			"fill=\"#08f\" opacity=\"0.5\"/></svg>\n"); }},
	};
	return formats;
}

// Accepts NULL, since refusing a damaged file is a good outcome; only a picture that did come back
// is checked.
void
ExpectSanePicture(const BBitmap* picture)
{
	if (picture == NULL)
		return;
	EXPECT_EQ(B_RGBA32, picture->ColorSpace());
	EXPECT_EQ(0, picture->Bounds().left);
	EXPECT_EQ(0, picture->Bounds().top);
	// Both sides are widened first, so the product of row length and height cannot wrap in 32
	// bits.
	EXPECT_GE((int64)picture->BitsLength(),
		(int64)picture->BytesPerRow() * PictureHeight(picture));
}

// Appends four bytes in the order asked for: 60000 is 0xEA60, giving 00 00 EA 60 big-endian and 60
// EA 00 00 little-endian.
void
Put32(bytes& out, uint32 value, bool bigEndian)
{
	for (int i = 0; i < 4; i++)
		out.push_back((uint8)(value >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void
Put16(bytes& out, uint32 value, bool bigEndian)
{
	out.push_back((uint8)(bigEndian ? value >> 8 : value));
	out.push_back((uint8)(bigEndian ? value : value >> 8));
}

// The signature, header chunk and checksums are all correct, so the claimed size is what a reader
// has to object to.
bytes
HugePNG(uint32 width, uint32 height)
{
	bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	bytes chunk = {'I', 'H', 'D', 'R'};
	Put32(chunk, width, true);
	Put32(chunk, height, true);
	// 8 bits per channel, colour type 6 (RGBA), then the default compression and filter methods
	// and no interlacing.
	chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
	// A PNG chunk's length counts only its data, 13 bytes here, whereas the checksum also covers
	// the four letters of the type.
	Put32(out, 13, true);
	out.insert(out.end(), chunk.begin(), chunk.end());
	Put32(out, crc32(0, chunk.data(), chunk.size()), true);
	// An IDAT of a few bytes that claims to be the start of it all.
	bytes idat = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x62, 0x00, 0x00};
	Put32(out, 5, true);
	out.insert(out.end(), idat.begin(), idat.end());
	Put32(out, crc32(0, idat.data(), idat.size()), true);
	return out;
}

bytes
HugeJPEG()
{
	// Start of image, then a baseline frame header. Its length of 11 covers itself (2), the
	// precision (1), both sides (4), the component count (1) and one component (3).
	bytes out = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8};
	Put16(out, 60000, true);
	Put16(out, 60000, true);
	out.insert(out.end(), {1, 1, 0x11, 0});
	out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
	out.insert(out.end(), 64, 0x55);
	return out;
}

bytes
HugeGIF()
{
	bytes out = {'G', 'I', 'F', '8', '9', 'a'};
	Put16(out, 60000, false);
	Put16(out, 60000, false);
	// Flag 0x80 announces a global table of two colours, black and white, which follows the
	// background index and the aspect ratio.
	out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
	out.push_back(0x2C);
	Put16(out, 0, false);
	Put16(out, 0, false);
	Put16(out, 60000, false);
	Put16(out, 60000, false);
	out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
	return out;
}

bytes
HugeBMP()
{
	// Starts from a valid 1 x 1 file and overwrites only width and height, at offsets 18 and 22,
	// so the rest of the header stays well formed.
	image tiny{1, 1, {{1, 2, 3, 255}}};
	bytes out = WriteBMP(tiny, 24, false);
	bytes size;
	Put32(size, 60000, false);
	memcpy(&out[18], size.data(), 4);
	memcpy(&out[22], size.data(), 4);
	return out;
}

bytes
HugeTGA()
{
	// Type 2 is uncompressed true colour. The sides are little-endian, 0x60 0xEA being 60000,
	// followed by 32 bits per pixel with 8 of alpha.
	bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA,
		32, 8};
	out.insert(out.end(), 64, 0);
	return out;
}

bytes
HugeTIFF()
{
	bytes out = {'I', 'I', 42, 0};
	Put32(out, 8, false);
	struct entry { uint16 tag, type; uint32 value; };
	// Tag, type and value, in the ascending tag order TIFF demands. The one strip claims 60000 x
	// 60000 = 3600000000 bytes, which still fits in a uint32. The count of 9 written below must
	// match this table.
	const entry entries[] = {
		{256, 4, 60000}, {257, 4, 60000}, {258, 3, 8}, {259, 3, 1},
		{262, 3, 1}, {273, 4, 8}, {277, 3, 1}, {278, 4, 60000},
		{279, 4, 3600000000u},
	};
	Put16(out, 9, false);
	for (const entry& e : entries) {
		Put16(out, e.tag, false);
		Put16(out, e.type, false);
		Put32(out, 1, false);
		// A SHORT (type 3) fills the first two bytes of the four-byte value field, and the other
		// two are padding.
		if (e.type == 3) {
			Put16(out, e.value, false);
			Put16(out, 0, false);
		} else
			Put32(out, e.value, false);
	}
	Put32(out, 0, false);
	return out;
}

bytes
HugeWebP()
{
	// Lossless, 16384 x 16384: the format's largest.
	bytes out = {'R', 'I', 'F', 'F'};
	// The RIFF size counts what follows it: "WEBP" (4), the chunk header (8) and the chunk's 6
	// bytes.
	Put32(out, 4 + 8 + 6, false);
	out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
	Put32(out, 6, false);
	// After the signature byte 0x2F come two 14-bit fields holding each side less one. All 28 bits
	// are set, so both read 16383, meaning 16384.
	out.insert(out.end(), {0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0});
	return out;
}

bytes
HugeBits()
{
	image tiny{1, 1, {{1, 2, 3, 255}}};
	bytes out = WriteBits(tiny, B_RGBA32);
	// The bounds are inclusive, so a right edge of 59999 with left at 0 makes 60000 pixels. The
	// float's bits are stored big-endian at offsets 12 (right) and 16 (bottom).
	float right = 59999;
	uint32 word;
	memcpy(&word, &right, 4);
	bytes value;
	Put32(value, word, true);
	memcpy(&out[12], value.data(), 4);
	memcpy(&out[16], value.data(), 4);
	return out;
}

} // namespace

class BadInput : public ScratchFolder {};

// Refused at once: nothing blocks on a FIFO without a writer, nothing
// reads a device that never ends.
TEST_F(BadInput, RefusesWhatIsNotARegularFile)
{
	ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
	ASSERT_EQ(0, mkdir(Path("folder.png").c_str(), 0700));
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	// Copies one byte less than the field holds; as the structure was zeroed, the path stays
	// terminated.
	strncpy(address.sun_path, Path("socket").c_str(),
		sizeof(address.sun_path) - 1);
	ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address),
		sizeof(address)));
	WriteFile(Path("empty.png"), bytes());
	// The target is relative, so it resolves within the scratch folder, where the link itself
	// stands.
	ASSERT_EQ(0, symlink("fifo", Path("link-to-fifo").c_str()));

	const std::string paths[] = {
		Path("fifo"), Path("folder.png"), Path("socket"), Path("empty.png"),
		Path("link-to-fifo"), Path("missing.png"), "/dev/zero", "/dev/null",
		"",
	};
	for (const std::string& path : paths) {
		SCOPED_TRACE(path);
		EXPECT_EQ(nullptr, BTranslationUtils::GetBitmapFile(path.c_str()));
	}
	// Tested apart from the loop, because a std::string cannot hold a NULL path.
	EXPECT_EQ(nullptr, BTranslationUtils::GetBitmapFile(NULL));
	close(sock);

	// A link to a picture is the picture.
	WriteFile(Path("picture.png"), WritePNG(SmallPicture(),
		PNG_COLOR_TYPE_RGBA, 8, false));
	ASSERT_EQ(0, symlink("picture.png", Path("link.png").c_str()));
	std::unique_ptr<BBitmap> linked(BTranslationUtils::GetBitmapFile(
		Path("link.png").c_str(), BTranslatorRoster::Default()));
	EXPECT_NE(nullptr, linked);
}

// A file cut short is refused, wherever it is cut.
TEST_F(BadInput, RefusesTruncatedPictures)
{
	for (const format_case& format : AllFormats()) {
		SCOPED_TRACE(format.name);
		bytes whole = format.write();
		std::unique_ptr<BBitmap> complete(Load(format.name, whole));
		// The whole file must load first, otherwise refusing its pieces would prove nothing.
		ASSERT_NE(nullptr, complete);
		// The fixed cuts need every sample to be at least 20 bytes long. The PNM file, for
		// example, has 4621 bytes and is also cut at 2310 and 3465.
		for (size_t length : {(size_t)1, (size_t)8, (size_t)20,
				whole.size() / 2, whole.size() * 3 / 4}) {
			SCOPED_TRACE(length);
			bytes cut(whole.begin(), whole.begin() + length);
			EXPECT_EQ(nullptr, Load(format.name, cut));
		}
	}
}

// Damage anywhere in a picture never crashes, reads out of bounds or
// leaks (the sanitizer build watches); whatever comes back is a sane
// picture.
TEST_F(BadInput, SurvivesDamagedPictures)
{
	// A fixed seed makes each run damage the same bytes, so a failure can be repeated.
	uint32 seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245 + 12345;
		// Drops the low eight bits, which repeat after short periods in a generator of this kind;
		// the lowest one merely alternates.
		return seed >> 8;
	};
	for (const format_case& format : AllFormats()) {
		SCOPED_TRACE(format.name);
		bytes whole = format.write();
		for (int round = 0; round < 150; round++) {
			bytes damaged = whole;
			int changes = 1 + next() % 4;
			for (int i = 0; i < changes; i++) {
				// Headers matter most: half of the damage lands early.
				size_t at = next() % 2 == 0 ? next() % std::min<size_t>(64,
					damaged.size()) : next() % damaged.size();
				damaged[at] = (uint8)next();
			}
			// Every fifth round, 30 of the 150, also cuts the file, to between one byte and its
			// full length, so it is never empty.
			if (round % 5 == 0)
				damaged.resize(1 + next() % damaged.size());
			std::unique_ptr<BBitmap> picture(Load(format.name, damaged));
			ExpectSanePicture(picture.get());
		}
	}
}

// Headers claiming 60000 x 60000 pixels (or the format's largest) are
// refused from the header alone; on i386 such a size would also wrap.
TEST_F(BadInput, RefusesHugePicturesBeforeAllocating)
{
	const format_case cases[] = {
		{"png", [] { return HugePNG(60000, 60000); }},
		{"png-just-over", [] { return HugePNG(8193, 8193); }},
		{"png-wide", [] { return HugePNG(0x7FFFFFFF, 1); }},
		{"jpeg", HugeJPEG},
		{"gif", HugeGIF},
		{"bmp", HugeBMP},
		{"tga", HugeTGA},
		{"tiff", HugeTIFF},
		{"webp", HugeWebP},
		{"bits", HugeBits},
		{"pnm", [] { return Text("P6 60000 60000 255\n" + std::string(64, 'x')); }},
		{"pnm-plain", [] { return Text("P3 60000 60000 255\n1 2 3\n"); }},
		{"pnm-overflow", [] { return Text("P5 4294967295 4294967295 255\n."); }},
		{"psd", [] {
			bytes out = WritePSD(SmallPicture(), kPSDRGB, 8, false, false);
			bytes sides;
			Put32(sides, 30000, true);
			Put32(sides, 30000, true);
			// A PSD keeps height and width as big-endian 32-bit numbers from offset 14. 30000 is
			// the most the format allows for a side.
			memcpy(&out[14], sides.data(), 8);
			return out;
		}},
		{"sgi", [] {
			bytes out = WriteSGI(SmallPicture(), 3, 1, false);
			// Width and height are 16-bit fields at offsets 6 and 8, so both become 65535.
			out[6] = out[7] = out[8] = out[9] = 0xFF;
			return out;
		}},
		{"xpm", [] { return Text("/* XPM */\nstatic char* p[] = {\n"
			"\"60000 60000 1 1\",\n\". c red\",\n\"...\"};\n"); }},
		// The image and its one tile 60000 pixels square.
		{"jpeg2000", [] {
			bytes out = WriteJPEG2000(SmallPicture(), 3, false);
			bytes sides;
			Put32(sides, 60000, true);
			Put32(sides, 60000, true);
			// These offsets fit only the bare codestream, without the JP2 boxes: the image's sides
			// are at 8 and the tile's at 24.
			memcpy(&out[8], sides.data(), 8);
			memcpy(&out[24], sides.data(), 8);
			return out;
		}},
	};
	for (const format_case& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(nullptr, Load(c.name, c.write()));
		// Over a limit, not merely short of its pixels: the files end
		// soon after their headers, and would be refused as damaged if the
		// limits did not stop them first.
		EXPECT_EQ(B_NOT_ALLOWED, BPrivate::LastBitmapFileStatus());
		BPrivate::limit_hit hit;
		BPrivate::GetLastLimitHit(&hit);
		// Any of the three limits will do, since which one stops a file first depends on its
		// format and shape.
		EXPECT_TRUE(hit.limit == BPrivate::B_PICTURE_PIXEL_LIMIT
			|| hit.limit == BPrivate::B_PICTURE_SIDE_LIMIT
			|| hit.limit == BPrivate::B_DECODER_SIDE_LIMIT) << hit.limit;
	}
}

// Small damaged files that once showed faults, kept beside the tests.
TEST_F(BadInput, RefusesTheMustFailCorpus)
{
	std::string corpus = std::string(MOSSVANE_SOURCE_DIR)
		+ "/tests/translation/corpus";
	int count = 0;
	for (const std::filesystem::directory_entry& file :
			std::filesystem::directory_iterator(corpus)) {
		std::string name = file.path().filename().string();
		SCOPED_TRACE(name);
		std::unique_ptr<BBitmap> picture(BTranslationUtils::GetBitmapFile(
			file.path().c_str()));
		EXPECT_EQ(nullptr, picture);
		count++;
	}
	// An empty corpus folder would otherwise let the test pass without having checked anything.
	EXPECT_GT(count, 0);
}
