// Files whose inode numbers need 64 bits, as on XFS with inode64, NFS, CIFS
// or an overlay with xino=on: every stat() of the project must see them.
// The test makes such a file system itself: an overlay (xino=on) whose lower
// layer is a tmpfs of its own, so that the lower files' inode numbers carry
// the layer in their high bits. The mounts live in a mount namespace of the
// test process alone, so they vanish with it, however it ends. Mounting
// needs root (CI runs the tests as root); otherwise the cases are skipped.
#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Kits.h"
#include "MountNamespace.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

class Inode64Folder : public testing::Test {
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "mounting the overlay needs root; not tested here";
		// Nothing mounted here may reach the parent's namespace.
		std::string unmountable = EnterPrivateMountNamespace();
		if (!unmountable.empty())
			GTEST_SKIP() << unmountable << "; not tested here";
		ASSERT_TRUE(fRoot.IsValid());
		fLower = fRoot / "lower";
		std::string rw = fRoot / "rw";
		fMerged = fRoot / "merged";
		for (const std::string& folder : { fLower, rw, fMerged })
			ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
		ASSERT_EQ(Mount("tmpfs", fLower, "tmpfs", NULL), 0) << strerror(errno);
		ASSERT_EQ(Mount("tmpfs", rw, "tmpfs", NULL), 0) << strerror(errno);
		ASSERT_EQ(mkdir((rw + "/upper").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((rw + "/work").c_str(), 0755), 0);
		fLayers = "lowerdir=" + fLower + ",upperdir=" + rw + "/upper,workdir="
			+ rw + "/work,xino=on";
		ASSERT_EQ(mkdir((fLower + "/pictures").c_str(), 0755), 0);
	}

	void TearDown() override
	{
		// Unmounted before the scratch folder is removed; a test that dies
		// leaves only empty folders, its namespace takes the mounts along.
		for (const std::string& point : fMounted)
			umount2(point.c_str(), MNT_DETACH);
	}

	// Mounts the overlay over what the lower layer holds by now, and checks
	// that a file of it has an inode number above 32 bits.
	void MountOverlay(const std::string& probe)
	{
		ASSERT_EQ(Mount("overlay", fMerged, "overlay", fLayers.c_str()), 0)
			<< "overlay with xino=on: " << strerror(errno);
		struct stat info;
		ASSERT_EQ(stat((fMerged + "/" + probe).c_str(), &info), 0) << strerror(errno);
		ASSERT_GT((uint64_t)info.st_ino, (uint64_t)UINT32_MAX)
			<< "the overlay gave " << probe << " a 32-bit inode number";
	}

	int Mount(const char* source, const std::string& target, const char* type,
		const char* options)
	{
		int result = mount(source, target.c_str(), type, 0, options);
		if (result == 0)
			fMounted.insert(fMounted.begin(), target);
		return result;
	}

	TemporaryDirectory fRoot;
	std::string fLower;
	std::string fMerged;
	std::string fLayers;
	std::vector<std::string> fMounted;
};

} // namespace

TEST_F(Inode64Folder, PicturesThereGetTheirIcons)
{
	WriteSolidPpm(fLower + "/pictures/red.ppm", 40, 20, { 255, 0, 0 });
	WriteSolidPpm(fLower + "/pictures/blue.ppm", 12, 30, { 0, 0, 255 });
	ASSERT_TRUE(WriteText(fLower + "/pictures/notes.txt", "just text"));
	MountOverlay("pictures/red.ppm");
	std::string pictures = fMerged + "/pictures";

	std::unique_ptr<BBitmap> picture(
		BTranslationUtils::GetBitmapFile((pictures + "/blue.ppm").c_str()));
	ASSERT_NE(picture, nullptr);
	EXPECT_EQ(picture->Bounds().IntegerWidth() + 1, 12);

	ProgramOptions options;
	options.directory = pictures;
	ProgramResult result = RunProgram({ MOSSVANE_BIN_DIR "/tracker", "run",
		MOSSVANE_IMAGE, "red.ppm", "notes.txt" }, options);
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "red.ppm: icons changed (large added, mini added)\n"
		"notes.txt: icons unchanged: not a picture\n1 of 2 files got new icons\n");
	EXPECT_TRUE(ReadIcon(pictures + "/red.ppm", 32));
	EXPECT_TRUE(ReadIcon(pictures + "/red.ppm", 16));
	EXPECT_EQ(ReadFile(pictures + "/notes.txt"), "just text");

	result = RunProgram({ MOSSVANE_BIN_DIR "/tracker", "icons", "red.ppm" }, options);
	EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(Inode64Folder, ResourceToolsWorkThere)
{
	ASSERT_TRUE(WriteText(fLower + "/Mossvane.elf", ReadFile(MOSSVANE_IMAGE_ELF)));
	ASSERT_TRUE(WriteText(fLower + "/Mossvane.resdef",
		ReadFile(MOSSVANE_SOURCE_DIR "/resources/Mossvane.resdef")));
	ASSERT_TRUE(WriteText(fLower + "/Mossvane", ReadFile(MOSSVANE_IMAGE)));
	MountOverlay("Mossvane.elf");

	ProgramOptions options;
	options.directory = fMerged;
	ProgramResult built = RunProgram({ MOSSVANE_BIN_DIR "/rc", "-o", "Rebuilt",
		"Mossvane.resdef", "Mossvane.elf" }, options);
	ASSERT_EQ(built.status, 0) << built.err;

	ProgramResult original = RunProgram({ MOSSVANE_BIN_DIR "/listres", "Mossvane" }, options);
	ProgramResult rebuilt = RunProgram({ MOSSVANE_BIN_DIR "/listres", "Rebuilt" }, options);
	ASSERT_EQ(original.status, 0) << original.err;
	ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
	EXPECT_EQ(rebuilt.out.substr(rebuilt.out.find(':')),
		original.out.substr(original.out.find(':')));
	EXPECT_EQ(ReadFile(fMerged + "/Rebuilt"), ReadFile(MOSSVANE_IMAGE));
}
