// The icon display library: terminal cells and PNG files.
#include "IconDisplay.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

namespace {

// Compares terminal output byte for byte for tiny bitmaps, then checks which paths the PNG writer
// accepts in a temporary directory. Pixels are palette indexes: 0 appears as black, 63 as white
// and 255 as transparent. A half-block character lets one cell carry two pixel rows.
const std::string kUpper = "\xE2\x96\x80";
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
	// Width 2, height 3, stride 4: the two trailing zeros of each row are padding and would show
	// as black if drawn.
	icon_pixels icon = {bits, 2, 3, 4};
	std::vector<std::string> lines;
	ASSERT_TRUE(RenderIconToTerminal(icon, &lines));
	ASSERT_EQ(2u, lines.size());
	// Transparency keeps the default background (49), so a cell with only its lower pixel set
	// needs the lower block.
	EXPECT_EQ("\x1b[38;2;0;0;0;49m" + kUpper
		+ "\x1b[38;2;255;255;255;49m" + kLower + "\x1b[0m", lines[0]);
	EXPECT_EQ("\x1b[38;2;255;255;255;49m" + kUpper + "\x1b[39;49m \x1b[0m",
		lines[1]);

	const uint8_t pair[] = {0, 63};
	icon_pixels column = {pair, 1, 2, 1};
	ASSERT_TRUE(RenderIconToTerminal(column, &lines));
	// One line, not three: the earlier result is replaced.
	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ("\x1b[38;2;0;0;0;48;2;255;255;255m" + kUpper + "\x1b[0m",
		lines[0]);

	// No pixels, zero width, negative height, a stride below the width, and an edge over the
	// limit.
	icon_pixels bad[] = {
		{NULL, 2, 2, 2}, {bits, 0, 2, 2}, {bits, 2, -1, 2}, {bits, 4, 2, 3},
		{bits, kMaxIconEdge + 1, 1, kMaxIconEdge + 1},
	};
	for (const icon_pixels& b : bad)
		EXPECT_FALSE(RenderIconToTerminal(b, &lines));
	EXPECT_FALSE(RenderIconToTerminal(icon, NULL));
}

TEST(DisplayTest, PngFilesAreWrittenOnlyAsRegularFiles)
{
	TemporaryDirectory dir;
	ASSERT_TRUE(dir.IsValid());
	const uint8_t bits[16] = {0};
	icon_pixels icon = {bits, 4, 4, 4};
	std::string error;

	// The old file is longer than the PNG, so leftover bytes would show in the size.
	ASSERT_TRUE(WriteText(dir / "old.png", std::string(5000, 'x')));
	ASSERT_TRUE(WriteIconPng(icon, (dir / "old.png").c_str(), &error)) << error;
	std::string png = ReadFile(dir / "old.png");
	EXPECT_EQ("\x89PNG", png.substr(0, 4));
	EXPECT_LT(png.size(), 5000u);

	ASSERT_TRUE(WriteText(dir / "target", "keep"));
	ASSERT_EQ(0, symlink("target", (dir / "link.png").c_str()));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "link.png").c_str(), &error));
	EXPECT_EQ("keep", ReadFile(dir / "target"));

	// Nobody reads this FIFO, so a plain blocking open for writing would hang here.
	ASSERT_EQ(0, mkfifo((dir / "fifo.png").c_str(), 0644));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "fifo.png").c_str(), &error));
	EXPECT_FALSE(WriteIconPng(icon, (dir / "no/such.png").c_str(), &error));
	icon_pixels empty = {NULL, 4, 4, 4};
	EXPECT_FALSE(WriteIconPng(empty, (dir / "empty.png").c_str(), &error));
}

} // namespace
