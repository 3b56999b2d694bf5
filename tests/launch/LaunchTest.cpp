// The image launched as an application, as a user or a script would,
// through the stand-in's loader: with and without arguments, with no
// terminal, with its input closed, with its output gone, on a terminal that
// must dismiss the notice, and with files named on its command line, which
// it must leave alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfLayout.h"
#include "ImageLaunch.h"
#include "Kits.h"
#include "ResourceBlock.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

const char* const kImage = MOSSVANE_IMAGE;
const char* const kLaunch = MOSSVANE_BIN_DIR "/launch";
const char* const kFirstLine = "This is a Tracker Add-On.";
const char* const kSecondLine = "You can't start-it, use tracker Add-Ons menu.";

// These launches are the terminal's and the script's: a desktop the tests
// run on must not take the notice into a window.
class NoDisplay : public testing::Environment {
public:
	void SetUp() override { unsetenv("DISPLAY"); }
};

testing::Environment* const kNoDisplay = testing::AddGlobalTestEnvironment(new NoDisplay);

// The lines inside the notice's frame, without the frame, the alert's mark
// and the padding; the button row last.
std::vector<std::string>
NoticeLines(const std::string& out)
{
	std::vector<std::string> lines;
	std::istringstream in(out);
	for (std::string line; std::getline(in, line);) {
		if (line.size() < 2 || line.front() != '|' || line.back() != '|')
			continue;
		std::string inner = line.substr(1, line.size() - 2);
		if (inner.compare(0, 5, "  (i)") == 0)
			inner.erase(0, 5);
		size_t first = inner.find_first_not_of(' ');
		if (first == std::string::npos)
			continue;
		lines.push_back(inner.substr(first, inner.find_last_not_of(' ') - first + 1));
	}
	return lines;
}

void
ExpectNotice(const std::string& out)
{
	std::vector<std::string> lines = NoticeLines(out);
	ASSERT_EQ(lines.size(), 3u) << out;
	EXPECT_EQ(lines[0], kFirstLine);
	EXPECT_EQ(lines[1], kSecondLine);
	EXPECT_EQ(lines[2], "[   Ok   ]") << "one button, Ok";
	EXPECT_EQ(out.front(), '+') << "a framed box";
	EXPECT_EQ(out.substr(out.size() - 2), "+\n");
}

// The image's arguments pass through the loader, options and "--" among
// them.
TEST(Launch, ShowsTheNoticeWhateverTheArguments)
{
	const std::vector<std::vector<std::string>> commandLines = {
		{},
		{ "--help" },
		{ "-v", "--version", "-" },
		{ "some file", "", "x y z", "--" },
		{ std::string(5000, 'a') },
	};
	for (const std::vector<std::string>& arguments : commandLines) {
		SCOPED_TRACE(testing::PrintToString(arguments));
		ProgramResult result = RunProgram(LaunchCommand(arguments));
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.err, "");
		ExpectNotice(result.out);
	}
}

TEST(Launch, ReturnsAtOnceWithNoTerminalOrNoInput)
{
	// RunProgram gives no controlling terminal; input is /dev/null or closed.
	for (bool closeInput : { false, true }) {
		SCOPED_TRACE(closeInput ? "input closed" : "input /dev/null");
		ProgramOptions options;
		options.closeInput = closeInput;
		ProgramResult result = RunProgram(LaunchCommand(), options);
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.err, "");
		ExpectNotice(result.out);
	}
}

// Output nobody reads (closed, or a pipe whose reader is gone) must not
// turn the launch into a failure.
TEST(Launch, ExitsWithZeroWhenItsOutputIsGone)
{
	for (bool brokenPipe : { false, true }) {
		SCOPED_TRACE(brokenPipe ? "broken pipe" : "output closed");
		int pipeEnds[2];
		ASSERT_EQ(pipe(pipeEnds), 0);
		close(pipeEnds[0]);  // nobody will ever read
		pid_t pid = fork();
		if (pid == 0) {
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
			if (brokenPipe)
				dup2(pipeEnds[1], 1);
			else
				close(1);
			close(pipeEnds[1]);
			setsid();
			execl(kLaunch, kLaunch, kImage, (char*)NULL);
			_exit(127);
		}
		close(pipeEnds[1]);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
		EXPECT_EQ(WEXITSTATUS(status), 0);
	}
}

TEST(Launch, OnATerminalWaitsForEnterOrTheEndOfInput)
{
	// (what is typed, as the terminal's line discipline passes it)
	for (const char* keys : { "\n", "\x04", "whatever\n" }) {
		SCOPED_TRACE(testing::PrintToString(std::string(keys)));
		ImageLaunch launch({ true, "", false, { "picture.png" } });
		ASSERT_TRUE(launch.Started());
		ASSERT_TRUE(launch.ReadUntil(kSecondLine, 10000)) << launch.Output();
		// After the box, it says how to dismiss it.
		ASSERT_TRUE(launch.ReadUntil("+\r\nPress Enter to close.", 10000)) << launch.Output();
		// The notice is up and stays up until somebody answers it.
		struct timespec pause = { 0, 200 * 1000 * 1000 };
		nanosleep(&pause, NULL);
		EXPECT_TRUE(launch.Running()) << "returned without being dismissed";
		launch.Type(keys);
		EXPECT_EQ(launch.Wait(10000), 0);
		std::string out = launch.Output();
		for (size_t at; (at = out.find('\r')) != std::string::npos;)
			out.erase(at, 1);
		std::vector<std::string> lines = NoticeLines(out);
		ASSERT_GE(lines.size(), 2u) << out;
		EXPECT_EQ(lines[0], kFirstLine);
		EXPECT_EQ(lines[1], kSecondLine);
	}
}

// Nobody can both see the notice and answer it: it returns at once.
TEST(Launch, WaitsOnlyWhenInputAndOutputAreBothTerminals)
{
	TemporaryDirectory directory;
	std::string output = directory / "out";
	for (bool outputToFile : { true, false }) {
		SCOPED_TRACE(outputToFile ? "output to a file" : "input not a terminal");
		ImageLaunch launch({ true, outputToFile ? output : "", !outputToFile, {} });
		ASSERT_TRUE(launch.Started());
		EXPECT_EQ(launch.Wait(10000), 0) << "waited for an answer";
		launch.ReadUntil("the end of the output", 1000);
		std::string out = outputToFile ? ReadFile(output) : launch.Output();
		for (size_t at; (at = out.find('\r')) != std::string::npos;)
			out.erase(at, 1);
		ExpectNotice(out);
		EXPECT_EQ(out.find("Press Enter"), std::string::npos);
	}
}

// A launch with the recorder preloaded, writing to record; with noMemory,
// C++ allocations fail while the alert is shown.
ProgramResult
RunRecorded(const std::string& record, const std::vector<std::string>& argv, bool noMemory)
{
	std::string preload = MOSSVANE_LAUNCH_RECORDER;
	if (const char* earlier = getenv("LD_PRELOAD"))
		preload = std::string(earlier) + ":" + preload;
	// The recorder reads these from the environment it inherits.
	setenv("MOSSVANE_LAUNCH_RECORD", record.c_str(), 1);
	setenv("LD_PRELOAD", preload.c_str(), 1);
	if (noMemory)
		setenv("MOSSVANE_LAUNCH_NO_MEMORY", "1", 1);
	ProgramResult result = RunProgram(argv);
	unsetenv("MOSSVANE_LAUNCH_NO_MEMORY");
	unsetenv("MOSSVANE_LAUNCH_RECORD");
	if (preload == MOSSVANE_LAUNCH_RECORDER)
		unsetenv("LD_PRELOAD");
	else
		setenv("LD_PRELOAD", preload.substr(0, preload.rfind(':')).c_str(), 1);
	return result;
}

// What the image was started with and what main hands the kits, recorded
// by a library preloaded into the launch: the start-up glue kept the
// arguments the loader gave (the image as named, then its own) and the
// main thread; the application object's signature is the image's own
// signature resource; the alert is the notice, shown once; the application
// is destroyed as an object on the stack.
TEST(Launch, UsesTheSignatureResourceAndTheNoticeValues)
{
	std::vector<uint8_t> image;
	{
		std::string contents = ReadFile(kImage);
		image.assign(contents.begin(), contents.end());
	}
	ElfLayout layout;
	std::string error;
	ASSERT_TRUE(ReadElfLayout(image.data(), image.size(), &layout, &error)) << error;
	std::vector<Resource> resources;
	ASSERT_LT(layout.resourceOffset, image.size());
	ASSERT_TRUE(ParseResourceBlock(image.data() + layout.resourceOffset,
		image.size() - layout.resourceOffset, &resources, NULL, &error)) << error;
	std::string signature;
	for (const Resource& resource : resources) {
		if (resource.type == B_MIME_STRING_TYPE && resource.id == 1) {
			ASSERT_FALSE(resource.data.empty());
			ASSERT_EQ(resource.data.back(), 0);
			signature.assign(resource.data.begin(), resource.data.end() - 1);
		}
	}
	ASSERT_EQ(signature, "application/x-vnd.Tellork-Tracker-Addons-Mossvane");

	TemporaryDirectory directory;
	std::string record = directory / "record";
	ProgramResult result = RunRecorded(record, LaunchCommand({ "a", "b" }), false);

	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(ReadFile(record),
		"argv_save \"" + std::string(kImage) + "\" \"a\" \"b\", on the main thread\n"
		"BApplication \"" + signature + "\"\n"
		"BAlert \"\" \"This is a Tracker Add-On.\\nYou can't start-it, use tracker"
		" Add-Ons menu.\" \"Ok\" NULL NULL 0 1\n"
		"Go 0\n"
		"~BApplication 2\n");
}

// With memory gone, the alert still returns (nothing thrown into the image,
// which has no way to catch it) and shows its bare text.
TEST(Launch, OutOfMemoryShowsTheTextAndReturns)
{
	TemporaryDirectory directory;
	std::string record = directory / "record";
	ProgramResult result = RunRecorded(record, LaunchCommand(), true);
	std::string recorded = ReadFile(record);
	if (recorded.find("allocations refused") == std::string::npos
		&& recorded.find("Go 0\n") != std::string::npos) {
		// The sanitizer's runtime, loaded first, keeps its own allocator.
		GTEST_SKIP() << "allocations cannot be refused in this build";
	}
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, std::string(kFirstLine) + "\n" + kSecondLine + "\n");
	EXPECT_NE(recorded.find("Go 0 with allocations refused\n~BApplication 2\n"),
		std::string::npos) << recorded;
}

// Files named on the command line are not converted: their icons, their
// contents and their other attributes stay as they were.
TEST(Launch, LeavesFilesNamedOnTheCommandLineAlone)
{
	TemporaryDirectory directory;
	ASSERT_FALSE(directory.Path().empty());
	std::string picture = directory / "picture.ppm";
	std::string iconed = directory / "iconed.ppm";
	WriteSolidPpm(picture, 40, 30, { 200, 30, 30 });
	WriteSolidPpm(iconed, 8, 8, { 30, 200, 30 });
	ASSERT_TRUE(WriteIcon(iconed, 32, 0x2A));
	ASSERT_TRUE(WriteIcon(iconed, 16, 0x35));

	struct Snapshot {
		std::string contents;
		std::optional<std::vector<uint8_t>> large, mini;
		struct timespec modified;
	};
	auto snapshot = [](const std::string& path) {
		struct stat info;
		stat(path.c_str(), &info);
		return Snapshot { ReadFile(path), ReadAttribute(path, kLargeIconAttribute),
			ReadAttribute(path, kMiniIconAttribute), info.st_mtim };
	};
	Snapshot pictureBefore = snapshot(picture);
	Snapshot iconedBefore = snapshot(iconed);

	ProgramOptions options;
	options.directory = directory.Path();
	ProgramResult byPath = RunProgram(LaunchCommand({ picture, iconed }), options);
	ProgramResult byName = RunProgram(LaunchCommand({ "picture.ppm", "iconed.ppm" }), options);
	for (const ProgramResult* result : { &byPath, &byName }) {
		EXPECT_EQ(result->status, 0) << result->err;
		ExpectNotice(result->out);
	}

	for (auto [path, before] : { std::pair(picture, pictureBefore), { iconed, iconedBefore } }) {
		SCOPED_TRACE(path);
		Snapshot after = snapshot(path);
		EXPECT_EQ(after.contents, before.contents);
		EXPECT_EQ(after.large, before.large);
		EXPECT_EQ(after.mini, before.mini);
		EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
		EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
	}
	EXPECT_FALSE(ReadIcon(picture, 32).has_value());
	EXPECT_FALSE(ReadIcon(picture, 16).has_value());
	EXPECT_EQ(ReadIcon(iconed, 32), std::vector<uint8_t>(1024, 0x2A));
}

} // namespace
