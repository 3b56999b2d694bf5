// The installed bash completion for tracker, sourced into a bash of its own
// and called as bash calls it: COMP_WORDS and COMP_CWORD set, the answers
// read back from COMPREPLY.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InstalledPrefix.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

std::vector<std::string>
Lines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
		lines.push_back(text.substr(start, end - start));
	std::sort(lines.begin(), lines.end());
	return lines;
}

class Completion : public InstalledPrefix {
protected:
	void SetUp() override
	{
		InstalledPrefix::SetUp();
		if (HasFatalFailure())
			return;
		fScript = fPrefix / "share/bash-completion/completions/mossvane-tracker";
		ASSERT_TRUE(WriteText(fWork / "a picture.png", ""));
		ASSERT_TRUE(WriteText(fWork / "notes.txt", ""));
		ASSERT_EQ(mkdir((fWork / "icons").c_str(), 0755), 0);
	}

	// The answers, one a line, for the command line words whose last one
	// is being completed; bash runs without any start-up file.
	std::string Complete(const std::vector<std::string>& words)
	{
		std::string script = "source \"$1\" || exit 9\nshift\n"
			"COMP_WORDS=(\"$@\")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
			"_mossvane_tracker\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
		std::vector<std::string> argv = { "/bin/bash", "--norc", "--noprofile", "-c",
			script, "bash", fScript };
		argv.insert(argv.end(), words.begin(), words.end());
		ProgramOptions options;
		options.directory = fWork.Path();
		ProgramResult result = RunProgram(argv, options);
		EXPECT_EQ(result.status, 0) << result.err;
		return result.out;
	}

	TemporaryDirectory fWork;
	std::string fScript;
};

} // namespace

TEST_F(Completion, CompletesCommandsOptionsValuesAndFiles)
{
	std::string image = fPrefix / "lib/mossvane/Mossvane";
	const struct {
		std::vector<std::string> words;
		std::string answers;
	} kCases[] = {
		{ { "tracker", "" }, "run\nicons\n--help\n--version\n" },
		{ { "tracker", "i" }, "icons\n" },
		{ { "tracker", "icons", "--" }, "--quiet\n--png\n--color\n--remove\n--help\n--\n" },
		{ { "tracker", "icons", "--c" }, "--color\n" },
		{ { "tracker", "icons", "-" }, "-q\n--quiet\n--png\n--color\n--remove\n--help\n--\n" },
		{ { "tracker", "icons", "--color", "" }, "auto\nalways\nnever\n" },
		// "=" breaks words in bash, or it does not.
		{ { "tracker", "icons", "--color", "=", "a" }, "auto\nalways\n" },
		{ { "tracker", "icons", "--color=n" }, "--color=never\n" },
		{ { "tracker", "icons", "--png", "" }, "icons\n" },
		{ { "tracker", "icons", "--png=i" }, "--png=icons\n" },
		{ { "tracker", "icons", "a" }, "a picture.png\n" },
		{ { "tracker", "icons", "--png", "icons", "n" }, "notes.txt\n" },
		// After "--" every word is a file.
		{ { "tracker", "icons", "--", "--c" }, "\n" },
		{ { "tracker", "icons", "--remove", "no" }, "notes.txt\n" },
		// The add-on: the installed image offered beside the files.
		{ { "tracker", "run", "" }, image + "\na picture.png\nicons\nnotes.txt\n" },
		{ { "tracker", "run", image, "" }, "a picture.png\nicons\nnotes.txt\n" },
		{ { "tracker", "run", "-" }, "-q\n--quiet\n--help\n--\n" },
		{ { "tracker", "bogus", "" }, "\n" },
	};
	for (const auto& c : kCases) {
		std::string line;
		for (const std::string& word : c.words)
			line += "'" + word + "' ";
		SCOPED_TRACE(line);
		// Bash sorts the answers itself; compgen gives files in the order
		// the folder lists them.
		EXPECT_EQ(Lines(Complete(c.words)), Lines(c.answers));
	}
}

// Bound to the installed program's path and to mossvane-tracker, never to a
// bare "tracker", which may be another package's.
TEST_F(Completion, IsBoundToTheInstalledProgramOnly)
{
	std::vector<std::string> argv = { "/bin/bash", "--norc", "--noprofile", "-c",
		"source \"$1\" && complete -p", "bash", fScript };
	ProgramResult result = RunProgram(argv);
	ASSERT_EQ(result.status, 0) << result.err;
	// complete -p lists them in no fixed order.
	EXPECT_EQ(Lines(result.out), Lines("complete -F _mossvane_tracker mossvane-tracker\n"
		"complete -F _mossvane_tracker " + std::string(fPrefix / "lib/mossvane/bin/tracker")
		+ "\n"));
}
