// tracker run says, per file, what became of its icons and why: read from
// what the stand-in saw the add-on load and store, never from the order or
// the names of the files.
#include "MountNamespace.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kTracker = MOSSVANE_BIN_DIR "/tracker";

ProgramResult
RunOn(const std::string& folder, const std::vector<std::string>& files)
{
	std::vector<std::string> argv = { kTracker, "run", MOSSVANE_IMAGE };
	argv.insert(argv.end(), files.begin(), files.end());
	ProgramOptions options;
	options.directory = folder;
	return RunProgram(argv, options);
}

class RunReasons : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fDir.IsValid());
		WriteSolidPpm(fDir / "red.ppm", 40, 20, { 255, 0, 0 });
		ASSERT_TRUE(WriteText(fDir / "notes.txt", "just text"));
	}

	// Runs tracker run and tracker icons on files from the scratch folder
	// as the user nobody, and writes what each said into the file out:
	// its standard error, or with everything a line "COMMAND STATUS" and
	// its output before it. The status of RunUnprivileged: 0, 98 when out
	// cannot be written, 99 when the privileges could not be dropped.
	int RunBothAsNobody(const std::vector<std::string>& files,
		const std::string& out, bool everything)
	{
		return RunUnprivileged([&] {
			std::string said;
			for (const char* command : { "run", "icons" }) {
				std::vector<std::string> argv = { kTracker, command };
				if (strcmp(command, "run") == 0)
					argv.push_back(MOSSVANE_IMAGE);
				argv.insert(argv.end(), files.begin(), files.end());
				ProgramOptions options;
				options.directory = fDir.Path();
				ProgramResult result = RunProgram(argv, options);
				if (everything) {
					said += std::string(command) + " "
						+ std::to_string(result.status) + "\n" + result.out;
				}
				said += result.err;
			}
			FILE* file = fopen(out.c_str(), "w");
			if (file == NULL)
				return 98;
			fputs(said.c_str(), file);
			fclose(file);
			return 0;
		});
	}

	TemporaryDirectory fDir;
};

TEST_F(RunReasons, EachFileSaysWhatBecameOfItsIcons)
{
	// A header that claims far more pixels than any picture may have.
	ASSERT_TRUE(WriteText(fDir / "huge.ppm", "P6\n70000 70000\n255\n" + std::string(64, 'x')));
	ASSERT_TRUE(WriteText(fDir / "cut.ppm", "P6\n40 20\n255\n" + std::string(100, 'x')));
	ASSERT_EQ(symlink("red.ppm", (fDir / "link.ppm").c_str()), 0);

	ProgramResult result = RunOn(fDir.Path(), { "red.ppm", "notes.txt",
		"huge.ppm", "cut.ppm", "link.ppm", "red.ppm" });
	// The link's icons could not be stored: that is an error of the run.
	EXPECT_EQ(result.status, 1) << result.err;
	EXPECT_EQ(result.out,
		"red.ppm: icons changed (large added, mini added)\n"
		"notes.txt: icons unchanged: not a picture\n"
		"huge.ppm: icons unchanged: over the pixel limit: 4,900,000,000 "
			"pixels, over the limit of 67,108,864\n"
		"cut.ppm: icons unchanged: damaged or truncated\n"
		"link.ppm: icons not stored: a link cannot carry attributes\n"
		"red.ppm: icons changed (large added, mini added)\n"
		"2 of 6 files got new icons\n");

	// The same picture again stores the same icons.
	result = RunOn(fDir.Path(), { "red.ppm" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, "red.ppm: icons unchanged (the same icons again)\n");
	EXPECT_EQ(ReadFile(fDir / "notes.txt"), "just text");
}

// Standard output has every file's result; standard error has the
// failures alone, each as "tracker: FILE: reason", and they make the exit
// status 1. -q leaves the failures and the summary.
TEST_F(RunReasons, FailuresGoToStandardErrorAsWell)
{
	ASSERT_EQ(symlink("red.ppm", (fDir / "link.ppm").c_str()), 0);
	ASSERT_EQ(symlink("gone.ppm", (fDir / "nowhere.ppm").c_str()), 0);
	const std::vector<std::string> files = { "red.ppm", "notes.txt",
		"link.ppm", "nowhere.ppm" };
	const std::string failures =
		"tracker: link.ppm: icons not stored: a link cannot carry attributes\n"
		"tracker: nowhere.ppm: a link that points nowhere\n";

	ProgramResult result = RunOn(fDir.Path(), files);
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.out,
		"red.ppm: icons changed (large added, mini added)\n"
		"notes.txt: icons unchanged: not a picture\n"
		"link.ppm: icons not stored: a link cannot carry attributes\n"
		"nowhere.ppm: icons unchanged: a link that points nowhere\n"
		"1 of 4 files got new icons\n");
	EXPECT_EQ(result.err, failures);

	std::vector<std::string> quiet = { "-q" };
	quiet.insert(quiet.end(), files.begin(), files.end());
	result = RunOn(fDir.Path(), quiet);
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.out, "0 of 4 files got new icons\n");
	EXPECT_EQ(result.err, failures);

	result = RunOn(fDir.Path(), { "--quiet", "red.ppm" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out + result.err, "");
}

// A file that may not be read is a failure, in tracker run and in tracker
// icons alike, and is not taken for a file without icons. As root, whom
// permission bits do not stop, the tracker runs as another user.
TEST_F(RunReasons, AFileThatCannotBeReadIsAFailure)
{
	if (geteuid() == 0 && !UnprivilegedCanRun(MOSSVANE_BIN_DIR "/tracker"))
		GTEST_SKIP() << "the user nobody cannot reach the tracker "
			"(a folder above the build is closed to others)";
	ASSERT_EQ(chmod(fDir.Path().c_str(), 0755), 0);
	ASSERT_EQ(chmod((fDir / "notes.txt").c_str(), 0644), 0);
	WriteSolidPpm(fDir / "secret.ppm", 4, 4, { 0, 0, 255 });
	ASSERT_EQ(chmod((fDir / "secret.ppm").c_str(), 0), 0);
	std::string out = fDir / "out";
	ASSERT_TRUE(WriteText(out, ""));
	ASSERT_EQ(chmod(out.c_str(), 0666), 0);
	int status = RunBothAsNobody({ "notes.txt", "secret.ppm" }, out, true);
	ASSERT_NE(status, 99) << "the privileges could not be dropped";
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadFile(out),
		"run 1\n"
		"notes.txt: icons unchanged: not a picture\n"
		"secret.ppm: icons unchanged: cannot be read: permission denied\n"
		"0 of 2 files got new icons\n"
		"tracker: secret.ppm: cannot be read: permission denied\n"
		"icons 1\n"
		"notes.txt: no icons\n"
		"tracker: secret.ppm: cannot be read: permission denied\n");
}

// A picture over one of the limits says which, with its size and the
// limit. The headers claim the size; the file over the size limit is
// sparse.
TEST_F(RunReasons, ALimitIsNamedWithThePicturesSize)
{
	ASSERT_TRUE(WriteText(fDir / "pixels.ppm", "P6\n9000 8000\n255\n" + std::string(64, 'x')));
	ASSERT_TRUE(WriteText(fDir / "side.ppm", "P6\n20000000 1\n255\n" + std::string(64, 'x')));
	ASSERT_TRUE(WriteText(fDir / "file.ppm", "P6\n40 20\n255\n"));
	ASSERT_EQ(truncate((fDir / "file.ppm").c_str(), 300000000), 0);
	ProgramResult result = RunOn(fDir.Path(), { "pixels.ppm", "side.ppm",
		"file.ppm" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.out,
		"pixels.ppm: icons unchanged: over the pixel limit: 72,000,000 "
			"pixels, over the limit of 67,108,864\n"
		"side.ppm: icons unchanged: over the side limit: a side of "
			"20,000,000 pixels, over the limit of 16,777,216\n"
		"file.ppm: icons unchanged: over the file size limit: 300,000,000 "
			"bytes, over the limit of 268,435,456\n"
		"0 of 3 files got new icons\n");
}

// A reader's own limits are named too: an SVG document of more elements
// than the renderer is given, and one whose filters leave it too little
// room to be drawn at all.
TEST_F(RunReasons, AReadersOwnLimitIsNamed)
{
	std::string rects;
	for (int i = 0; i < 60000; i++)
		rects += "<rect/>";
	const std::string start = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
		"width=\"1024\" height=\"1024\">";
	ASSERT_TRUE(WriteText(fDir / "elements.svg", start + rects + "</svg>\n"));
	std::string blurred = start + "<filter id=\"f\"><feGaussianBlur "
		"stdDeviation=\"20\"/></filter>";
	for (int i = 0; i < 3000; i++)
		blurred += "<rect width=\"1024\" height=\"1024\" filter=\"url(#f)\"/>";
	ASSERT_TRUE(WriteText(fDir / "blurs.svg", blurred + "</svg>\n"));
	ProgramResult result = RunOn(fDir.Path(), { "elements.svg", "blurs.svg" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	EXPECT_EQ(result.out,
		"elements.svg: icons unchanged: over the element limit: 60,001 "
			"elements, over the limit of 60,000\n"
		"blurs.svg: icons unchanged: over the drawing work limit: drawn at "
			"12 pixels at most, under the least of 64\n"
		"0 of 2 files got new icons\n");
}

// A file the user may read but not write.
// An X11 pixmap, as icon editors write them, is a picture; one cut short
// or naming a colour not known is not, and says why. No file is changed.
TEST_F(RunReasons, XPMPixmapsAreReadOrSayWhyNot)
{
	const std::string rows = "\"    \",\n\" .+ \",\n\"+..+\"};\n";
	const std::string head = "/* XPM */\nstatic char * icon_xpm[] = {\n"
		"\"4 3 3 1\",\n\" \tc None\",\n\".\tc #4E1C0D\",\n";
	const std::string icon = head + "\"+\tc #A1CDA4\",\n" + rows;
	const std::string cut = icon.substr(0, icon.size() - 12);
	const std::string unknown = head + "\"+\tc blurple\",\n" + rows;
	ASSERT_TRUE(WriteText(fDir / "icon.xpm", icon));
	ASSERT_TRUE(WriteText(fDir / "cut.xpm", cut));
	ASSERT_TRUE(WriteText(fDir / "unknown.xpm", unknown));
	ASSERT_TRUE(WriteText(fDir / "mention.txt", "see the /* XPM */ icon\n"));

	ProgramResult result = RunOn(fDir.Path(), { "icon.xpm", "cut.xpm",
		"unknown.xpm", "mention.txt" });
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out,
		"icon.xpm: icons changed (large added, mini added)\n"
		"cut.xpm: icons unchanged: damaged or truncated\n"
		"unknown.xpm: icons unchanged: a variant of the format that is not "
			"read\n"
		"mention.txt: icons unchanged: not a picture\n"
		"1 of 4 files got new icons\n");
	EXPECT_EQ(ReadFile(fDir / "icon.xpm"), icon);
	EXPECT_EQ(ReadFile(fDir / "cut.xpm"), cut);
	EXPECT_EQ(ReadFile(fDir / "unknown.xpm"), unknown);
}

TEST_F(RunReasons, AFileThatCannotBeWrittenIsReported)
{
	ASSERT_EQ(chmod(fDir.Path().c_str(), 0755), 0);
	ASSERT_EQ(chmod((fDir / "red.ppm").c_str(), 0644), 0);
	std::string out = fDir / "out";
	ASSERT_TRUE(WriteText(out, ""));
	ASSERT_EQ(chmod(out.c_str(), 0666), 0);
	int status = RunUnprivileged([&] {
		ProgramResult result = RunOn(fDir.Path(), { "red.ppm" });
		FILE* file = fopen(out.c_str(), "w");
		if (file == NULL)
			return 98;
		fputs(result.out.c_str(), file);
		fclose(file);
		return result.status;
	});
	if (status == 98 || geteuid() != 0) {
		// Run as a user who owns the scratch folder: the file stays writable.
		GTEST_SKIP() << "needs root to run the tracker as another user";
	}
	if (!UnprivilegedCanRun(MOSSVANE_BIN_DIR "/tracker"))
		GTEST_SKIP() << "the user nobody cannot reach the tracker "
			"(a folder above the build is closed to others)";
	EXPECT_EQ(status, 1);
	EXPECT_EQ(ReadFile(out), "red.ppm: icons not stored: permission denied\n");
}

// A file in a folder the user may not enter is not said to be missing.
TEST_F(RunReasons, AFolderThatCannotBeEnteredIsNotAMissingFile)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the tracker as another user";
	if (!UnprivilegedCanRun(MOSSVANE_BIN_DIR "/tracker"))
		GTEST_SKIP() << "the user nobody cannot reach the tracker "
			"(a folder above the build is closed to others)";
	ASSERT_EQ(chmod(fDir.Path().c_str(), 0755), 0);
	ASSERT_EQ(mkdir((fDir / "locked").c_str(), 0700), 0);
	WriteSolidPpm(fDir / "locked/red.ppm", 4, 4, { 255, 0, 0 });
	std::string out = fDir / "out";
	ASSERT_TRUE(WriteText(out, ""));
	ASSERT_EQ(chmod(out.c_str(), 0666), 0);
	int status = RunBothAsNobody({ "locked/red.ppm" }, out, false);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadFile(out),
		"tracker: locked/red.ppm: permission denied; left out of the selection\n"
		"tracker: locked/red.ppm: cannot be read: permission denied\n");
}

// File systems that refuse the icons: one without extended attributes and
// one mounted read-only, in a mount namespace of the test's own.
TEST_F(RunReasons, FileSystemsThatRefuseIconsAreNamed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root; not tested here";
	std::string unmountable = EnterPrivateMountNamespace();
	if (!unmountable.empty())
		GTEST_SKIP() << unmountable;
	struct Case {
		const char* type;
		bool readOnly;
		const char* says;
	} cases[] = {
		{ "ramfs", false, "red.ppm: icons not stored: the file system does not "
			"support attributes\n" },
		{ "tmpfs", true, "red.ppm: icons not stored: read-only file system\n" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.type);
		std::string point = fDir / c.type;
		ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
		ASSERT_EQ(mount(c.type, point.c_str(), c.type, 0, NULL), 0) << strerror(errno);
		WriteSolidPpm(point + "/red.ppm", 40, 20, { 255, 0, 0 });
		if (c.readOnly) {
			ASSERT_EQ(mount(NULL, point.c_str(), NULL, MS_REMOUNT | MS_RDONLY, NULL), 0)
				<< strerror(errno);
		}
		ProgramResult result = RunOn(point, { "red.ppm" });
		EXPECT_EQ(result.status, 1) << result.err;
		EXPECT_EQ(result.out, c.says);
		umount2(point.c_str(), MNT_DETACH);
	}
}

} // namespace
