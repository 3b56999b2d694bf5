// The image launched on a desktop: a virtual X server of the test's
// own (Xvfb), the notice's window found, pictured and compared with the
// reference kept beside this file, then dismissed each way a user can.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PictureWriters.h"

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "ImageLaunch.h"
#include "RunProgram.h"
#include "TestFiles.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the others.
#include <X11/Xlib.h>

namespace {

const std::string kReference = std::string(MOSSVANE_SOURCE_DIR) + "/tests/launch/notice.png";
const char* const kSecondLine = "You can't start-it, use tracker Add-Ons menu.";

void
Pause(int milliseconds)
{
	struct timespec pause = { milliseconds / 1000, (milliseconds % 1000) * 1000000L };
	nanosleep(&pause, NULL);
}

// The program's full path from PATH, or "" when it is not installed.
std::string
FindProgram(const std::string& name)
{
	const char* path = getenv("PATH");
	std::istringstream folders(path != NULL ? path : "/usr/bin:/bin");
	for (std::string folder; std::getline(folders, folder, ':');) {
		std::string candidate = folder + "/" + name;
		if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return "";
}

// An X server on a display number it picks itself, for one test, with only
// the fonts compiled into the server so that text looks the same on every
// machine.
class VirtualDisplay {
public:
	explicit VirtualDisplay(const std::string& server)
	{
		int numberPipe[2];
		if (pipe(numberPipe) != 0)
			return;
		fPid = fork();
		if (fPid == 0) {
			close(numberPipe[0]);
			int null = open("/dev/null", O_RDWR);
			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			std::string fd = std::to_string(numberPipe[1]);
			execl(server.c_str(), server.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
				"800x600x24", "-nolisten", "tcp", "-fp", "built-ins",
				// no reset when the last client leaves: the next launch
				// must find the server up
				"-noreset", (char*)NULL);
			_exit(127);
		}
		close(numberPipe[1]);
		std::string number;
		char c;
		while (read(numberPipe[0], &c, 1) == 1 && c != '\n')
			number += c;
		close(numberPipe[0]);
		if (!number.empty())
			fName = ":" + number;
	}

	~VirtualDisplay()
	{
		if (fPid > 0) {
			kill(fPid, SIGTERM);
			waitpid(fPid, NULL, 0);
		}
	}

	// "" when the server did not start.
	const std::string& Name() const { return fName; }

private:
	pid_t fPid = -1;
	std::string fName;
};

struct Picture {
	int width = 0;
	int height = 0;
	std::vector<uint8_t> rgb;
};

bool
ReadPng(const std::string& path, Picture* picture)
{
	return ReadPNGFile(path, PNG_FORMAT_RGB, &picture->width, &picture->height,
		&picture->rgb);
}

// Pixels whose colour differs from the reference by more than a small
// amount in some channel.
size_t
CountDifferences(const Picture& a, const Picture& b)
{
	if (a.width != b.width || a.height != b.height)
		return (size_t)-1;
	size_t differences = 0;
	for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
		for (int channel = 0; channel < 3; channel++) {
			if (abs(a.rgb[i + channel] - b.rgb[i + channel]) > 24) {
				differences++;
				break;
			}
		}
	}
	return differences;
}

class AlertWindowTest : public testing::Test {
protected:
	void SetUp() override
	{
		std::string server = FindProgram("Xvfb");
		fXdotool = FindProgram("xdotool");
		fImport = FindProgram("import");
		if (server.empty() || fXdotool.empty() || fImport.empty()) {
			GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import "
				"(scripts/install-deps installs them)";
		}
		fDisplay = std::make_unique<VirtualDisplay>(server);
		ASSERT_FALSE(fDisplay->Name().empty()) << "Xvfb did not start";
		// The image, xdotool and import all find the server by it.
		setenv("DISPLAY", fDisplay->Name().c_str(), 1);
	}

	void TearDown() override { unsetenv("DISPLAY"); }

	// The notice's window (named after the application, as the alert has no
	// title), once it is on the screen; 0 if it never shows.
	unsigned long FindWindow(int milliseconds)
	{
		for (int waited = 0;; waited += 50) {
			ProgramResult found = RunProgram({ fXdotool, "search", "--onlyvisible", "--name",
				"^Mossvane$" });
			if (found.status == 0 && !found.out.empty())
				return std::stoul(found.out);
			if (waited >= milliseconds)
				return 0;
			Pause(50);
		}
	}

	// Takes pictures of the window until one matches the reference (the
	// window may still be drawing); the last picture taken.
	Picture Screenshot(unsigned long window, const Picture& reference)
	{
		Picture shot;
		std::string path = fDirectory / "shot.png";
		for (int attempt = 0; attempt < 50; attempt++) {
			RunProgram({ fImport, "-window", std::to_string(window), "png:" + path });
			if (ReadPng(path, &shot) && CountDifferences(shot, reference) == 0)
				break;
			Pause(100);
		}
		return shot;
	}

	void Xdotool(const std::vector<std::string>& arguments)
	{
		std::vector<std::string> argv = { fXdotool };
		argv.insert(argv.end(), arguments.begin(), arguments.end());
		ProgramResult result = RunProgram(argv);
		EXPECT_EQ(result.status, 0) << result.err;
	}

	// What a window manager sends when the user closes a window: a request,
	// which the window may answer as it likes (xdotool's windowclose would
	// destroy the window instead).
	void AskToClose(unsigned long window)
	{
		Display* display = XOpenDisplay(fDisplay->Name().c_str());
		ASSERT_NE(display, nullptr);
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
		event.xclient.data.l[1] = CurrentTime;
		XSendEvent(display, window, False, NoEventMask, &event);
		XCloseDisplay(display);
	}

	TemporaryDirectory fDirectory;
	std::unique_ptr<VirtualDisplay> fDisplay;
	std::string fXdotool;
	std::string fImport;
};

TEST_F(AlertWindowTest, ShowsTheNoticeAndIsDismissedByEnterOkOrClosing)
{
	Picture reference;
	ASSERT_TRUE(ReadPng(kReference, &reference)) << kReference;

	struct Case {
		const char* name;
		std::function<void(unsigned long window, const Picture& shot)> dismiss;
	};
	const std::vector<Case> cases = {
		{ "Enter", [&](unsigned long window, const Picture&) {
			Xdotool({ "windowfocus", "--sync", std::to_string(window) });
			Xdotool({ "key", "Return" });
		} },
		{ "a click on Ok", [&](unsigned long window, const Picture& shot) {
			// The button sits in the lower right corner, 75 by 25 pixels,
			// 12 pixels in from both edges.
			std::string x = std::to_string(shot.width - 12 - 37);
			std::string y = std::to_string(shot.height - 12 - 12);
			Xdotool({ "mousemove", "--window", std::to_string(window), x, y });
			Xdotool({ "click", "1" });
		} },
		{ "the window manager's close", [&](unsigned long window, const Picture&) {
			AskToClose(window);
		} },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(test.name);
		std::string output = fDirectory / "out";
		ImageLaunch launch({ false, output, true, {} });
		unsigned long window = FindWindow(10000);
		ASSERT_NE(window, 0u) << "no window; running: " << launch.Running() << ", output: "
			<< ReadFile(output);
		Picture shot = Screenshot(window, reference);
		size_t differences = CountDifferences(shot, reference);
		EXPECT_LE(differences, (size_t)(reference.width * reference.height / 200))
			<< "the window is " << shot.width << " x " << shot.height << ", the reference "
			<< reference.width << " x " << reference.height;

		Pause(200);
		EXPECT_TRUE(launch.Running()) << "returned before it was dismissed";
		test.dismiss(window, shot);
		EXPECT_EQ(launch.Wait(10000), 0);
		EXPECT_EQ(ReadFile(output), "") << "the window is the notice; nothing on the output";
		EXPECT_EQ(FindWindow(0), 0u) << "the window is gone";
	}
}

// On a terminal too the notice is a window, as on the platform: the
// terminal's Enter does not answer it; the window's does.
TEST_F(AlertWindowTest, IsAWindowEvenOnATerminal)
{
	ImageLaunch launch;
	unsigned long window = FindWindow(10000);
	ASSERT_NE(window, 0u) << "no window";
	launch.Type("\n");
	Pause(300);
	EXPECT_TRUE(launch.Running()) << "answered from the terminal";
	Xdotool({ "windowfocus", "--sync", std::to_string(window) });
	Xdotool({ "key", "KP_Enter" });
	EXPECT_EQ(launch.Wait(10000), 0);
}

// A display that goes away (the server ends, the session is closed) ends
// the wait: Xlib would otherwise end the process with status 1.
TEST_F(AlertWindowTest, ReturnsWhenTheDisplayGoesAway)
{
	ImageLaunch launch({ false, "", true, {} });
	ASSERT_NE(FindWindow(10000), 0u) << "no window";
	fDisplay.reset();
	EXPECT_EQ(launch.Wait(10000), 0);
}

// libbe loads Xlib only when a window is wanted: a program that never shows
// one, and every machine without X, runs without it.
TEST(AlertWindowFallback, LibbeNeedsNoXLibrary)
{
	ElfImage libbe(std::string(MOSSVANE_LIB_DIR) + "/libbe.so");
	ASSERT_EQ(libbe.Error(), "");
	std::vector<std::string> needed;
	for (const ElfImage::Dynamic& entry : libbe.DynamicEntries()) {
		if (entry.tag == DT_NEEDED)
			needed.push_back(entry.text);
	}
	ASSERT_FALSE(needed.empty());
	for (const std::string& library : needed)
		EXPECT_NE(library.compare(0, 4, "libX"), 0) << library;
}

// A display that cannot be reached: the terminal's rules, and with no
// terminal the notice returns at once.
TEST(AlertWindowFallback, UnreachableDisplayGivesTheTerminalNotice)
{
	for (const char* display : { ":99999", "/nonexistent/socket:0", "no display" }) {
		SCOPED_TRACE(display);
		setenv("DISPLAY", display, 1);
		ProgramResult result = RunProgram(LaunchCommand());
		unsetenv("DISPLAY");
		EXPECT_EQ(result.status, 0) << result.err;
		EXPECT_NE(result.out.find(kSecondLine), std::string::npos) << result.out;
		EXPECT_EQ(result.out.find("Press Enter"), std::string::npos)
			<< "nobody can answer it, so it does not ask";
	}
}

} // namespace
