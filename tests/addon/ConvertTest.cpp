// The conversion's steps on their own: extents that no picture file gives,
// the transparent fill, and the icon drawing called directly.
#include <string.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IconConversion.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

// Takes the conversion apart and calls each step directly: a float difference becomes a 16-bit
// extent, the extents are fitted to the icon, a bitmap is filled, a picture is drawn and stored,
// and lastly a whole entry is converted. The arithmetic is checked by tables of cases, the drawing
// through a fixture that supplies a file to receive the icons. What was stored is read back from
// the file, so a result counts only once it has reached the attributes.
TEST(Extent, DifferencesAreTruncatedAndHeldAt65535)
{
	// Floats just below 65536 are 1/256 apart, so 65534.9f stays under 65535 and truncates to
	// 65534. 1e12f does not fit a 32-bit integer either, and converting such a float is undefined,
	// so the limit must apply before the conversion.
	struct { float difference; uint16 extent; } cases[] = {
		{ 99.75f, 99 }, { 639.0f, 639 }, { 0.5f, 0 },
		{ 65534.9f, 65534 }, { 65535.0f, 65535 }, { 65536.0f, 65535 },
		{ 65536.0f + 4, 65535 }, { 69999.0f, 65535 }, { 1e12f, 65535 },
	};
	for (const auto& c : cases)
		EXPECT_EQ(ExtentFromDifference(c.difference), c.extent) << c.difference;

	// A 70,000 x 500 panorama keeps its shape: a flat strip, not a column.
	uint16 width = ExtentFromDifference(69999.0f);
	// The width is held at 65535, so the height comes to 499 * 31 / 65535 = 15469 / 65535, which
	// drops to 0.
	uint16 height = ExtentFromDifference(499.0f);
	ScaleToFit(width, height);
	EXPECT_EQ(width, 31);
	EXPECT_EQ(height, 0);
}

TEST(ScaleToFit, FitsTheLargerSideTo31AndDropsTheFraction)
{
	// For 65535 x 65534 the product 65534 * 31 = 2031554 needs more than 16 bits; divided by 65535
	// it is just under 31 and drops to 30. Two zero extents have no ratio to divide by, and both
	// must become 31.
	struct { uint16 width, height, fitWidth, fitHeight; } cases[] = {
		{ 639, 479, 31, 23 }, { 479, 639, 23, 31 }, { 32, 31, 31, 30 },
		{ 1, 0, 31, 0 }, { 0, 5, 0, 31 }, { 0, 0, 31, 31 },
		{ 65535, 65534, 31, 30 }, { 65535, 1, 31, 0 }, { 31, 31, 31, 31 },
	};
	for (const auto& c : cases) {
		// ScaleToFit writes its results into its arguments, so it gets copies and the case stays
		// intact for the messages.
		uint16 width = c.width;
		uint16 height = c.height;
		ScaleToFit(width, height);
		EXPECT_EQ(width, c.fitWidth) << c.width << " x " << c.height;
		EXPECT_EQ(height, c.fitHeight) << c.width << " x " << c.height;
	}
}

TEST(FillTransparent, SetsExactlyOneBytePerPixel)
{
	struct { int edge; color_space space; int expected; } cases[] = {
		{ 32, B_CMAP8, 1024 }, { 16, B_CMAP8, 256 },
		// Counted in pixels, not bytes: only the first quarter of a 32-bit
		// bitmap's memory is touched.
		{ 32, B_RGB32, 1024 },
	};
	for (const auto& c : cases) {
		BBitmap bitmap(BRect(0, 0, c.edge - 1, c.edge - 1), c.space);
		ASSERT_TRUE(bitmap.IsValid());
		uint8* bits = static_cast<uint8*>(bitmap.Bits());
		// Zeroed first, so a transparent byte found later can only come from FillTransparent.
		memset(bits, 0, bitmap.BitsLength());
		FillTransparent(&bitmap);
		int set = 0;
		for (int i = 0; i < bitmap.BitsLength(); i++) {
			// An unset byte may only lie at or after the expected count. Together with the total
			// below, this proves that the set bytes are exactly the leading ones: 1024 of the 4096
			// in the 32-bit bitmap.
			if (bits[i] == B_TRANSPARENT_MAGIC_CMAP8)
				set++;
			else
				EXPECT_GE(i, c.expected) << "byte " << i << " left out";
		}
		EXPECT_EQ(set, c.expected) << c.edge;
	}
}

// The file that receives the icons is plain text: ScaleBitmapToIcon gets its picture separately,
// so the two need not belong together.
class IconDrawing : public ::testing::Test {
protected:
	void SetUp() override
	{
		fPath = fDirectory / "file";
		WriteText(fPath, "contents");
		fNode = std::make_unique<BNode>(fPath.c_str());
		fInfo = std::make_unique<BNodeInfo>(fNode.get());
		ASSERT_EQ(fInfo->InitCheck(), B_OK);
	}

	// Members are destroyed in reverse order, so fInfo goes before the node it points to. Keep
	// fNode declared ahead of fInfo.
	TemporaryDirectory fDirectory;
	std::string fPath;
	std::unique_ptr<BNode> fNode;
	std::unique_ptr<BNodeInfo> fInfo;
};

TEST_F(IconDrawing, LargeThenMiniFromOnePictureLeavesThePictureAsItWas)
{
	BBitmap picture(BRect(0, 0, 63, 47), B_RGBA32);
	ASSERT_TRUE(picture.IsValid());
	uint8* bits = static_cast<uint8*>(picture.Bits());
	// Every fourth byte is alpha and is set to 255, so all pixels are opaque; the colour bytes
	// vary and wrap at 256.
	for (int i = 0; i < picture.BitsLength(); i++)
		bits[i] = (i % 4 == 3) ? 255 : (uint8)(i * 7);
	std::vector<uint8> before(bits, bits + picture.BitsLength());

	// Extents are the last pixel's index, not a count: 63 x 47 fits to 31 x 23 (47 * 31 / 63 =
	// 23.1), and halving gives 15 x 11. Row 23 is therefore the last one drawn and row 24 the
	// first transparent one.
	ScaleBitmapToIcon(fInfo.get(), &picture, B_LARGE_ICON, 31, 23);
	ScaleBitmapToIcon(fInfo.get(), &picture, B_MINI_ICON, 15, 11);

	EXPECT_EQ(std::vector<uint8>(bits, bits + picture.BitsLength()), before);
	std::optional<std::vector<uint8_t>> large = ReadIcon(fPath, 32);
	std::optional<std::vector<uint8_t>> mini = ReadIcon(fPath, 16);
	ASSERT_TRUE(large && mini);
	EXPECT_NE((*large)[23 * 32 + 31], 0xFF);
	EXPECT_EQ((*large)[24 * 32], 0xFF);
	EXPECT_NE((*mini)[11 * 16 + 15], 0xFF);
	EXPECT_EQ((*mini)[12 * 16], 0xFF);
	EXPECT_EQ(ReadFile(fPath), "contents");
}

TEST_F(IconDrawing, ARefusedStoreReturnsNormally)
{
	// A node-info on a link: Linux keeps no user attributes there.
	std::string link = fDirectory / "link";
	ASSERT_EQ(symlink(fPath.c_str(), link.c_str()), 0);
	// With false the entry stays on the link; resolving it would open the target, where the stores
	// could succeed.
	BEntry entry(link.c_str(), false);
	BNode node(&entry);
	BNodeInfo info(&node);
	ASSERT_EQ(info.InitCheck(), B_OK);
	BBitmap picture(BRect(0, 0, 9, 9), B_RGBA32);
	ScaleBitmapToIcon(&info, &picture, B_LARGE_ICON, 31, 31);
	ScaleBitmapToIcon(&info, &picture, B_MINI_ICON, 15, 15);
	EXPECT_FALSE(ReadAttribute(link, kLargeIconAttribute));
	EXPECT_FALSE(ReadAttribute(fPath, kLargeIconAttribute));
}

TEST(ConvertToIcon, ReportsWhetherTheFileWasConverted)
{
	TemporaryDirectory directory;
	std::string picture = directory / "p.ppm";
	WriteSolidPpm(picture, 30, 20, { 10, 200, 10 });
	std::string text = directory / "t.txt";
	WriteText(text, "hello");
	std::string link = directory / "link.ppm";
	ASSERT_EQ(symlink(picture.c_str(), link.c_str()), 0);

	struct { std::string path; status_t expected; bool stored; } cases[] = {
		{ picture, B_OK, true },
		{ text, B_ERROR, false },
		{ directory / "missing.ppm", B_ERROR, false },
		// Loaded through the link, but the link's own icon cannot be
		// stored: still counted as converted.
		{ link, B_OK, false },
	};
	for (const auto& c : cases) {
		BEntry entry(c.path.c_str(), false);
		// A missing file in an existing folder still makes a valid entry, so the failure has to
		// come from ConvertToIcon.
		ASSERT_EQ(entry.InitCheck(), B_OK) << c.path;
		EXPECT_EQ(ConvertToIcon(&entry), c.expected) << c.path;
		EXPECT_EQ((bool)ReadIcon(c.path, 32), c.stored) << c.path;
	}
}

// The image, built for the platform's interface and run by tracker run, gives
// every shipped sample the very icons that the conversion compiled against
// the stand-in's own C++ interface gives it: the platform's calls reach the
// same kits, with the same arguments.
TEST(ConvertToIcon, TheImageGivesTheIconsTheKitsOwnInterfaceGives)
{
	TemporaryDirectory directory;
	std::string native = directory / "native";
	std::string platform = directory / "platform";
	ASSERT_EQ(mkdir(native.c_str(), 0755), 0);
	ASSERT_EQ(mkdir(platform.c_str(), 0755), 0);
	std::vector<std::string> names;
	DIR* samples = opendir(MOSSVANE_SOURCE_DIR "/samples");
	ASSERT_NE(samples, nullptr);
	while (dirent* entry = readdir(samples)) {
		if (entry->d_name[0] != '.')
			names.push_back(entry->d_name);
	}
	closedir(samples);
	ASSERT_FALSE(names.empty());

	std::vector<std::string> run = { MOSSVANE_BIN_DIR "/tracker", "run", MOSSVANE_IMAGE };
	for (const std::string& name : names) {
		std::string contents = ReadFile(MOSSVANE_SOURCE_DIR "/samples/" + name);
		ASSERT_TRUE(WriteText(native + "/" + name, contents));
		ASSERT_TRUE(WriteText(platform + "/" + name, contents));
		BEntry entry((native + "/" + name).c_str(), false);
		ConvertToIcon(&entry);
		run.push_back(platform + "/" + name);
	}
	ProgramResult result = RunProgram(run);
	EXPECT_EQ(result.status, 0) << result.err;

	int pictures = 0;
	for (const std::string& name : names) {
		for (const char* attribute : { kLargeIconAttribute, kMiniIconAttribute }) {
			std::optional<std::vector<uint8_t>> expected
				= ReadAttribute(native + "/" + name, attribute);
			EXPECT_EQ(ReadAttribute(platform + "/" + name, attribute), expected)
				<< name << " " << attribute;
			pictures += expected ? 1 : 0;
		}
	}
	// The samples are pictures but for the one text file.
	EXPECT_EQ(pictures, 2 * ((int)names.size() - 1));
}

} // namespace
