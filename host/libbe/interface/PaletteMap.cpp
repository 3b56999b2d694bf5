// PaletteMap: nearest palette entries by distance in OKLab, a colour space
// made so that equal distances look equally different; sRGB distances
// would favour the greens and crush the darks.
#include "PaletteMap.h"

#include <math.h>
#include <string.h>

#include "SystemPalette.h"

namespace BPrivate {

namespace {

struct lab_color {
	float l;
	float a;
	float b;
};

constexpr int kOpaqueEntries = kPaletteSize - 1;    // 255 is transparent

float
LinearFromSRGB(float value)
{
	return value <= 0.04045f ? value / 12.92f
		: powf((value + 0.055f) / 1.055f, 2.4f);
}

lab_color
LabFromLinear(float red, float green, float blue)
{
	float l = cbrtf(0.4122214708f * red + 0.5363325363f * green
		+ 0.0514459929f * blue);
	float m = cbrtf(0.2119034982f * red + 0.6806995451f * green
		+ 0.1073969566f * blue);
	float s = cbrtf(0.0883024619f * red + 0.2817188376f * green
		+ 0.6299787005f * blue);
	return {
		0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
		1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
		0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s
	};
}

float
Distance(const lab_color& x, const lab_color& y)
{
	float dl = x.l - y.l;
	float da = x.a - y.a;
	float db = x.b - y.b;
	return dl * dl + da * da + db * db;
}

// The opaque entries sorted by lightness, so that a search can stop once
// lightness alone puts every further entry beyond the best one found.
struct sorted_palette {
	lab_color colors[kOpaqueEntries];
	uint8 indices[kOpaqueEntries];
	uint8 positions[kOpaqueEntries];    // of each index in the sorted order

	sorted_palette()
	{
		for (int i = 0; i < kOpaqueEntries; i++) {
			const palette_color& entry = kSystemPalette[i];
			indices[i] = (uint8)i;
			colors[i] = LabFromLinear(LinearFromSRGB(entry.red / 255.0f),
				LinearFromSRGB(entry.green / 255.0f),
				LinearFromSRGB(entry.blue / 255.0f));
		}
		// Insertion sort: stable, so equal lightness keeps index order.
		for (int i = 1; i < kOpaqueEntries; i++) {
			lab_color color = colors[i];
			uint8 index = indices[i];
			int j = i;
			for (; j > 0 && colors[j - 1].l > color.l; j--) {
				colors[j] = colors[j - 1];
				indices[j] = indices[j - 1];
			}
			colors[j] = color;
			indices[j] = index;
		}
		for (int i = 0; i < kOpaqueEntries; i++)
			positions[indices[i]] = (uint8)i;
	}

	// Nearest entry; on equal distance the lower index wins, whatever order
	// the entries are visited in. A hint (the answer for a neighbouring
	// colour) starts the search with a close bound.
	uint8 Nearest(const lab_color& color, int hint = -1) const
	{
		float best = INFINITY;
		uint8 bestIndex = 0;
		if (hint >= 0) {
			best = Distance(colors[positions[hint]], color);
			bestIndex = (uint8)hint;
		}
		int low = 0;
		int high = kOpaqueEntries;
		while (low < high) {
			int middle = (low + high) / 2;
			if (colors[middle].l < color.l)
				low = middle + 1;
			else
				high = middle;
		}
		int down = low - 1;
		int up = low;
		while (up < kOpaqueEntries) {
			float dl = colors[up].l - color.l;
			if (dl * dl > best)
				break;
			_Consider(up++, color, best, bestIndex);
		}
		while (down >= 0) {
			float dl = color.l - colors[down].l;
			if (dl * dl > best)
				break;
			_Consider(down--, color, best, bestIndex);
		}
		return bestIndex;
	}

	void _Consider(int position, const lab_color& color, float& best,
		uint8& bestIndex) const
	{
		float distance = Distance(colors[position], color);
		if (distance < best
			|| (distance == best && indices[position] < bestIndex)) {
			best = distance;
			bestIndex = indices[position];
		}
	}
};

const sorted_palette&
SortedPalette()
{
	static const sorted_palette palette;
	return palette;
}

} // namespace

const PaletteMap*
PaletteMap::Default()
{
	// A function-local static is built exactly once, and threads arriving
	// during the build wait for it.
	static const PaletteMap map;
	return &map;
}

uint8
PaletteMap::NearestIndex(uint8 red, uint8 green, uint8 blue)
{
	return SortedPalette().Nearest(LabFromLinear(LinearFromSRGB(red / 255.0f),
		LinearFromSRGB(green / 255.0f), LinearFromSRGB(blue / 255.0f)));
}

uint8
PaletteMap::IndexFor(uint8 red, uint8 green, uint8 blue) const
{
	const uint8* candidates = fCandidates[((red >> kShift) << (2 * kBits))
		| ((green >> kShift) << kBits) | (blue >> kShift)];
	if (candidates[0] == candidates[kCandidates - 1])
		return candidates[0];
	const sorted_palette& palette = SortedPalette();
	lab_color color = LabFromLinear(fLinear[red], fLinear[green],
		fLinear[blue]);
	float best = INFINITY;
	uint8 bestIndex = candidates[0];
	for (int i = 0; i < kCandidates; i++) {
		float distance = Distance(palette.colors[palette.positions[
			candidates[i]]], color);
		// Candidates ascend, so the first of equal distances is the lowest.
		if (distance < best) {
			best = distance;
			bestIndex = candidates[i];
		}
	}
	return bestIndex;
}

// The corners of the cells lie at 0, 4, ..., 252 and 255 in each channel.
PaletteMap::PaletteMap()
{
	constexpr int kLevels = 1 << kBits;
	const sorted_palette& palette = SortedPalette();
	for (int i = 0; i < 256; i++)
		fLinear[i] = LinearFromSRGB(i / 255.0f);
	float corner[kCorners];
	for (int i = 0; i < kCorners; i++) {
		int value = i << kShift;
		corner[i] = fLinear[value > 255 ? 255 : value];
	}

	// The nearest entry of every corner, each search started from the
	// answer of the corner before it.
	int hint = -1;
	for (int r = 0; r < kCorners; r++) {
		for (int g = 0; g < kCorners; g++) {
			for (int b = 0; b < kCorners; b++) {
				hint = palette.Nearest(LabFromLinear(corner[r], corner[g],
					corner[b]), hint);
				fCorners[r][g][b] = (uint8)hint;
			}
		}
	}

	for (int r = 0; r < kLevels; r++) {
		for (int g = 0; g < kLevels; g++) {
			for (int b = 0; b < kLevels; b++) {
				uint8 found[8];
				int count = 0;
				for (int c = 0; c < 8; c++) {
					uint8 index = fCorners[r + (c >> 2)][g + ((c >> 1) & 1)]
						[b + (c & 1)];
					int at = 0;
					while (at < count && found[at] < index)
						at++;
					if (at < count && found[at] == index)
						continue;
					memmove(found + at + 1, found + at, count - at);
					found[at] = index;
					count++;
				}
				uint8* candidates = fCandidates[(r << (2 * kBits))
					| (g << kBits) | b];
				for (int i = 0; i < kCandidates; i++)
					candidates[i] = found[i < count ? i : count - 1];
			}
		}
	}
}

} // namespace BPrivate
