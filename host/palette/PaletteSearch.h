// PaletteSearch: the opaque system palette entry nearest to a colour in
// CIEDE2000, found by searching the whole palette. This is the definition
// the inverse table is made from and checked against; drawing itself uses
// the table.
#ifndef MOSSVANE_PALETTE_SEARCH_H
#define MOSSVANE_PALETTE_SEARCH_H

#include <stddef.h>

#include "ColorDifference.h"
#include "SystemPalette.h"

namespace BPrivate {

class PaletteSearch {
public:
	static constexpr int kOpaqueEntries = kPaletteSize - 1;  // 255 is transparent

	PaletteSearch()
	{
		for (int i = 0; i < kOpaqueEntries; i++) {
			const palette_color& entry = kSystemPalette[i];
			fLab[i] = LabFromSRGB8(entry.red, entry.green, entry.blue);
			fOrder[i] = (uint8_t)i;
		}
		// Insertion sort by lightness: stable, so equal lightness keeps the
		// order of the indices.
		for (int i = 1; i < kOpaqueEntries; i++) {
			uint8_t index = fOrder[i];
			int j = i;
			for (; j > 0 && fLab[fOrder[j - 1]].l > fLab[index].l; j--)
				fOrder[j] = fOrder[j - 1];
			fOrder[j] = index;
		}
	}

	const lab_color& Lab(uint8_t index) const { return fLab[index]; }

	// The nearest opaque entry; of entries at the same distance the lowest
	// index. A hint (say the answer for a neighbouring colour) only makes
	// the search quicker. The distance found goes to *distance if asked.
	uint8_t Nearest(const lab_color& color, double* distance = NULL,
		int hint = -1) const
	{
		double best = INFINITY;
		uint8_t bestIndex = 0;
		if (hint >= 0 && hint < kOpaqueEntries) {
			best = CIEDE2000Difference(color, fLab[hint]);
			bestIndex = (uint8_t)hint;
		}
		int up = _FirstAtLeast(color.l);
		for (int i = up; i < kOpaqueEntries; i++) {
			if (!_Consider(fOrder[i], color, best, bestIndex))
				break;
		}
		for (int i = up - 1; i >= 0; i--) {
			if (!_Consider(fOrder[i], color, best, bestIndex))
				break;
		}
		if (distance != NULL)
			*distance = best;
		return bestIndex;
	}

private:
	int _FirstAtLeast(double l) const
	{
		int low = 0;
		int high = kOpaqueEntries;
		while (low < high) {
			int middle = (low + high) / 2;
			if (fLab[fOrder[middle]].l < l)
				low = middle + 1;
			else
				high = middle;
		}
		return low;
	}

	// False once the lightness bound puts this entry, and so every entry
	// farther along the lightness order, beyond the best distance found.
	// The slack keeps a rounding of the bound from dropping a tie.
	bool _Consider(uint8_t index, const lab_color& color, double& best,
		uint8_t& bestIndex) const
	{
		const lab_color& entry = fLab[index];
		if (CIEDE2000LightnessBound(color.l, entry.l)
				> best * (1.0 + 1e-9) + 1e-12)
			return false;
		double distance = CIEDE2000Difference(color, entry);
		if (distance < best || (distance == best && index < bestIndex)) {
			best = distance;
			bestIndex = index;
		}
		return true;
	}

	lab_color fLab[kOpaqueEntries];
	uint8_t fOrder[kOpaqueEntries];    // indices by ascending lightness
};

} // namespace BPrivate

#endif // MOSSVANE_PALETTE_SEARCH_H
