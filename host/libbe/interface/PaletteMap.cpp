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

// OKLab in two steps: the cube roots of the cone responses l, m and s,
// which grow with every channel, and a linear map of those roots.
constexpr float kLabFromRoots[3][3] = {
	{0.2104542553f, 0.7936177850f, -0.0040720468f},
	{1.9779984951f, -2.4285922050f, 0.4505937099f},
	{0.0259040371f, 0.7827717662f, -0.8086757660f}
};

void
RootsFromLinear(float red, float green, float blue, float* roots)
{
	roots[0] = cbrtf(0.4122214708f * red + 0.5363325363f * green
		+ 0.0514459929f * blue);
	roots[1] = cbrtf(0.2119034982f * red + 0.6806995451f * green
		+ 0.1073969566f * blue);
	roots[2] = cbrtf(0.0883024619f * red + 0.2817188376f * green
		+ 0.6299787005f * blue);
}

lab_color
LabFromLinear(float red, float green, float blue)
{
	float roots[3];
	RootsFromLinear(red, green, blue, roots);
	float lab[3];
	for (int i = 0; i < 3; i++) {
		lab[i] = kLabFromRoots[i][0] * roots[0] + kLabFromRoots[i][1] * roots[1]
			+ kLabFromRoots[i][2] * roots[2];
	}
	return {lab[0], lab[1], lab[2]};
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
		int low = FirstAtLeast(color.l);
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

	// The first position whose lightness is not below l.
	int FirstAtLeast(float l) const
	{
		int low = 0;
		int high = kOpaqueEntries;
		while (low < high) {
			int middle = (low + high) / 2;
			if (colors[middle].l < l)
				low = middle + 1;
			else
				high = middle;
		}
		return low;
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

// The squared distance from a colour to the farthest point of a box.
float
BoxFarthest(const lab_color& color, const float* low,
	const float* high)
{
	const float value[3] = {color.l, color.a, color.b};
	float distance = 0.0f;
	for (int i = 0; i < 3; i++) {
		float below = value[i] - low[i];
		float above = high[i] - value[i];
		float d = below > above ? below : above;
		distance += d * d;
	}
	return distance;
}

// Whether a colour of the box is at least as near to entry as to other: the
// colours p with |p - entry|^2 <= |p - other|^2 form the half-space
// 2 p . (other - entry) <= |other|^2 - |entry|^2, which meets the box where
// the box's lowest value of the left side does.
bool
MayBeNearer(const lab_color& entry, const lab_color& other, const float* low,
	const float* high)
{
	const float e[3] = {entry.l, entry.a, entry.b};
	const float o[3] = {other.l, other.a, other.b};
	float left = 0.0f, right = 0.0f, size = 0.0f;
	for (int i = 0; i < 3; i++) {
		float d = o[i] - e[i];
		left += 2.0f * d * (d > 0.0f ? low[i] : high[i]);
		right += o[i] * o[i] - e[i] * e[i];
		size += o[i] * o[i] + e[i] * e[i];
	}
	// Slack for float rounding, in proportion to the terms' size.
	return left <= right + 1e-5f * size;
}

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
	if (candidates[0] == kTransparentIndex)
		return palette.Nearest(color, candidates[1]);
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

// Each cell is bounded in OKLab by the box around its eight corners, widened
// for the bulge of the curved mapping between them. The entry nearest to the
// cell's centre lies at most its farthest distance from that box away from
// any colour of the cell, so only an entry nearer than that to the box can
// be the nearest to one of them: those are the cell's candidates. (The
// tests compare the table with a search of the whole palette for every
// colour.)
PaletteMap::PaletteMap()
{
	constexpr int kLevels = 1 << kBits;
	constexpr int kCorners = kLevels + 1;
	// The box grows by this share of its extent on every side, and by a
	// little for float rounding; a wider box only adds candidates.
	constexpr float kBulge = 0.1f;
	constexpr float kMargin = 1e-5f;
	const sorted_palette& palette = SortedPalette();
	for (int i = 0; i < 256; i++)
		fLinear[i] = LinearFromSRGB(i / 255.0f);
	float corner[kCorners];
	for (int i = 0; i < kCorners; i++) {
		int value = i << kShift;
		corner[i] = fLinear[value > 255 ? 255 : value];
	}

	// Lines of corners along blue: [red offset][green offset][blue].
	lab_color lines[2][2][kCorners];
	uint8 found[kOpaqueEntries];
	int hint = -1;
	for (int r = 0; r < kLevels; r++) {
		for (int g = 0; g < kLevels; g++) {
			for (int dr = 0; dr < 2; dr++) {
				if (g > 0)
					memcpy(lines[dr][0], lines[dr][1], sizeof(lines[dr][0]));
				for (int dg = g > 0 ? 1 : 0; dg < 2; dg++) {
					for (int b = 0; b < kCorners; b++) {
						lines[dr][dg][b] = LabFromLinear(corner[r + dr],
							corner[g + dg], corner[b]);
					}
				}
			}
			for (int b = 0; b < kLevels; b++) {
				float low[3] = {INFINITY, INFINITY, INFINITY};
				float high[3] = {-INFINITY, -INFINITY, -INFINITY};
				for (int c = 0; c < 8; c++) {
					const lab_color& at = lines[c >> 2][(c >> 1) & 1]
						[b + (c & 1)];
					const float value[3] = {at.l, at.a, at.b};
					for (int i = 0; i < 3; i++) {
						if (value[i] < low[i])
							low[i] = value[i];
						if (value[i] > high[i])
							high[i] = value[i];
					}
				}
				lab_color centre;
				float* centreValue[3] = {&centre.l, &centre.a, &centre.b};
				for (int i = 0; i < 3; i++) {
					float grow = (high[i] - low[i]) * kBulge + kMargin;
					*centreValue[i] = (low[i] + high[i]) / 2;
					low[i] -= grow;
					high[i] += grow;
				}

				hint = palette.Nearest(centre, hint);
				const lab_color& nearest = palette.colors[palette.positions[hint]];
				float bound = BoxFarthest(nearest, low, high);
				int count = 0;
				for (int i = palette.FirstAtLeast(low[0] - sqrtf(bound));
						i < kOpaqueEntries; i++) {
					const lab_color& entry = palette.colors[i];
					float below = low[0] - entry.l;
					if (below > 0.0f && below * below > bound)
						continue;
					float above = entry.l - high[0];
					if (above > 0.0f && above * above > bound)
						break;
					if (!MayBeNearer(entry, nearest, low, high))
						continue;
					uint8 index = palette.indices[i];
					int at = count;
					for (; at > 0 && found[at - 1] > index; at--)
						found[at] = found[at - 1];
					found[at] = index;
					count++;
				}

				uint8* candidates = fCandidates[(r << (2 * kBits))
					| (g << kBits) | b];
				if (count > kCandidates) {
					// Too many to list: searched in the whole palette,
					// starting from the centre's entry.
					candidates[0] = kTransparentIndex;
					for (int i = 1; i < kCandidates; i++)
						candidates[i] = (uint8)hint;
					continue;
				}
				for (int i = 0; i < kCandidates; i++)
					candidates[i] = found[i < count ? i : count - 1];
			}
		}
	}
}

} // namespace BPrivate
