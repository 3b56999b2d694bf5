// The tracker command, run as a program on real files.
#include "Kits.h"

#include "SystemPalette.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <png.h>

#include "PictureWriters.h"
#include <pty.h>
#include <sys/resource.h>

namespace {

const std::string kTracker = MOSSVANE_BIN_DIR "/tracker";

struct Outcome {
	int status;     // exit status, or 100 + signal
	std::string out;
	std::string err;
	long peakKiB;   // the largest resident set of the run
};

// In a forked child: runs the tracker with args, given a minute at most;
// never returns (97: it could not be started).
[[noreturn]] void
ExecTracker(const std::vector<std::string>& args)
{
	std::vector<char*> argv;
	argv.push_back(const_cast<char*>(kTracker.c_str()));
	for (const std::string& arg : args)
		argv.push_back(const_cast<char*>(arg.c_str()));
	argv.push_back(NULL);
	alarm(60);
	execv(kTracker.c_str(), argv.data());
	_exit(97);
}

// Runs tracker with args in directory cwd; MOSSVANE_RECORD set to record
// when given. A run that takes a minute is killed.
Outcome
RunTracker(const std::vector<std::string>& args, const std::string& cwd,
	const std::string& record = "",
	const std::vector<std::string>& environment = {},
	const std::string& output = "")
{
	TemporaryDirectory outputs;
	std::string outPath = output.empty() ? outputs / "out" : output;
	std::string errPath = outputs / "err";
	Outcome outcome = {-1, "", "", 0};
	pid_t child = fork();
	if (child < 0)
		return outcome;
	if (child == 0) {
		int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
		int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0
			|| chdir(cwd.c_str()) != 0) {
			_exit(98);
		}
		if (!record.empty())
			setenv("MOSSVANE_RECORD", record.c_str(), 1);
		for (const std::string& variable : environment)
			putenv(const_cast<char*>(variable.c_str()));
		ExecTracker(args);
	}
	int status;
	struct rusage usage = {};
	while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
	}
	outcome.peakKiB = usage.ru_maxrss;
	outcome.status = WIFSIGNALED(status) ? 100 + WTERMSIG(status)
		: WEXITSTATUS(status);
	if (output.empty())
		outcome.out = ReadFile(outPath);
	outcome.err = ReadFile(errPath);
	return outcome;
}

bool
Contains(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

// What a run on a pseudo-terminal of the given width wrote to it (standard
// output and standard error both), and its exit status.
struct TerminalOutcome {
	int status;
	std::string text;
};

// Columns 0 leaves the terminal's size unset. With terminal, the variables
// that say what the terminal shows (TERM, COLORTERM, NO_COLOR) are those
// it lists, and no others.
TerminalOutcome
RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd,
	unsigned short columns,
	const std::vector<std::string>* terminal = NULL)
{
	TerminalOutcome outcome = {-1, ""};
	struct winsize size = {};
	size.ws_row = 24;
	size.ws_col = columns;
	int controller;
	pid_t child = forkpty(&controller, NULL, NULL,
		columns > 0 ? &size : NULL);
	if (child < 0)
		return outcome;
	if (child == 0) {
		if (chdir(cwd.c_str()) != 0)
			_exit(98);
		if (terminal != NULL) {
			unsetenv("NO_COLOR");
			unsetenv("COLORTERM");
			unsetenv("TERM");
			for (const std::string& variable : *terminal)
				putenv(const_cast<char*>(variable.c_str()));
		}
		ExecTracker(args);
	}
	char buffer[4096];
	while (true) {
		ssize_t bytes = read(controller, buffer, sizeof(buffer));
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes <= 0)
			break;
		outcome.text.append(buffer, (size_t)bytes);
	}
	close(controller);
	int status;
	if (waitpid(child, &status, 0) == child)
		outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
	return outcome;
}

// The status lines drawn: what stands between a carriage return and the
// erasure of the rest of the line.
std::vector<std::string>
StatusLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while ((start = text.find('\r', start)) != std::string::npos) {
		size_t end = text.find("\x1b[K", start);
		if (end == std::string::npos)
			break;
		// A result line ends with "\r\n" on a terminal, which is no status.
		if (text.compare(start, 2, "\r\n") != 0)
			lines.push_back(text.substr(start + 1, end - start - 1));
		start++;
	}
	return lines;
}

void
SetIcon(const std::string& path, icon_size which, uint8 fill, uint8 corner)
{
	BNode node(path.c_str());
	BNodeInfo info(&node);
	ASSERT_EQ(B_OK, info.InitCheck());
	BBitmap icon(BRect(0, 0, which - 1, which - 1), B_CMAP8);
	memset(icon.Bits(), fill, icon.BitsLength());
	static_cast<uint8*>(icon.Bits())[0] = corner;
	ASSERT_EQ(B_OK, info.SetIcon(&icon, which));
}

class TrackerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fDir.IsValid());
		ASSERT_TRUE(WriteText(fDir / "notes.txt", "just text"));
	}

	TemporaryDirectory fDir;
};

TEST_F(TrackerTest, HelpAndUsage)
{
	struct Case {
		std::vector<std::string> args;
		int status;
		bool onStdout;
		const char* says;
	} cases[] = {
		{{"--help"}, 0, true, "tracker run [-q] ADDON FILE..."},
		{{"--help"}, 0, true, "tracker icons [-q] [--png DIR] [--color WHEN] FILE..."},
		{{"--help"}, 0, true, "tracker icons --remove FILE..."},
		{{"run", "--help"}, 0, true, "process_refs"},
		{{"icons", "--help"}, 0, true, "--png"},
		{{"--version"}, 0, true, "tracker (Mossvane) 1.0.0\n"},
		{{"icons", "--version"}, 0, true, "tracker (Mossvane) 1.0.0\n"},
		{{}, 2, false, "tracker: no command given\nTry 'tracker --help'"},
		{{"open", "x"}, 2, false, "tracker: unknown command 'open'"},
		{{"-x"}, 2, false, "tracker: unknown option '-x'"},
		{{"run"}, 2, false, "tracker: run: no ADDON given"},
		{{"run", MOSSVANE_IMAGE}, 2, false, "tracker: run: no FILE given"},
		{{"run", "-x", MOSSVANE_IMAGE, "notes.txt"}, 2, false,
			"tracker: unknown option '-x'"},
		// Options stand anywhere before "--".
		{{"run", MOSSVANE_IMAGE, "-v", "notes.txt"}, 2, false,
			"tracker: unknown option '-v'"},
		{{"run", "--quiet=yes", MOSSVANE_IMAGE, "notes.txt"}, 2, false,
			"option --quiet takes no value"},
		{{"icons"}, 2, false, "tracker: icons: no FILE given"},
		{{"icons", "notes.txt", "--png"}, 2, false,
			"tracker: option --png needs a value"},
		{{"icons", "notes.txt", "--png", "notes.txt"}, 2, false,
			"tracker: --png 'notes.txt': not a directory"},
		{{"icons", "--color=sometimes", "notes.txt"}, 2, false,
			"--color takes auto, always or never, not 'sometimes'"},
		{{"icons", "--remove", "-q", "notes.txt"}, 2, false,
			"--remove goes with no other option"},
		{{"icons", "--quiet=yes", "notes.txt"}, 2, false,
			"option --quiet takes no value"},
	};
	for (const Case& c : cases) {
		std::string shown;
		for (const std::string& arg : c.args)
			shown += arg + " ";
		SCOPED_TRACE(shown);
		Outcome outcome = RunTracker(c.args, fDir.Path());
		EXPECT_EQ(c.status, outcome.status);
		EXPECT_TRUE(Contains(c.onStdout ? outcome.out : outcome.err, c.says))
			<< outcome.out << outcome.err;
	}
}

// On a terminal, tracker run keeps a status line while the add-on works:
// drawn at once, redrawn with the file at hand (its name escaped), never
// wider than the terminal, and erased before the results. -q and output
// that is no terminal show none.
TEST_F(TrackerTest, RunShowsItsProgressOnlyOnATerminal)
{
	// The same large picture eight times, so that the run lasts long
	// enough for the line to be redrawn while a file is at hand.
	const std::string name = "odd\x1bname with a rather long tail.ppm";
	WriteSolidPpm(fDir / name, 3000, 3000, {200, 30, 40});
	std::vector<std::string> args = {"run", MOSSVANE_IMAGE};
	for (int i = 0; i < 8; i++)
		args.push_back(name);
	const std::string shown = "odd\\x1bname with a rather long tail.ppm";

	TerminalOutcome outcome = RunOnTerminal(args, fDir.Path(), 60);
	EXPECT_EQ(0, outcome.status) << outcome.text;
	std::vector<std::string> lines = StatusLines(outcome.text);
	ASSERT_GE(lines.size(), 2u) << outcome.text;
	EXPECT_EQ("0 of 8 files, 0:00 elapsed", lines.front());
	bool named = false;
	for (const std::string& line : lines) {
		SCOPED_TRACE(line);
		EXPECT_LT(line.size(), 60u);
		EXPECT_EQ(std::string::npos, line.find('\x1b'));
		named = named || Contains(line, ": odd\\x1bname");
	}
	EXPECT_TRUE(named) << outcome.text;
	// Erased, then the results on clean lines.
	EXPECT_TRUE(Contains(outcome.text, "\r\x1b[K" + shown
		+ ": icons changed (large added, mini added)\r\n")) << outcome.text;
	// Each entry's icons are compared with what the file had before the
	// run.
	EXPECT_TRUE(Contains(outcome.text, "\r\n8 of 8 files got new icons\r\n"));
	EXPECT_FALSE(Contains(outcome.text, "odd\x1bname"));

	// -q: the summary alone.
	args.insert(args.begin() + 1, "-q");
	outcome = RunOnTerminal(args, fDir.Path(), 60);
	EXPECT_EQ(0, outcome.status);
	EXPECT_EQ("0 of 8 files got new icons\r\n", outcome.text);

	// Off a terminal: nothing until the results, nothing on standard error.
	Outcome piped = RunTracker({"run", MOSSVANE_IMAGE, name, "notes.txt"},
		fDir.Path());
	EXPECT_EQ(0, piped.status);
	EXPECT_EQ("", piped.err);
	EXPECT_EQ(shown + ": icons unchanged (the same icons again)\n"
		"notes.txt: icons unchanged: not a picture\n"
		"0 of 2 files got new icons\n", piped.out);
}


// The memory one picture's conversion frees is used again for the next
// one, rather than given back and faulted in afresh: six copies of a
// progressive JPEG (whose decoder holds every coefficient) cost hardly
// more page faults than one.
TEST_F(TrackerTest, RunUsesFreedMemoryAgainForTheNextFile)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the address sanitizer's allocator keeps memory its own way";
#endif
	bytes jpeg = WriteJPEG(BlockPicture(128, 128), true, false, false, 1);
	std::vector<std::string> none = {"run", MOSSVANE_IMAGE, "notes.txt"};
	std::vector<std::string> one = {"run", MOSSVANE_IMAGE, "one.jpg"};
	std::vector<std::string> six = {"run", MOSSVANE_IMAGE};
	WriteFile(fDir / "one.jpg", jpeg);
	for (int i = 0; i < 6; i++) {
		std::string name = std::to_string(i) + ".jpg";
		WriteFile(fDir / name, jpeg);
		six.push_back(name);
	}
	auto faultsOf = [&](const std::vector<std::string>& args, bool pictures) {
		struct rusage before, after;
		getrusage(RUSAGE_CHILDREN, &before);
		Outcome outcome = RunTracker(args, fDir.Path());
		getrusage(RUSAGE_CHILDREN, &after);
		EXPECT_EQ(0, outcome.status) << outcome.out << outcome.err;
		EXPECT_EQ(pictures, !Contains(outcome.out, "icons unchanged"))
			<< outcome.out;
		return after.ru_minflt - before.ru_minflt;
	};
	long base = faultsOf(none, false);
	long pictureOne = faultsOf(one, true) - base;
	long pictureSix = faultsOf(six, true) - base;
	// One picture alone faults in some 3,000 pages of its own.
	EXPECT_GT(pictureOne, 1500);
	EXPECT_LT(pictureSix, pictureOne * 2) << pictureOne;
}

// A progressive JPEG at full chroma resolution, of gradients and a little
// grain, whose decoder holds all of its coefficients (6 bytes a pixel).
bytes
ProgressiveFullColourJPEG(int32 width, int32 height)
{
	jpeg_memory_writer writer;
	StartJPEGWriter(&writer, width, height, 3, JCS_RGB, 90);
	for (int i = 0; i < writer.info.num_components; i++) {
		writer.info.comp_info[i].h_samp_factor = 1;
		writer.info.comp_info[i].v_samp_factor = 1;
	}
	jpeg_simple_progression(&writer.info);
	jpeg_start_compress(&writer.info, TRUE);
	std::vector<JSAMPLE> row((size_t)width * 3);
	uint32 noise = 12345;
	while (writer.info.next_scanline < writer.info.image_height) {
		int32 y = (int32)writer.info.next_scanline;
		for (int32 x = 0; x < width; x++) {
			noise = noise * 1103515245u + 12345u;
			int grain = (int)(noise >> 30);
			row[3 * x] = (JSAMPLE)((x * 255 / width + grain) & 255);
			row[3 * x + 1] = (JSAMPLE)((y * 255 / height + grain) & 255);
			row[3 * x + 2] = (JSAMPLE)((x + y) * 127 / (width + height) + 64
				+ grain);
		}
		JSAMPROW rows[1] = {row.data()};
		jpeg_write_scanlines(&writer.info, rows, 1);
	}
	return FinishJPEGWriter(&writer);
}

// A larger picture after a smaller one reuses what the smaller one freed:
// the run peaks hardly above the larger picture's own run, rather than at
// the two together (a small freed block kept in glibc's cache near the top
// of the heap would keep the smaller one's space apart from it).
TEST_F(TrackerTest, RunPeaksAtTheLargestPicture)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the address sanitizer's allocator keeps memory its own way";
#endif
	WriteFile(fDir / "small.jpg", ProgressiveFullColourJPEG(1600, 1000));
	bytes large = ProgressiveFullColourJPEG(3200, 1800);
	WriteFile(fDir / "large.jpg", large);
	WriteFile(fDir / "large-again.jpg", large);
	Outcome base = RunTracker({"run", MOSSVANE_IMAGE, "notes.txt"},
		fDir.Path());
	Outcome alone = RunTracker({"run", MOSSVANE_IMAGE, "large.jpg"},
		fDir.Path());
	Outcome small = RunTracker({"run", MOSSVANE_IMAGE, "small.jpg"},
		fDir.Path());
	// small.jpg has its icons by now, and is converted again all the same.
	Outcome both = RunTracker({"run", MOSSVANE_IMAGE, "small.jpg",
		"large-again.jpg"}, fDir.Path());
	ASSERT_EQ(0, alone.status) << alone.err;
	ASSERT_EQ(0, both.status) << both.err;
	long smallOwn = small.peakKiB - base.peakKiB;
	EXPECT_GT(smallOwn, 8192);
	EXPECT_LT(both.peakKiB - alone.peakKiB, smallOwn / 4)
		<< "base " << base.peakKiB << " large " << alone.peakKiB
		<< " small " << small.peakKiB << " both " << both.peakKiB;
}

// tracker run starts itself once more with glibc's small-block cache
// turned off, unless the caller already chose it: the dynamic loader's
// trace shows the start-ups.
TEST_F(TrackerTest, RunStartsAgainOnceWithoutTheSmallBlockCache)
{
	struct start_case {
		const char* tunables;  // NULL: none set
		int starts;
	};
	const start_case kCases[] = {
		{NULL, 2},
		{"GLIBC_TUNABLES=glibc.malloc.check=0", 2},
		{"GLIBC_TUNABLES=glibc.malloc.tcache_count=0", 1},
		{"GLIBC_TUNABLES=glibc.malloc.tcache_count=7", 1},
	};
	for (const start_case& c : kCases) {
		std::vector<std::string> environment = {"LD_DEBUG=libs"};
		if (c.tunables != NULL)
			environment.push_back(c.tunables);
		Outcome outcome = RunTracker({"run", MOSSVANE_IMAGE, "notes.txt"},
			fDir.Path(), "", environment);
		int starts = 0;
		size_t at = 0;
		while ((at = outcome.err.find("calling init: ", at))
				!= std::string::npos) {
			size_t end = outcome.err.find('\n', at);
			if (Contains(outcome.err.substr(at, end - at), "/libbe.so"))
				starts++;
			at = end;
		}
		EXPECT_EQ(c.starts, starts) << (c.tunables ? c.tunables : "none");
	}
}

TEST_F(TrackerTest, AnAddOnThatCannotBeRunIsReported)
{
	ASSERT_EQ(0, mkdir((fDir / "folder").c_str(), 0755));
	ASSERT_EQ(0, mkfifo((fDir / "fifo").c_str(), 0644));
	ASSERT_TRUE(WriteText(fDir / "script.sh", "#!/bin/sh\n"
		+ std::string(200, '#') + "\n"));
	struct Case {
		std::string addon;
		const char* says;
	} cases[] = {
		{fDir / "none.so", "none.so: cannot load the add-on: no such file"},
		{"notes.txt", "tracker: notes.txt: cannot load the add-on"},
		{fDir / "script.sh", "invalid ELF header"},
		{fDir / "folder", "not a regular file"},
		{fDir / "fifo", "not a regular file"},
		{NO_PROCESS_REFS_ADDON, "has no process_refs"},
		// A bare name is a file here, never a library searched for.
		{"libc.so.6", "tracker: libc.so.6: cannot load the add-on: no such file"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.addon);
		Outcome outcome = RunTracker({"run", c.addon, "notes.txt"}, fDir.Path());
		EXPECT_EQ(2, outcome.status);
		EXPECT_TRUE(Contains(outcome.err, c.says)) << outcome.err;
		EXPECT_EQ("", outcome.out);
	}
	EXPECT_EQ("just text", ReadFile(fDir / "notes.txt"));
}

TEST_F(TrackerTest, TheImageIsLoadedCalledAndUnloaded)
{
	Outcome outcome = RunTracker({"run", MOSSVANE_IMAGE, "notes.txt"},
		fDir.Path());
	EXPECT_EQ(0, outcome.status) << outcome.err;
	EXPECT_EQ("notes.txt: icons unchanged: not a picture\n", outcome.out);
	EXPECT_EQ("", outcome.err);
	EXPECT_EQ("just text", ReadFile(fDir / "notes.txt"));
}

// One ref per FILE, in order, in "refs"; a FILE that is not there is left
// out and makes the exit status say so; a link is selected as itself; the
// folder is the working directory; the add-on is gone before the report.
TEST_F(TrackerTest, TheSelectionHoldsEachFileInOrder)
{
	ASSERT_EQ(0, mkdir((fDir / "sub").c_str(), 0755));
	ASSERT_TRUE(WriteText(fDir / "sub/b.txt", "b"));
	ASSERT_TRUE(WriteText(fDir / "paint.txt", "p"));
	ASSERT_EQ(0, symlink("notes.txt", (fDir / "link").c_str()));
	std::string record = fDir / "record";

	Outcome outcome = RunTracker({"run", RECORDING_ADDON, "notes.txt",
		"missing.txt", "sub/b.txt", "link", "notes.txt", fDir / "paint.txt"},
		fDir.Path(), record);
	EXPECT_EQ(1, outcome.status);
	EXPECT_TRUE(Contains(outcome.err, "tracker: missing.txt: no such file or "
		"directory; left out of the selection\n"))
		<< outcome.err;
	EXPECT_EQ("folder " + fDir.Path() + "\n"
		"reserved null\n"
		"what 5f525243\n"
		"ref " + (fDir / "notes.txt") + "\n"
		"ref " + (fDir / "sub/b.txt") + "\n"
		"ref " + (fDir / "link") + "\n"
		"ref " + (fDir / "notes.txt") + "\n"
		"ref " + (fDir / "paint.txt") + "\n"
		"refs 5\n", ReadFile(record));
	EXPECT_EQ("[add-on unloaded]\n"
		"notes.txt: icons unchanged: not converted\n"
		"sub/b.txt: icons unchanged: not converted\n"
		"link: icons unchanged: not converted\n"
		"notes.txt: icons unchanged: not converted\n"
		+ (fDir / "paint.txt") + ": icons changed (large added, mini unchanged)\n"
		"1 of 5 files got new icons\n",
		outcome.out);

	// The same icon again is no change.
	outcome = RunTracker({"run", RECORDING_ADDON, "paint.txt"}, fDir.Path(),
		record);
	EXPECT_EQ(0, outcome.status) << outcome.err;
	EXPECT_EQ("[add-on unloaded]\npaint.txt: icons unchanged (the same icons again)\n",
		outcome.out);
}

struct Png {
	int width = 0;
	int height = 0;
	std::vector<unsigned char> rgba;
};

bool
ReadPng(const std::string& path, Png* png)
{
	return ReadPNGFile(path, PNG_FORMAT_RGBA, &png->width, &png->height, &png->rgba);
}

void
ExpectPixel(const Png& png, int index, uint8 paletteIndex)
{
	const palette_color& color = kSystemPalette[paletteIndex];
	const unsigned char* p = &png.rgba[(size_t)index * 4];
	EXPECT_EQ(color.alpha, p[3]);
	if (color.alpha != 0) {
		EXPECT_EQ(color.red, p[0]);
		EXPECT_EQ(color.green, p[1]);
		EXPECT_EQ(color.blue, p[2]);
	}
}

TEST_F(TrackerTest, IconsAreShownOrSaidToBeMissing)
{
	ASSERT_TRUE(WriteText(fDir / "iconic", "i"));
	ASSERT_TRUE(WriteText(fDir / "half", "h"));
	ASSERT_EQ(0, mkdir((fDir / "other").c_str(), 0755));
	ASSERT_TRUE(WriteText(fDir / "other/iconic", "o"));
	SetIcon(fDir / "iconic", B_LARGE_ICON, 255, 63);
	SetIcon(fDir / "iconic", B_MINI_ICON, 0, 255);
	SetIcon(fDir / "half", B_LARGE_ICON, 16, 16);
	SetIcon(fDir / "other/iconic", B_LARGE_ICON, 1, 1);

	Outcome outcome = RunTracker({"icons", "iconic", "notes.txt", "half",
		"missing", "other/iconic", "--png", "png", "--color=always"},
		fDir.Path(), "", {"COLORTERM=truecolor"});
	EXPECT_EQ(1, outcome.status);
	EXPECT_TRUE(Contains(outcome.out, "iconic: large and mini icons (1x1, 16x16)\n"));
	EXPECT_TRUE(Contains(outcome.out, "notes.txt: no icons\n"));
	EXPECT_TRUE(Contains(outcome.out, "half: large icon (32x32), no mini icon\n"));
	EXPECT_TRUE(Contains(outcome.err, "tracker: missing: no such file or directory\n"));
	EXPECT_TRUE(Contains(outcome.err, "other/iconic: an earlier FILE has the "
		"same name")) << outcome.err;
	// White (63) in the corner of a transparent large icon, beside a black
	// mini icon. Four headers, 16 lines of cells for each of the three files
	// with a large icon, three PNG files written.
	EXPECT_TRUE(Contains(outcome.out, "\x1b[38;2;255;255;255;49m\xE2\x96\x80"));
	EXPECT_TRUE(Contains(outcome.out, "\x1b[38;2;0;0;0;48;2;0;0;0m\xE2\x96\x80"));
	size_t lines = 0;
	for (char c : outcome.out)
		lines += c == '\n';
	EXPECT_EQ(4u + 3u * 16u + 3u, lines) << outcome.out;

	Png png;
	ASSERT_TRUE(ReadPng(fDir / "png/iconic-large.png", &png));
	EXPECT_EQ(32, png.width);
	EXPECT_EQ(32, png.height);
	ExpectPixel(png, 0, 63);
	ExpectPixel(png, 1, 255);
	ExpectPixel(png, 32 * 32 - 1, 255);
	ASSERT_TRUE(ReadPng(fDir / "png/iconic-mini.png", &png));
	EXPECT_EQ(16, png.width);
	ExpectPixel(png, 0, 255);
	ExpectPixel(png, 1, 0);
	ASSERT_TRUE(ReadPng(fDir / "png/half-large.png", &png));
	ExpectPixel(png, 5, 16);
	struct stat st;
	EXPECT_NE(0, stat((fDir / "png/half-mini.png").c_str(), &st));
	EXPECT_NE(0, stat((fDir / "png/notes.txt-large.png").c_str(), &st));
	// The earlier file's PNG was kept.
	ASSERT_TRUE(ReadPng(fDir / "png/iconic-large.png", &png));
	ExpectPixel(png, 0, 63);
}

// A name is shown as text: no byte of it reaches the terminal as a control,
// whether C0, DEL, C1 spelt in UTF-8 or a lone 8-bit C1 byte, while letters
// of other scripts stay as they are.
TEST_F(TrackerTest, NamesCannotDriveTheTerminal)
{
	const std::string name = "caf\xC3\xA9 \x1b[2J \xC2\x9B" "31m \x9B" "1m \x7F end";
	ASSERT_TRUE(WriteText(fDir / name, "x"));

	Outcome outcome = RunTracker({"icons", name, name + "-missing"}, fDir.Path());
	EXPECT_EQ(1, outcome.status);
	const std::string shown = "caf\xC3\xA9 \\x1b[2J \\xc2\\x9b" "31m \\x9b" "1m \\x7f end";
	EXPECT_TRUE(Contains(outcome.out, shown + ": no icons\n")) << outcome.out;
	EXPECT_TRUE(Contains(outcome.err, shown + "-missing: ")) << outcome.err;
	for (const std::string& text : {outcome.out, outcome.err}) {
		EXPECT_FALSE(Contains(text, "\x1b"));
		EXPECT_FALSE(Contains(text, "\x9B"));
		EXPECT_FALSE(Contains(text, "\x7F"));
	}

	// Names that differ only in their odd bytes are shown differently, and
	// a backslash in a name cannot pass for an escape.
	const std::string tab = std::string("a\tb");
	const std::string escaped = std::string("a\\tb");
	ASSERT_TRUE(WriteText(fDir / tab, "x"));
	ASSERT_TRUE(WriteText(fDir / escaped, "x"));
	outcome = RunTracker({"icons", tab, escaped, ""}, fDir.Path());
	EXPECT_TRUE(Contains(outcome.out, "a\\tb: no icons\n")) << outcome.out;
	EXPECT_TRUE(Contains(outcome.out, "a\\\\tb: no icons\n")) << outcome.out;
	EXPECT_TRUE(Contains(outcome.err, "tracker: '': ")) << outcome.err;
}

// Pictures only where a person sees them: on a terminal that can show
// colour, in the colours it promises (the icons are grey 128: exact in
// 24-bit and 256 colours, bright black in 16, white in 8); one plain line
// per file anywhere else.
TEST_F(TrackerTest, IconsAreDrawnOnlyOnAColourTerminal)
{
	ASSERT_TRUE(WriteText(fDir / "iconic", "i"));
	SetIcon(fDir / "iconic", B_LARGE_ICON, 16, 16);
	SetIcon(fDir / "iconic", B_MINI_ICON, 16, 16);

	Outcome outcome = RunTracker({"icons", "iconic"}, fDir.Path());
	EXPECT_EQ(0, outcome.status);
	EXPECT_EQ("iconic: large and mini icons (32x32, 16x16)\n", outcome.out);

	const std::string k24Bit = "\x1b[38;2;128;128;128;48;2;128;128;128m";
	const std::string k256 = "\x1b[38;5;244;48;5;244m";
	const std::string k16 = "\x1b[90;100m";
	const std::string k8 = "\x1b[37;47m";
	struct Case {
		std::vector<std::string> environment;
		std::vector<std::string> args;
		std::string cell;     // how a cell of two grey pixels is drawn; "": none
	} cases[] = {
		{{"TERM=xterm"}, {"icons", "iconic"}, k16},
		{{"TERM=xterm", "COLORTERM=truecolor"}, {"icons", "iconic"}, k24Bit},
		{{"TERM=linux", "COLORTERM=24bit"}, {"icons", "iconic"}, k24Bit},
		{{"TERM=xterm-256color"}, {"icons", "iconic"}, k256},
		{{"TERM=xterm-256color", "COLORTERM=yes"}, {"icons", "iconic"}, k256},
		{{"TERM=linux"}, {"icons", "iconic"}, k8},
		{{"TERM="}, {"icons", "iconic"}, k8},
		{{}, {"icons", "iconic"}, k8},
		{{"TERM=xterm", "NO_COLOR=1"}, {"icons", "iconic"}, ""},
		{{"TERM=xterm", "NO_COLOR="}, {"icons", "iconic"}, k16},
		{{"TERM=dumb"}, {"icons", "iconic"}, ""},
		{{"TERM=xterm"}, {"icons", "--color=never", "iconic"}, ""},
		{{"TERM=dumb"}, {"icons", "iconic", "--color", "always"}, k8},
	};
	for (const Case& c : cases) {
		std::string environment;
		for (const std::string& variable : c.environment)
			environment += variable + " ";
		SCOPED_TRACE(environment + c.args.back());
		TerminalOutcome outcome = RunOnTerminal(c.args, fDir.Path(), 0,
			&c.environment);
		const std::string& text = outcome.text;
		EXPECT_EQ(0, outcome.status);
		EXPECT_TRUE(Contains(text, "iconic: large and mini icons (32x32, 16x16)"));
		EXPECT_EQ(!c.cell.empty(), Contains(text, "\x1b[")) << text;
		if (!c.cell.empty()) {
			EXPECT_TRUE(Contains(text, c.cell)) << text;
		}
	}
}

// A folder for PNG files is made only when something is written to it;
// -q writes the files and prints nothing.
TEST_F(TrackerTest, PngFilesGoWhereAskedOnlyWhenThereAreAny)
{
	ASSERT_TRUE(WriteText(fDir / "iconic", "i"));
	SetIcon(fDir / "iconic", B_LARGE_ICON, 16, 16);

	Outcome outcome = RunTracker({"icons", "--png", "out", "notes.txt"}, fDir.Path());
	EXPECT_EQ(0, outcome.status) << outcome.err;
	struct stat st;
	EXPECT_NE(0, stat((fDir / "out").c_str(), &st));

	outcome = RunTracker({"icons", "-q", "iconic", "--png", "out"}, fDir.Path());
	EXPECT_EQ(0, outcome.status) << outcome.err;
	EXPECT_EQ("", outcome.out);
	EXPECT_EQ("", outcome.err);
	EXPECT_EQ(0, stat((fDir / "out/iconic-large.png").c_str(), &st));
	EXPECT_NE(0, stat((fDir / "out/iconic-mini.png").c_str(), &st));

	// "--" ends the options: a file may be called --png.
	ASSERT_TRUE(WriteText(fDir / "--png", "x"));
	outcome = RunTracker({"icons", "--", "--png"}, fDir.Path());
	EXPECT_EQ(0, outcome.status) << outcome.err;
	EXPECT_EQ("--png: no icons\n", outcome.out);
}

TEST_F(TrackerTest, IconsCanBeRemoved)
{
	ASSERT_TRUE(WriteText(fDir / "iconic", "i"));
	SetIcon(fDir / "iconic", B_LARGE_ICON, 16, 16);
	SetIcon(fDir / "iconic", B_MINI_ICON, 16, 16);

	ASSERT_TRUE(WriteText(fDir / "large", "l"));
	SetIcon(fDir / "large", B_LARGE_ICON, 16, 16);
	ASSERT_TRUE(WriteText(fDir / "mini", "m"));
	SetIcon(fDir / "mini", B_MINI_ICON, 16, 16);

	Outcome outcome = RunTracker({"icons", "--remove", "iconic", "notes.txt",
		"missing", "large", "mini"}, fDir.Path());
	EXPECT_EQ(1, outcome.status);
	EXPECT_EQ("iconic: large and mini icons removed\nnotes.txt: had no icons\n"
		"large: large icon removed\nmini: mini icon removed\n", outcome.out);
	EXPECT_TRUE(Contains(outcome.err, "tracker: missing: icons not removed: "
		"no such file or directory\n")) << outcome.err;
	outcome = RunTracker({"icons", "iconic", "large", "mini"}, fDir.Path());
	EXPECT_EQ("iconic: no icons\nlarge: no icons\nmini: no icons\n", outcome.out);
	EXPECT_EQ("i", ReadFile(fDir / "iconic"));
	outcome = RunTracker({"icons", "--remove", "iconic"}, fDir.Path());
	EXPECT_EQ(0, outcome.status);
	EXPECT_EQ("iconic: had no icons\n", outcome.out);
}

// Output that cannot be written is an error, whatever the command.
TEST_F(TrackerTest, WriteErrorsAreReported)
{
	ASSERT_TRUE(WriteText(fDir / "iconic", "i"));
	SetIcon(fDir / "iconic", B_LARGE_ICON, 16, 16);
	const std::vector<std::string> commands[] = {
		{"--help"},
		{"--version"},
		{"icons", "iconic"},
		{"icons", "--color=always", "iconic"},
		{"run", MOSSVANE_IMAGE, "notes.txt"},
	};
	for (const std::vector<std::string>& args : commands) {
		SCOPED_TRACE(args.back());
		Outcome outcome = RunTracker(args, fDir.Path(), "", {}, "/dev/full");
		EXPECT_EQ(1, outcome.status);
		EXPECT_TRUE(Contains(outcome.err, "tracker: cannot write the output: "
			"no space left on device\n")) << outcome.err;
	}
}

} // namespace
