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
	}

	// Nearest entry; on equal distance the lower index wins, whatever order
	// the entries are visited in.
	uint8 Nearest(const lab_color& color) const
	{
		int low = 0;
		int high = kOpaqueEntries;
		while (low < high) {
			int middle = (low + high) / 2;
			if (colors[middle].l < color.l)
				low = middle + 1;
			else
				high = middle;
		}
		float best = INFINITY;
		uint8 bestIndex = 0;
		int down = low - 1;
		int up = low;
		while (down >= 0 || up < kOpaqueEntries) {
			bool progressed = false;
			if (up < kOpaqueEntries) {
				float dl = colors[up].l - color.l;
				if (dl * dl <= best) {
					_Consider(up, color, best, bestIndex);
					up++;
					progressed = true;
				} else
					up = kOpaqueEntries;
			}
			if (down >= 0) {
				float dl = color.l - colors[down].l;
				if (dl * dl <= best) {
					_Consider(down, color, best, bestIndex);
					down--;
					progressed = true;
				} else
					down = -1;
			}
			if (!progressed)
				break;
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

// Each cell of the table answers for the colour at its centre.
PaletteMap::PaletteMap()
{
	constexpr int kLevels = 1 << kBits;
	const sorted_palette& palette = SortedPalette();
	float linear[kLevels];
	for (int i = 0; i < kLevels; i++) {
		float centre = ((i << kShift) + ((1 << kShift) - 1) / 2.0f) / 255.0f;
		linear[i] = LinearFromSRGB(centre);
	}
	for (int r = 0; r < kLevels; r++) {
		for (int g = 0; g < kLevels; g++) {
			uint8* row = fTable + ((r << (2 * kBits)) | (g << kBits));
			for (int b = 0; b < kLevels; b++)
				row[b] = palette.Nearest(LabFromLinear(linear[r], linear[g],
					linear[b]));
		}
	}
}

} // namespace BPrivate
