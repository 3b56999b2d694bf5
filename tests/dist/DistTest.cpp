// The release archive: made by the target dist, it holds exactly the image
// and its read-me, unpacks to the built image with its executable mode, says
// where it goes on BeOS R5 and on Haiku, and comes out the same bytes from
// the same image however that file's times have changed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"

namespace {

const char kImageEntry[] = "add-ons/Tracker/Mossvane";
const char kReadMeEntry[] = "Mossvane-ReadMe.txt";

class DistArchive : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fScratch.IsValid());
		MakeArchive();
	}

	void MakeArchive()
	{
		ProgramResult build = RunProgram({ MOSSVANE_CMAKE, "--build",
			MOSSVANE_BUILD_DIR, "--target", "dist" });
		ASSERT_EQ(build.status, 0) << build.out << build.err;
	}

	// Unpacks the archive into the scratch folder, as a user's unzip would.
	void Extract()
	{
		ProgramOptions options;
		options.directory = fScratch.Path();
		ProgramResult extract = RunProgram({ MOSSVANE_CMAKE, "-E", "tar", "xf",
			MOSSVANE_DIST_ARCHIVE }, options);
		ASSERT_EQ(extract.status, 0) << extract.err;
	}

	TemporaryDirectory fScratch;
};

std::vector<std::string>
Lines(const std::string& text)
{
	std::vector<std::string> lines;
	std::istringstream stream(text);
	for (std::string line; std::getline(stream, line);)
		lines.push_back(line);
	return lines;
}

} // namespace

TEST_F(DistArchive, HoldsTheImageAndItsReadMeOnly)
{
	ProgramResult list = RunProgram({ MOSSVANE_CMAKE, "-E", "tar", "tf",
		MOSSVANE_DIST_ARCHIVE });
	ASSERT_EQ(list.status, 0) << list.err;
	EXPECT_EQ(Lines(list.out), (std::vector<std::string>{ kReadMeEntry, kImageEntry }));

	// Nothing else comes out of it either: only the folders on the image's
	// path are made.
	ASSERT_NO_FATAL_FAILURE(Extract());
	std::vector<std::string> found;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(fScratch.Path()))
		found.push_back(entry.path().string().substr(fScratch.Path().size() + 1));
	std::sort(found.begin(), found.end());
	EXPECT_EQ(found, (std::vector<std::string>{ kReadMeEntry, "add-ons",
		"add-ons/Tracker", kImageEntry }));
}

TEST_F(DistArchive, UnpacksToTheBuiltImageWithItsModes)
{
	ASSERT_NO_FATAL_FAILURE(Extract());
	std::string image = fScratch / kImageEntry;
	std::string built = ReadFile(MOSSVANE_IMAGE);
	ASSERT_FALSE(built.empty());
	EXPECT_TRUE(ReadFile(image) == built) << "the archived image is not the built one";

	struct stat info;
	ASSERT_EQ(stat(image.c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
	EXPECT_EQ(info.st_mode & 0777, 0755u);
	ASSERT_EQ(stat((fScratch / kReadMeEntry).c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DistArchive, ReadMeSaysWhereToUnzipOnEachSystem)
{
	ASSERT_NO_FATAL_FAILURE(Extract());
	std::string text = ReadFile(fScratch / kReadMeEntry);
	EXPECT_NE(text.find(std::string("Mossvane ") + MOSSVANE_VERSION), std::string::npos)
		<< text;
	EXPECT_NE(text.find("Add-Ons"), std::string::npos) << text;

	// Each system's line names its own folder: BeOS R5 the config folder
	// itself, Haiku the one for packages not managed by its package kit.
	bool beos = false;
	bool haiku = false;
	for (const std::string& line : Lines(text)) {
		if (line.find("BeOS R5") != std::string::npos) {
			beos = beos || (line.find("/boot/home/config") != std::string::npos
				&& line.find("non-packaged") == std::string::npos);
		}
		if (line.find("Haiku") != std::string::npos)
			haiku = haiku || line.find("/boot/home/config/non-packaged") != std::string::npos;
	}
	EXPECT_TRUE(beos) << text;
	EXPECT_TRUE(haiku) << text;
}

TEST_F(DistArchive, SameImageGivesTheSameBytes)
{
	std::string first = ReadFile(MOSSVANE_DIST_ARCHIVE);
	ASSERT_FALSE(first.empty());

	// The image's times change (its change time with them), and the archive
	// is left older than it, so that dist makes it again.
	ASSERT_EQ(utimensat(AT_FDCWD, MOSSVANE_IMAGE, NULL, 0), 0);
	struct timespec old[2] = { { 0, UTIME_OMIT }, { 1000000000, 0 } };
	ASSERT_EQ(utimensat(AT_FDCWD, MOSSVANE_DIST_ARCHIVE, old, 0), 0);
	ASSERT_NO_FATAL_FAILURE(MakeArchive());

	struct stat info;
	ASSERT_EQ(stat(MOSSVANE_DIST_ARCHIVE, &info), 0);
	EXPECT_NE(info.st_mtime, 1000000000) << "dist did not make the archive again";
	EXPECT_TRUE(ReadFile(MOSSVANE_DIST_ARCHIVE) == first) << "the archive's bytes changed";
}
