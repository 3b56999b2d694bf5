// The inverse palette table: CIEDE2000 as published, the table's answers
// against a search of the whole palette, the palette's own colours, and
// never the transparent index.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "ColorDifference.h"
#include "DrawingHelpers.h"
#include "PaletteMap.h"
#include "PaletteSearch.h"
#include "SystemPalette.h"

using BPrivate::CIEDE2000Difference;
using BPrivate::CIEDE2000LightnessBound;
using BPrivate::LabFromSRGB8;
using BPrivate::lab_color;
using BPrivate::PaletteMap;
using BPrivate::PaletteRuns;
using BPrivate::PaletteSearch;

namespace {

struct published_pair {
	lab_color first, second;
	double difference;
};

// Test pairs of Sharma, Wu and Dalal (2005), chosen for the formula's
// traps: the hue mean across 0/360 degrees, a' scaling near grey, the
// rotation term in the blues, very dark colours.
constexpr published_pair kPublishedPairs[] = {
	{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
	{{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
	{{50, 2.8361, -74.0200}, {50, 0, -82.7485}, 3.4412},
	{{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
	{{50, 0, 0}, {50, -1, 2}, 2.3669},
	{{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
	{{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
	{{50, 2.5, 0}, {73, 25, -18}, 27.1492},
	{{50, 2.5, 0}, {61, -5, 29}, 22.8977},
	{{50, 2.5, 0}, {56, -27, -3}, 31.9030},
	{{50, 2.5, 0}, {58, 24, 15}, 19.4535},
	{{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0000},
	{{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
	{{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
	{{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

struct solid_case {
	uint8 red, green, blue;
	uint8 index;
};

// Colours the palette holds exactly, near ones that must land on them, and
// a tan that a lightness-led distance would turn pink or grey.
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
	{200, 164, 140, 131},
};

} // namespace

TEST(PaletteMap, CIEDE2000MatchesThePublishedPairs)
{
	for (const published_pair& pair : kPublishedPairs) {
		SCOPED_TRACE(testing::Message() << pair.first.l << "," << pair.first.a
			<< "," << pair.first.b << " / " << pair.second.l << ","
			<< pair.second.a << "," << pair.second.b);
		EXPECT_NEAR(pair.difference, CIEDE2000Difference(pair.first,
			pair.second), 5e-5);
		EXPECT_NEAR(pair.difference, CIEDE2000Difference(pair.second,
			pair.first), 5e-5);
	}
	lab_color white = LabFromSRGB8(255, 255, 255);
	EXPECT_NEAR(100.0, white.l, 1e-9);
	EXPECT_NEAR(0.0, white.a, 1e-9);
	EXPECT_NEAR(0.0, white.b, 1e-9);
}

// The search prunes with the lightness bound; a bound above the true
// difference would drop the right entry.
TEST(PaletteMap, LightnessBoundNeverExceedsTheDifference)
{
	std::mt19937 random(7);
	std::uniform_int_distribution<int> level(0, 255);
	const PaletteSearch search;
	for (int i = 0; i < 20000; i++) {
		lab_color colour = LabFromSRGB8(level(random), level(random),
			level(random));
		const lab_color& entry = search.Lab(level(random) % 255);
		ASSERT_LE(CIEDE2000LightnessBound(colour.l, entry.l),
			CIEDE2000Difference(colour, entry) * (1.0 + 1e-12) + 1e-12);
	}
}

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

// Every opaque entry comes back as the lowest index of its colour: the
// palette repeats a few colours (19 and 136 are the same grey).
TEST(PaletteMap, EveryOpaqueEntryMapsToTheFirstEntryOfItsColour)
{
	const PaletteMap* map = PaletteMap::Default();
	int duplicates = 0;
	for (int i = 0; i < kPaletteSize - 1; i++) {
		const palette_color& entry = kSystemPalette[i];
		int first = 0;
		while (kSystemPalette[first].red != entry.red
			|| kSystemPalette[first].green != entry.green
			|| kSystemPalette[first].blue != entry.blue)
			first++;
		duplicates += first != i;
		EXPECT_EQ(first, map->IndexFor(entry.red, entry.green, entry.blue))
			<< "entry " << i;
	}
	EXPECT_EQ(19, map->IndexFor(kSystemPalette[136].red,
		kSystemPalette[136].green, kSystemPalette[136].blue));
	EXPECT_GT(duplicates, 0);
}

// The table as a whole: well formed, and no colour's answer is the
// transparent index. Short or blank data is not taken for a table.
TEST(PaletteMap, TableIsWholeAndNeverAnswersTheTransparentIndex)
{
	const PaletteMap* map = PaletteMap::Default();
	EXPECT_TRUE(map->IsValid());
	EXPECT_NE(kTransparentIndex, map->IndexFor(255, 255, 255));

	std::vector<uint8> blank(PaletteRuns::kHeaderSize + 2, 0);
	EXPECT_FALSE(PaletteRuns(blank.data(), 16).IsValid());
	EXPECT_FALSE(PaletteRuns(blank.data(), blank.size()).IsValid());
}

// A fresh random sample of the 2^24 colours at every run, each compared
// with a search of the whole palette. The table may differ only where
// float and double rounding disagree: at most 0.01 % of the colours, each
// within 0.1 of the best distance.
TEST(PaletteMap, AgreesWithTheWholePaletteOnARandomSample)
{
	constexpr int kThreads = 6;
	constexpr int kPerThread = (1 << 18) / kThreads + 1;
	const unsigned seed = std::random_device()();
	SCOPED_TRACE(testing::Message() << "seed " << seed);
	const PaletteMap* map = PaletteMap::Default();
	const PaletteSearch search;
	std::atomic<int> differ(0);
	std::atomic<int> farOff(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t]() {
			std::mt19937 random(seed + t);
			for (int i = 0; i < kPerThread; i++) {
				uint32 colour = random() & 0xffffff;
				uint8 red = colour >> 16, green = colour >> 8, blue = colour;
				lab_color lab = LabFromSRGB8(red, green, blue);
				// The table's answer as the hint only speeds the search
				// up: its answer does not depend on it.
				uint8 index = map->IndexFor(red, green, blue);
				double best;
				uint8 nearest = search.Nearest(lab, &best, index);
				if (index == nearest)
					continue;
				differ++;
				if (index == kTransparentIndex
					|| CIEDE2000Difference(lab, search.Lab(index)) > best + 0.1)
					farOff++;
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_LE(differ.load(), kThreads * kPerThread / 10000);
	EXPECT_EQ(0, farOff.load());
	EXPECT_EQ(PaletteMap::NearestIndex(200, 164, 140),
		map->IndexFor(200, 164, 140));
}

// Threads that all ask first get the one table, and draw the same icon.
TEST(PaletteMap, SameTableUnderConcurrentFirstUse)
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
