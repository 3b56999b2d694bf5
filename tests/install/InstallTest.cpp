// cmake --install into a scratch prefix: the layout under lib/mossvane/, the
// RUNPATHs that tie it together, and the installed programs loading the
// installed image on the installed libraries, not on the build tree's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ElfImage.h"
#include "FormatWriters.h"
#include "InstalledPrefix.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

class Installed : public InstalledPrefix {
protected:
	void SetUp() override
	{
		InstalledPrefix::SetUp();
		if (HasFatalFailure())
			return;
		fHome = fPrefix / "lib/mossvane";
	}

	// Runs an installed program with the dynamic loader saying which
	// libraries it starts, and checks that each of the three platform
	// libraries comes from the installed lib/ folder.
	ProgramResult RunInstalled(std::vector<std::string> argv,
		const std::string& directory)
	{
		argv.insert(argv.begin(), { "/usr/bin/env", "LD_DEBUG=libs" });
		ProgramOptions options;
		options.directory = directory;
		ProgramResult result = RunProgram(argv, options);
		std::vector<std::string> started;
		const std::string kInit = "calling init: ";
		for (size_t at = result.err.find(kInit); at != std::string::npos;
				at = result.err.find(kInit, at + 1)) {
			size_t start = at + kInit.size();
			std::string path = result.err.substr(start, result.err.find('\n', start) - start);
			started.push_back(std::filesystem::weakly_canonical(path).string());
		}
		for (const char* library : { "libbe.so", "libroot.so", "libtranslation.so" }) {
			EXPECT_NE(std::find(started.begin(), started.end(), fHome + "/lib/" + library),
				started.end()) << library << " not from the prefix:\n" << result.err;
		}
		for (const std::string& path : started) {
			EXPECT_NE(path.rfind(MOSSVANE_LIB_DIR, 0), 0u)
				<< path << ": a library of the build tree was loaded";
		}
		return result;
	}

	TemporaryDirectory fWork;
	std::string fHome;
};

std::string
RunPath(const std::string& path)
{
	ElfImage elf(path);
	EXPECT_EQ(elf.Error(), "") << path;
	for (const ElfImage::Dynamic& entry : elf.DynamicEntries()) {
		if (entry.tag == DT_RUNPATH || entry.tag == DT_RPATH)
			return entry.text;
	}
	return "";
}

} // namespace

TEST_F(Installed, LaysOutItsOwnFolderWithRelativeRunPaths)
{
	struct Part {
		const char* path;
		const char* runPath;
		bool program;
	};
	const Part kParts[] = {
		// The image has none: whatever loads it has its libraries loaded.
		{ "Mossvane", "", true },
		{ "lib/libbe.so", "$ORIGIN", false },
		{ "lib/libroot.so", "$ORIGIN", false },
		{ "lib/libtranslation.so", "$ORIGIN", false },
		{ "lib/svgrender", "", true },
		{ "bin/tracker", "$ORIGIN/../lib", true },
		{ "bin/launch", "$ORIGIN/../lib", true },
		{ "bin/rc", "$ORIGIN/../lib", true },
		{ "bin/listres", "$ORIGIN/../lib", true },
	};
	for (const Part& part : kParts) {
		SCOPED_TRACE(part.path);
		std::string path = fHome + "/" + part.path;
		struct stat info;
		ASSERT_EQ(stat(path.c_str(), &info), 0);
		EXPECT_TRUE(S_ISREG(info.st_mode));
		if (part.program) {
			EXPECT_NE(info.st_mode & S_IXUSR, 0u);
		}
		EXPECT_EQ(RunPath(path), part.runPath);
	}

	// Nothing outside lib/mossvane/ but the licence, the manual pages and
	// the completion, each under a name of its own: no command in PREFIX/bin
	// or page can shadow a system one (Debian has an rc shell).
	std::vector<std::string> top;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(fPrefix.Path())) {
		std::string relative = entry.path().string().substr(fPrefix.Path().size() + 1);
		if (relative.rfind("lib/mossvane/", 0) != 0)
			top.push_back(relative);
	}
	std::sort(top.begin(), top.end());
	EXPECT_EQ(top, (std::vector<std::string>{ "lib", "lib/mossvane", "share",
		"share/bash-completion", "share/bash-completion/completions",
		"share/bash-completion/completions/mossvane-tracker", "share/doc",
		"share/doc/mossvane", "share/doc/mossvane/LICENSE", "share/man",
		"share/man/man1", "share/man/man1/mossvane-launch.1",
		"share/man/man1/mossvane-listres.1", "share/man/man1/mossvane-rc.1",
		"share/man/man1/mossvane-tracker.1" }));
	EXPECT_EQ(ReadFile(fPrefix / "share/doc/mossvane/LICENSE"),
		ReadFile(std::string(MOSSVANE_SOURCE_DIR) + "/LICENSE"));
}

TEST_F(Installed, TrackerRunsTheInstalledImageOnAPicture)
{
	WriteSolidPpm(fWork / "red.ppm", 40, 20, { 255, 0, 0 });
	ASSERT_TRUE(WriteText(fWork / "notes.txt", "just text"));
	ProgramResult result = RunInstalled({ fHome + "/bin/tracker", "run",
		fHome + "/Mossvane", "red.ppm", "notes.txt" }, fWork.Path());
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "red.ppm: icons changed (large added, mini added)\n"
		"notes.txt: icons unchanged: not a picture\n1 of 2 files got new icons\n");
	EXPECT_TRUE(ReadIcon(fWork / "red.ppm", 32));
	EXPECT_TRUE(ReadIcon(fWork / "red.ppm", 16));
	EXPECT_FALSE(ReadIcon(fWork / "notes.txt", 32));
}

// The decoders libtranslation.so opens on first use are found by soname
// from the installed library as well: in the system's folders, never in the
// build tree (which RunInstalled checks).
TEST_F(Installed, TrackerOpensTheDecodersOfTheFormatsItMeets)
{
	image picture = BlockPicture(3, 2, 8);
	WriteFile(fWork / "picture.heic", WriteHEIF(picture, "hevc", 1));
	WriteFile(fWork / "picture.jxl", WriteJPEGXL(picture, true, false, 1,
		false));
	WriteFile(fWork / "picture.tif", WriteTIFF(picture, false, 1));
	ProgramResult result = RunInstalled({ fHome + "/bin/tracker", "run",
		fHome + "/Mossvane", "picture.heic", "picture.jxl", "picture.tif" },
		fWork.Path());
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "picture.heic: icons changed (large added, mini added)\n"
		"picture.jxl: icons changed (large added, mini added)\n"
		"picture.tif: icons changed (large added, mini added)\n"
		"3 of 3 files got new icons\n");
}

TEST_F(Installed, LaunchStartsTheInstalledImage)
{
	ProgramResult result = RunInstalled({ fHome + "/bin/launch", fHome + "/Mossvane" },
		fWork.Path());
	EXPECT_EQ(result.status, 0);
	EXPECT_NE(result.out.find("This is a Tracker Add-On."), std::string::npos)
		<< result.out;
}

TEST_F(Installed, ResourceToolsReadTheInstalledImage)
{
	ProgramResult result = RunProgram({ fHome + "/bin/listres", fHome + "/Mossvane" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find("checksum"), std::string::npos) << result.out;

	result = RunProgram({ fHome + "/bin/rc", "--help" });
	EXPECT_EQ(result.status, 0) << result.err;
}
