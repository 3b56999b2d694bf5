// The benchmarks' command lines: help, and a clear refusal of what they
// cannot use, never a crash.
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

namespace {

// Runs each benchmark program with one command line per table row and checks its exit status and
// message. Status 0 goes with help on standard output, status 2 with a refusal on standard error.
// The rows hold only help requests and unusable arguments, so no measurement is meant to start.
TEST(BenchArguments, HelpAndRefusals)
{
	TemporaryDirectory scratch;
	ASSERT_TRUE(scratch.IsValid());
	// A path that exists but is no folder, to be refused just as the missing one is.
	ASSERT_TRUE(WriteText(scratch / "file", "x"));
	const std::string bin = MOSSVANE_BIN_DIR "/";
	struct Case {
		std::vector<std::string> argv;
		int status;
		const char* says;   // on standard output for status 0, else on error
	} cases[] = {
		{{bin + "icon_bench", "--help"}, 0, "usage: icon_bench [FOLDER]"},
		{{bin + "icon_bench", "-x"}, 2, "icon_bench: unknown option '-x'"},
		{{bin + "icon_bench", scratch / "missing"}, 2, "not a writable folder"},
		{{bin + "icon_bench", scratch / "file"}, 2, "not a writable folder"},
		{{bin + "icon_bench", "a", "b"}, 2, "one FOLDER at most"},
		{{bin + "colour_bench", "--help"}, 0, "usage: colour_bench"},
		{{bin + "colour_bench"}, 2, "usage: colour_bench"},
		{{bin + "colour_bench", "-x"}, 2, "unknown option '-x'"},
		{{bin + "colour_bench", "--reduced", "--list"}, 2,
			"no PICTURE or FOLDER given"},
		{{bin + "colour_bench", scratch / "missing"}, 2, "no such file"},
		{{bin + "tools_bench", "--help"}, 0, "usage: tools_bench [BIN]"},
		{{bin + "tools_bench", scratch.Path()}, 2, "holds no rc and listres"},
		{{bin + "profile_bench", "--help"}, 0, "usage: profile_bench"},
		{{bin + "profile_bench", "-x"}, 2, "takes no arguments"},
		{{bin + "lossless_bench", "--help"}, 0, "usage: lossless_bench"},
		{{bin + "lossless_bench", "-x"}, 2, "takes no arguments"},
	};
	for (const Case& c : cases) {
		// A row without arguments repeats the program's name, which keeps the index in range.
		SCOPED_TRACE(c.argv[0] + " " + c.argv[1 < c.argv.size() ? 1 : 0]);
		ProgramResult result = RunProgram(c.argv);
		EXPECT_EQ(result.status, c.status) << result.err;
		const std::string& text = c.status == 0 ? result.out : result.err;
		// Only a part of the output has to match, so the text around it may change freely.
		EXPECT_NE(text.find(c.says), std::string::npos) << text;
	}
}

} // namespace
