// The add-on as Tracker uses it: the built image loaded with dlopen, its
// process_refs called with a real selection of real files, the icons read
// back raw from the files' extended attributes.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kits.h"
#include "LoadedAddOn.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

constexpr uint8_t kTransparent = 0xFF;

class AddOn : public LoadedAddOn {
protected:
	void Run(BMessage* message, void* reserved = nullptr)
	{
		entry_ref folder;
		ASSERT_EQ(get_ref_for_path(fDirectory.Path().c_str(), &folder), B_OK);
		CallProcessRefs(folder, message, reserved);
	}

	void Run(const std::vector<std::string>& paths)
	{
		BMessage message = Selection(paths);
		Run(&message);
	}

};

// Checks that exactly the pixels (0, 0)-(right, bottom) of the icon are
// drawn, all in one colour, and every other pixel is transparent.
void
ExpectCovered(const std::vector<uint8_t>& icon, int size, int right, int bottom,
	const std::string& what)
{
	ASSERT_EQ(icon.size(), (size_t)size * size) << what;
	uint8_t drawn = icon[0];
	EXPECT_NE(drawn, kTransparent) << what;
	int wrong = 0;
	for (int y = 0; y < size; y++) {
		for (int x = 0; x < size; x++) {
			bool inside = x <= right && y <= bottom;
			uint8_t expected = inside ? drawn : kTransparent;
			if (icon[y * size + x] != expected && wrong++ < 3) {
				ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is "
					<< (int)icon[y * size + x] << ", expected " << (int)expected;
			}
		}
	}
	EXPECT_EQ(wrong, 0) << what;
}

struct FitCase {
	int width, height;            // picture
	int fitWidth, fitHeight;      // extent in the large icon
};

// The fit, the halving and the placement: a solid picture covers exactly
// the fitted extent from the top-left corner of each icon.
TEST_F(AddOn, PicturesCoverTheirFittedExtentInBothIcons)
{
	const FitCase cases[] = {
		{ 640, 480, 31, 23 }, { 480, 640, 23, 31 }, { 100, 100, 31, 31 },
		{ 32, 32, 31, 31 }, { 16, 8, 31, 14 }, { 8, 16, 14, 31 },
		{ 33, 32, 31, 30 },   // 961 / 32 = 30.03: the fraction is dropped
		{ 62, 60, 31, 29 }, { 300, 200, 31, 20 },
		{ 2, 1, 31, 0 }, { 1, 6, 0, 31 }, { 64, 1, 31, 0 }, { 1, 64, 0, 31 },
		{ 12, 34, 10, 31 },   // a tall picture is not centred
		{ 1, 1, 31, 31 },     // a single pixel fills both icons
	};
	std::vector<std::string> paths;
	for (const FitCase& c : cases) {
		paths.push_back(Solid(std::to_string(c.width) + "x" + std::to_string(c.height)
			+ ".ppm", c.width, c.height));
	}
	Run(paths);

	for (size_t i = 0; i < paths.size(); i++) {
		const FitCase& c = cases[i];
		std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
		std::optional<std::vector<uint8_t>> large = ReadIcon(paths[i], 32);
		std::optional<std::vector<uint8_t>> mini = ReadIcon(paths[i], 16);
		ASSERT_TRUE(large && mini) << what;
		ExpectCovered(*large, 32, c.fitWidth, c.fitHeight, what + " large");
		ExpectCovered(*mini, 16, c.fitWidth >> 1, c.fitHeight >> 1, what + " mini");
	}
}

// An axis longer than 2^16 pixels is held at the largest extent, 65535,
// so a very wide picture stays wide: 39 * 31 / 65535 = 0. (Wrapped to its
// low 16 bits, 65540 would become 4 and give a 3 x 31 column.)
TEST_F(AddOn, ExtentOfAnAxisBeyond65536PixelsIsHeldAt65535)
{
	std::string path = Solid("wide.ppm", 65541, 40);
	Run({ path });
	std::optional<std::vector<uint8_t>> large = ReadIcon(path, 32);
	std::optional<std::vector<uint8_t>> mini = ReadIcon(path, 16);
	ASSERT_TRUE(large && mini);
	ExpectCovered(*large, 32, 31, 0, "65541 x 40 large");
	ExpectCovered(*mini, 16, 15, 0, "65541 x 40 mini");
}

TEST_F(AddOn, TransparentPartsOfAPictureStayTransparent)
{
	// The shipped leaf: an opaque leaf on a transparent background.
	std::string path = fDirectory / "leaf.png";
	std::filesystem::copy_file(std::string(MOSSVANE_SOURCE_DIR) + "/samples/leaf.png", path);
	Run({ path });
	std::optional<std::vector<uint8_t>> large = ReadIcon(path, 32);
	ASSERT_TRUE(large);
	// 120 x 200 fits to 18 x 31: the corners of the drawn part are outside
	// the leaf, its middle inside.
	EXPECT_EQ((*large)[0], kTransparent);
	EXPECT_EQ((*large)[31 * 32 + 18], kTransparent);
	EXPECT_NE((*large)[16 * 32 + 9], kTransparent);
	EXPECT_EQ((*large)[16 * 32 + 25], kTransparent);   // right of the extent
}

TEST_F(AddOn, PictureFilesThemselvesAreNotChanged)
{
	std::string path = fDirectory / "gradient.ppm";
	WritePpm(path, 50, 30, [](int x, int y) {
		return Rgb { (uint8_t)(x * 5), (uint8_t)(y * 8), 128 };
	});
	std::string before = ReadFile(path);
	Run({ path });
	EXPECT_TRUE(ReadIcon(path, 32));
	EXPECT_EQ(ReadFile(path), before);
}

TEST_F(AddOn, SelectionsWithoutRefsConvertNothing)
{
	std::string path = Solid("a.ppm", 10, 10);

	BMessage empty(B_REFS_RECEIVED);
	Run(&empty);

	// A "refs" field of another type is no selection either.
	BMessage strings(B_REFS_RECEIVED);
	ASSERT_EQ(strings.AddString("refs", path.c_str()), B_OK);
	Run(&strings);

	// Tracker always passes a message; without one nothing happens.
	Run(nullptr);

	EXPECT_FALSE(ReadAttribute(path, kLargeIconAttribute));
	EXPECT_FALSE(ReadAttribute(path, kMiniIconAttribute));
}

TEST_F(AddOn, EntriesThatDoNotResolveAreSkipped)
{
	std::string first = Solid("first.ppm", 20, 10);
	std::string last = Solid("last.ppm", 10, 20);
	// A ref whose directory is gone by the time the add-on runs.
	std::string gone = fDirectory / "gone";
	ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
	entry_ref stale;
	ASSERT_EQ(get_ref_for_path((gone + "/x.ppm").c_str(), &stale), B_OK);
	ASSERT_EQ(rmdir(gone.c_str()), 0);

	BMessage message(B_REFS_RECEIVED);
	entry_ref ref;
	ASSERT_EQ(get_ref_for_path(first.c_str(), &ref), B_OK);
	message.AddRef("refs", &ref);
	message.AddRef("refs", &stale);
	ASSERT_EQ(get_ref_for_path(last.c_str(), &ref), B_OK);
	message.AddRef("refs", &ref);
	Run(&message);

	EXPECT_TRUE(ReadIcon(first, 32) && ReadIcon(first, 16));
	EXPECT_TRUE(ReadIcon(last, 32) && ReadIcon(last, 16));
}

TEST_F(AddOn, FilesThatAreNotPicturesKeepTheirIcons)
{
	std::string text = fDirectory / "notes.txt";
	WriteText(text, "not a picture\n");
	ASSERT_TRUE(WriteIcon(text, 32, 0x2A) && WriteIcon(text, 16, 0x2B));
	std::optional<std::vector<uint8_t>> largeBefore = ReadAttribute(text, kLargeIconAttribute);
	std::optional<std::vector<uint8_t>> miniBefore = ReadAttribute(text, kMiniIconAttribute);
	std::string empty = fDirectory / "empty.ppm";
	WriteText(empty, "");
	std::string after = Solid("after.ppm", 8, 8);

	Run({ text, empty, fDirectory.Path(), after });

	EXPECT_EQ(ReadAttribute(text, kLargeIconAttribute), largeBefore);
	EXPECT_EQ(ReadAttribute(text, kMiniIconAttribute), miniBefore);
	EXPECT_EQ(ReadFile(text), "not a picture\n");
	EXPECT_FALSE(ReadAttribute(empty, kLargeIconAttribute));
	EXPECT_FALSE(ReadAttribute(fDirectory.Path(), kLargeIconAttribute));
	EXPECT_TRUE(ReadIcon(after, 32) && ReadIcon(after, 16));
}

TEST_F(AddOn, ASelectedLinkIsTakenAsTheLinkItself)
{
	std::string target = Solid("target.ppm", 16, 16);
	std::string link = fDirectory / "link.ppm";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	std::string after = Solid("after.ppm", 16, 16);

	Run({ link, after });

	// The link's own icon cannot be stored (Linux keeps no user attributes
	// on links), and the target is not converted through it.
	EXPECT_FALSE(ReadAttribute(link, kLargeIconAttribute));
	EXPECT_FALSE(ReadAttribute(target, kLargeIconAttribute));
	EXPECT_FALSE(ReadAttribute(target, kMiniIconAttribute));
	// The refused store does not stop the walk.
	EXPECT_TRUE(ReadIcon(after, 32) && ReadIcon(after, 16));
}

TEST_F(AddOn, TheSameFileTwiceAndAnyFolderOrReservedPointer)
{
	std::string path = Solid("twice.ppm", 40, 20);
	BMessage message = Selection({ path, path });
	// Neither the folder ref nor the reserved pointer is read.
	CallProcessRefs(entry_ref(), &message, reinterpret_cast<void*>(0x1));
	std::optional<std::vector<uint8_t>> large = ReadIcon(path, 32);
	ASSERT_TRUE(large);
	ExpectCovered(*large, 32, 31, 15, "40 x 20");
}

TEST_F(AddOn, TwoThreadsConvertDifferentSelectionsAtOnce)
{
	std::vector<std::string> left;
	std::vector<std::string> right;
	for (int i = 0; i < 6; i++) {
		left.push_back(Solid("left" + std::to_string(i) + ".ppm", 64 + i, 48));
		right.push_back(Solid("right" + std::to_string(i) + ".ppm", 48, 64 + i));
	}
	BMessage leftSelection = Selection(left);
	BMessage rightSelection = Selection(right);
	std::thread a([&] { Run(&leftSelection); });
	std::thread b([&] { Run(&rightSelection); });
	a.join();
	b.join();
	for (int i = 0; i < 6; i++) {
		std::optional<std::vector<uint8_t>> l = ReadIcon(left[i], 32);
		std::optional<std::vector<uint8_t>> r = ReadIcon(right[i], 32);
		ASSERT_TRUE(l && r);
		ExpectCovered(*l, 32, 31, 47 * 31 / (63 + i), left[i]);
		ExpectCovered(*r, 32, 47 * 31 / (63 + i), 31, right[i]);
	}
}

// The road of one file, end to end through the Tracker stand-in.
TEST(AddOnThroughTracker, A640x480PictureGetsBothIcons)
{
	TemporaryDirectory directory;
	std::string path = directory / "photo.ppm";
	WritePpm(path, 640, 480, [](int x, int y) {
		return Rgb { (uint8_t)(x * 255 / 639), (uint8_t)(y * 255 / 479), 90 };
	});
	ProgramResult result = RunProgram({ std::string(MOSSVANE_BIN_DIR) + "/tracker",
		"run", MOSSVANE_IMAGE, path });
	EXPECT_EQ(result.status, 0) << result.err;

	std::optional<std::vector<uint8_t>> large = ReadIcon(path, 32);
	std::optional<std::vector<uint8_t>> mini = ReadIcon(path, 16);
	ASSERT_TRUE(large && mini);
	for (int y = 0; y < 32; y++) {
		for (int x = 0; x < 32; x++) {
			EXPECT_EQ((*large)[y * 32 + x] == kTransparent, y >= 24)
				<< "large (" << x << ", " << y << ")";
		}
	}
	for (int y = 0; y < 16; y++) {
		for (int x = 0; x < 16; x++) {
			EXPECT_EQ((*mini)[y * 16 + x] == kTransparent, y >= 12)
				<< "mini (" << x << ", " << y << ")";
		}
	}
	// The gradient runs from dark to light: the icon is not one flat colour.
	EXPECT_NE((*large)[0], (*large)[23 * 32 + 31]);
}

} // namespace
