// The target uninstall: after cmake --install into a scratch prefix it
// removes every file the install laid out and the folders the install
// made, and nothing else: not a folder that was there before, not a file
// somebody added.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"

namespace {

ProgramResult
Install(const std::string& prefix)
{
	return RunProgram({ MOSSVANE_CMAKE, "--install", MOSSVANE_BUILD_DIR, "--prefix", prefix });
}

ProgramResult
Uninstall()
{
	return RunProgram({ MOSSVANE_CMAKE, "--build", MOSSVANE_BUILD_DIR, "--target", "uninstall" });
}

// Everything under folder, relative to it, sorted.
std::vector<std::string>
Contents(const std::string& folder)
{
	std::vector<std::string> names;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
		names.push_back(entry.path().string().substr(folder.size() + 1));
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

TEST(Uninstall, RemovesAllTheInstallMadeUpToANewPrefix)
{
	TemporaryDirectory scratch;
	ASSERT_TRUE(scratch.IsValid());
	// Neither the prefix nor the folder it lies in are there yet.
	std::string prefix = scratch / "new/prefix";
	ProgramResult install = Install(prefix);
	ASSERT_EQ(install.status, 0) << install.out << install.err;
	ASSERT_TRUE(std::filesystem::exists(prefix + "/share/man/man1/mossvane-tracker.1"));

	ProgramResult uninstall = Uninstall();
	EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
	EXPECT_EQ(Contents(scratch.Path()), std::vector<std::string>{});
	EXPECT_FALSE(std::filesystem::exists(std::string(MOSSVANE_BUILD_DIR)
		+ "/install_manifest.txt"));

	// Nothing installed: it says so and fails.
	uninstall = Uninstall();
	EXPECT_NE(uninstall.status, 0);
	EXPECT_NE((uninstall.out + uninstall.err).find("nothing to remove"),
		std::string::npos) << uninstall.out << uninstall.err;
}

TEST(Uninstall, KeepsWhatWasThereBefore)
{
	TemporaryDirectory prefix;
	ASSERT_TRUE(prefix.IsValid());
	ASSERT_EQ(mkdir((prefix / "share").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((prefix / "share/man").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((prefix / "share/man/man1").c_str(), 0755), 0);
	ASSERT_TRUE(WriteText(prefix / "share/man/man1/other.1", ".TH OTHER 1\n"));
	ASSERT_EQ(mkdir((prefix / "bin").c_str(), 0755), 0);

	// Installed twice: the second install finds the first one's folders,
	// which are still the install's own.
	for (int i = 0; i < 2; i++) {
		ProgramResult install = Install(prefix.Path());
		ASSERT_EQ(install.status, 0) << install.out << install.err;
	}
	// A file of somebody's in a folder the install made keeps that folder.
	ASSERT_TRUE(WriteText(prefix / "lib/mossvane/notes", "mine"));

	ProgramResult uninstall = Uninstall();
	EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
	EXPECT_EQ(Contents(prefix.Path()), (std::vector<std::string>{ "bin", "lib",
		"lib/mossvane", "lib/mossvane/notes", "share", "share/man", "share/man/man1",
		"share/man/man1/other.1" }));
	EXPECT_EQ(ReadFile(prefix / "share/man/man1/other.1"), ".TH OTHER 1\n");
}
