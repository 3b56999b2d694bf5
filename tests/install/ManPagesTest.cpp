// The installed manual pages: each renders without a warning, and each
// speaks of every option its program's --help names.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "InstalledPrefix.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

typedef InstalledPrefix ManPages;

ProgramOptions
HostProgram()
{
	ProgramOptions options;
	options.hostProgram = true;
	return options;
}

const ProgramOptions kHostProgram = HostProgram();

// The options a text names: -q, --png and the like.
std::set<std::string>
OptionsIn(const std::string& text)
{
	// A dash that starts a word (after a space, "[", "|" or "("), one or
	// two of them, then lower-case letters and dashes.
	std::set<std::string> options;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '-')
			continue;
		if (i > 0 && strchr(" \t\n[|(", text[i - 1]) == NULL)
			continue;
		size_t start = i;
		size_t end = i + 1;
		if (end < text.size() && text[end] == '-')
			end++;
		if (end >= text.size() || text[end] < 'a' || text[end] > 'z')
			continue;
		while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z')
				|| text[end] == '-'))
			end++;
		options.insert(text.substr(start, end - start));
		i = end - 1;
	}
	return options;
}

} // namespace

TEST_F(ManPages, RenderCleanlyAndCoverEveryOption)
{
	for (const char* program : { "tracker", "launch", "rc", "listres" }) {
		SCOPED_TRACE(program);
		std::string page = fPrefix / ("share/man/man1/mossvane-" + std::string(program) + ".1");
		// -ww: every warning; -z: no output, only the diagnostics.
		ProgramResult lint = RunProgram({ "/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z",
			page }, kHostProgram);
		EXPECT_EQ(lint.status, 0) << lint.err;
		EXPECT_EQ(lint.err, "");

		// Plain text, without the overstrikes that embolden.
		ProgramResult text = RunProgram({ "/usr/bin/groff", "-man", "-Tascii", "-P-cbou",
			page }, kHostProgram);
		ASSERT_EQ(text.status, 0) << text.err;
		EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos);
		EXPECT_NE(text.out.find("EXAMPLES"), std::string::npos);

		ProgramResult help = RunProgram({ std::string(MOSSVANE_BIN_DIR) + "/" + program, "--help" });
		ASSERT_EQ(help.status, 0);
		std::set<std::string> options = OptionsIn(help.out);
		EXPECT_FALSE(options.empty()) << help.out;
		for (const std::string& option : options) {
			EXPECT_NE(text.out.find(option), std::string::npos)
				<< option << " is not in the page:\n" << text.out;
		}
	}
}

// The tracker's page names the attributes that hold the icons.
TEST_F(ManPages, TrackersPageNamesTheIconAttributes)
{
	ProgramResult text = RunProgram({ "/usr/bin/groff", "-man", "-Tascii", "-P-cbou",
		fPrefix / "share/man/man1/mossvane-tracker.1" }, kHostProgram);
	ASSERT_EQ(text.status, 0) << text.err;
	EXPECT_NE(text.out.find("user.haiku.BEOS:L:STD_ICON"), std::string::npos);
	EXPECT_NE(text.out.find("user.haiku.BEOS:M:STD_ICON"), std::string::npos);
}
