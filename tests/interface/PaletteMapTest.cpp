// The inverse palette table: the right entries, never the transparent one,
// built once however many threads ask at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DrawingHelpers.h"
#include "PaletteMap.h"
#include "SystemPalette.h"

using BPrivate::PaletteMap;

namespace {

struct solid_case {
	uint8 red, green, blue;
	uint8 index;
};

// Colours the palette holds exactly, and near ones that must land on them.
constexpr solid_case kSolidCases[] = {
	{0, 0, 0, 0},
	{255, 255, 255, 63},
	{254, 254, 254, 63},
	{128, 128, 128, 16},
	{130, 129, 127, 16},
	{255, 0, 0, 42},
	{0, 255, 0, 52},
	{0, 0, 255, 32},
	{255, 255, 0, 250},
	{255, 0, 255, 184},
	{102, 152, 203, 141},
	{8, 8, 8, 1},
	{248, 248, 248, 31},
};

} // namespace

TEST(PaletteMap, SolidPicturesGiveTheirPaletteIndex)
{
	for (const solid_case& c : kSolidCases) {
		SCOPED_TRACE(testing::Message() << (int)c.red << "," << (int)c.green
			<< "," << (int)c.blue);
		auto picture = MakePicture(40, 30, [&](int32, int32) {
			return Opaque(c.red, c.green, c.blue);
		});
		std::vector<uint8> icon = DrawIcon(picture.get(), 32,
			BRect(0, 0, 31, 31));
		for (uint8 pixel : icon)
			ASSERT_EQ(c.index, pixel);
	}
}

// Every opaque entry comes back as itself (or an entry of the very same
// colour), and the table agrees with a search of the whole palette.
TEST(PaletteMap, EveryOpaqueEntryMapsToItsOwnColour)
{
	const PaletteMap* map = PaletteMap::Default();
	for (int i = 0; i < kPaletteSize - 1; i++) {
		const palette_color& entry = kSystemPalette[i];
		uint8 index = map->IndexFor(entry.red, entry.green, entry.blue);
		EXPECT_EQ(PaletteMap::NearestIndex(entry.red, entry.green,
			entry.blue), index) << "entry " << i;
		const palette_color& found = kSystemPalette[index];
		EXPECT_TRUE(found.red == entry.red && found.green == entry.green
			&& found.blue == entry.blue) << "entry " << i;
	}
}

// The table's answer for every one of the 2^24 colours is the one a search
// of the whole palette gives; (0, 71, 55), for one, is nearer to grey 56
// than to the dark cyan (0, 51, 51).
TEST(PaletteMap, AgreesWithTheWholePaletteForEveryColour)
{
	const PaletteMap* map = PaletteMap::Default();
	EXPECT_EQ(PaletteMap::NearestIndex(0, 71, 55), map->IndexFor(0, 71, 55));
	constexpr int kThreads = 8;
	std::vector<int> wrong(kThreads, 0);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t]() {
			for (int r = t; r < 256; r += kThreads) {
				for (int g = 0; g < 256; g++) {
					for (int b = 0; b < 256; b++) {
						if (map->IndexFor(r, g, b)
								!= PaletteMap::NearestIndex(r, g, b))
							wrong[t]++;
					}
				}
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	for (int t = 0; t < kThreads; t++)
		EXPECT_EQ(0, wrong[t]) << "red levels " << t << " + 8k";
}

TEST(PaletteMap, NeverAnswersTheTransparentIndex)
{
	const PaletteMap* map = PaletteMap::Default();
	for (int r = 0; r < 256; r += 3) {
		for (int g = 0; g < 256; g += 3) {
			for (int b = 0; b < 256; b += 3)
				ASSERT_NE(kTransparentIndex, map->IndexFor(r, g, b));
		}
	}
	EXPECT_NE(kTransparentIndex, map->IndexFor(255, 255, 255));
}

// Threads that all ask first get the one table, and draw the same icon.
TEST(PaletteMap, BuiltOnceUnderConcurrentFirstUse)
{
	constexpr int kThreads = 8;
	auto picture = MakePicture(64, 48, [](int32 x, int32 y) {
		return Opaque(x * 4, y * 5, (x + y) * 2);
	});
	std::atomic<int> waiting(kThreads);
	std::vector<const PaletteMap*> maps(kThreads);
	std::vector<std::vector<uint8>> icons(kThreads);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++) {
		threads.emplace_back([&, i]() {
			waiting--;
			while (waiting.load() > 0)
				std::this_thread::yield();
			if (i % 2 == 0)
				maps[i] = PaletteMap::Default();
			icons[i] = DrawIcon(picture.get(), 32, BRect(0, 0, 31, 23));
			if (i % 2 != 0)
				maps[i] = PaletteMap::Default();
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	for (int i = 1; i < kThreads; i++) {
		EXPECT_EQ(maps[0], maps[i]);
		EXPECT_EQ(icons[0], icons[i]);
	}
}
