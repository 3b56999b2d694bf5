// The icon display library: terminal cells and PNG files.
#include "IconDisplay.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace {

// Compares the icon renderers with exact expected output: small images of one palette byte a
// pixel, 255 being transparent, become terminal escape lines, hex text or a PNG file. An
// icon_pixels is filled in as pixels, width, height and bytes per row, and points into an array of
// the test's own. The exact terminal lines are checked at a colour depth the test names; choosing
// a depth from the terminal's names is tested apart.
const std::string kUpper = "\xE2\x96\x80";
// kUpper paints the top pixel in the foreground colour and leaves the bottom one to the
// background; kLower does the reverse.
const std::string kLower = "\xE2\x96\x84";

TEST(DisplayTest, ACellShowsTwoPixelRowsAndLeavesTransparencyAlone)
{
	// Rows: black | transparent / transparent | white / white | red(42)
	// and, on an odd last row, white | transparent.
	const uint8_t bits[] = {
		0, 255, 0, 0,
		255, 63, 0, 0,
		63, 255, 0, 0,
	};
	// Two pixels wide in rows of 4 bytes: the last two bytes of each row are padding and must not
	// be drawn.
	icon_pixels icon = {bits, 2, 3, 4};
	std::vector<std::string> lines;
	ASSERT_TRUE(RenderIconToTerminal(icon, &lines, kTerminal24BitColors));
	// Three pixel rows need two lines; the missing fourth row counts as transparent.
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ("\x1b[38;2;0;0;0;49m" + kUpper
		+ "\x1b[38;2;255;255;255;49m" + kLower + "\x1b[0m", lines[0]);
	EXPECT_EQ("\x1b[38;2;255;255;255;49m" + kUpper + "\x1b[39;49m \x1b[0m",
		lines[1]);

	// With both pixels opaque, one cell carries two colours, the top as foreground and the bottom
	// as background.
	const uint8_t pair[] = {0, 63};
	icon_pixels column = {pair, 1, 2, 1};
	ASSERT_TRUE(RenderIconToTerminal(column, &lines, kTerminal24BitColors));
	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ("\x1b[38;2;0;0;0;48;2;255;255;255m" + kUpper + "\x1b[0m",
		lines[0]);

	// In turn: no pixels, no width, a negative height, rows of 3 bytes for a width of 4, and an
	// edge one past the limit.
	icon_pixels bad[] = {
		{NULL, 2, 2, 2}, {bits, 0, 2, 2}, {bits, 2, -1, 2}, {bits, 4, 2, 3},
		{bits, kMaxIconEdge + 1, 1, kMaxIconEdge + 1},
	};
	for (const icon_pixels& b : bad) {
		EXPECT_FALSE(RenderIconToTerminal(b, &lines));
		EXPECT_FALSE(RenderIconAsText(b, &lines));
	}
	EXPECT_FALSE(RenderIconToTerminal(icon, NULL));
	EXPECT_FALSE(RenderIconAsText(icon, NULL));
}

TEST(DisplayTest, TerminalsGetTheColoursTheirNamesPromise)
{
	// A colorTerm of truecolor or 24bit wins over any term here, even an unset one; other values
	// such as "yes" leave the choice to term.
	const struct {
		const char* term;
		const char* colorTerm;
		terminal_colors colors;
	} kCases[] = {
		{"xterm", "truecolor", kTerminal24BitColors},
		{"linux", "24bit", kTerminal24BitColors},
		{NULL, "truecolor", kTerminal24BitColors},
		{"xterm-direct", NULL, kTerminal24BitColors},
		{"xterm-256color", NULL, kTerminal256Colors},
		{"screen-256color", "yes", kTerminal256Colors},
		{"xterm", NULL, kTerminal16Colors},
		{"rxvt", "", kTerminal16Colors},
		{"xterm-16color", NULL, kTerminal16Colors},
		{"linux", NULL, kTerminal8Colors},
		{NULL, NULL, kTerminal8Colors},
		{"", NULL, kTerminal8Colors},
		{"dumb", NULL, kTerminalNoColors},
	};
	for (const auto& c : kCases) {
		// A std::string cannot be built from a null pointer, so unset names are replaced for the
		// trace.
		SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " "
			+ (c.colorTerm ? c.colorTerm : "(unset)"));
		EXPECT_EQ(c.colors, TerminalColors(c.term, c.colorTerm));
	}
}

// Each palette colour is drawn as the nearest colour the terminal has:
// exact where it has it, the ANSI colour for the primaries.
TEST(DisplayTest, FewerColoursAreTheNearestOnes)
{
	// black over white, red over grey 128 (palette 0, 63, 42, 16)
	const uint8_t bits[] = {0, 42, 63, 16};
	icon_pixels icon = {bits, 2, 2, 2};
	// Grey 128 shows the loss: it is exact as 244 in the 256-colour ramp (8 + 10 * 12), becomes
	// bright black (100) with 16 colours, and shares 47 with white when there are 8.
	const struct {
		terminal_colors colors;
		std::string line;
	} kCases[] = {
		{kTerminal256Colors, "\x1b[38;5;16;48;5;231m" + kUpper
			+ "\x1b[38;5;196;48;5;244m" + kUpper + "\x1b[0m"},
		{kTerminal16Colors, "\x1b[30;107m" + kUpper + "\x1b[91;100m" + kUpper
			+ "\x1b[0m"},
		{kTerminal8Colors, "\x1b[30;47m" + kUpper + "\x1b[31;47m" + kUpper + "\x1b[0m"},
		// Asked to draw all the same.
		{kTerminalNoColors, "\x1b[30;47m" + kUpper + "\x1b[31;47m" + kUpper + "\x1b[0m"},
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.colors);
		std::vector<std::string> lines;
		ASSERT_TRUE(RenderIconToTerminal(icon, &lines, c.colors));
		ASSERT_EQ(1u, lines.size());
		EXPECT_EQ(c.line, lines[0]);
	}
}

TEST(DisplayTest, TextShowsEachPixelsIndex)
{
	// The fourth byte of each row is padding, so 0xAB must not show up in the text.
	const uint8_t bits[] = {
		0, 255, 42, 0xAB,
		255, 63, 7, 0,
		16, 0xFE, 0xFF, 0,
	};
	icon_pixels icon = {bits, 3, 3, 4};
	std::vector<std::string> lines;
	ASSERT_TRUE(RenderIconAsText(icon, &lines));
	// Only 255 turns into dots; 0xFE is still printed as an index.
	EXPECT_EQ((std::vector<std::string>{"00..2a", "..3f07", "10fe.."}), lines);
}

TEST(DisplayTest, PngFilesAreWrittenOnlyAsRegularFiles)
{
	TemporaryDirectory dir;
	ASSERT_TRUE(dir.IsValid());
	const uint8_t bits[16] = {0};
	icon_pixels icon = {bits, 4, 4, 4};
	std::string error;

	// The old file is longer than the new image, so the size check below fails if its tail is left
	// behind.
	ASSERT_TRUE(WriteText(dir / "old.png", std::string(5000, 'x')));
	ASSERT_TRUE(WriteIconPng(icon, (dir / "old.png").c_str(), &error)) << error;
	std::string png = ReadFile(dir / "old.png");
	EXPECT_EQ("\x89PNG", png.substr(0, 4));
	EXPECT_LT(png.size(), 5000u);

	// The link is refused rather than followed, and the unchanged target proves nothing was
	// written through it.
	ASSERT_TRUE(WriteText(dir / "target", "keep"));
	ASSERT_EQ(0, symlink("target", (dir / "link.png").c_str()));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "link.png").c_str(), &error));
	EXPECT_EQ("keep", ReadFile(dir / "target"));

	// Nothing reads this FIFO, so a plain blocking open for writing would hang the test instead of
	// failing.
	ASSERT_EQ(0, mkfifo((dir / "fifo.png").c_str(), 0644));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "fifo.png").c_str(), &error));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "no/such.png").c_str(), &error));
	icon_pixels empty = {NULL, 4, 4, 4};
	EXPECT_FALSE(WriteIconPng(empty, (dir / "empty.png").c_str(), &error));
}

} // namespace
