// PaletteMap: the system palette's inverse table, from an sRGB colour to the
// palette index that looks nearest to it. The colour cube is cut into cells
// of 8 levels per channel; each cell lists every entry that can be nearest
// to one of its colours, and a colour is matched against that short list
// alone (or, in the few cells where the list is too long, against the whole
// palette).
#ifndef MOSSVANE_PALETTE_MAP_H
#define MOSSVANE_PALETTE_MAP_H

#include "Kits.h"

namespace BPrivate {

class PaletteMap {
public:
	// The one table of the process, built on first use; concurrent first
	// callers wait for the same build.
	static const PaletteMap* Default();

	// The opaque palette index nearest to the colour (never the transparent
	// index 255).
	uint8 IndexFor(uint8 red, uint8 green, uint8 blue) const;

	// The same answer, found by searching the whole palette for the colour
	// itself rather than its cell of the table.
	static uint8 NearestIndex(uint8 red, uint8 green, uint8 blue);

	static constexpr int kBits = 5;             // per channel
	static constexpr int kShift = 8 - kBits;
	static constexpr int kCells = 1 << (3 * kBits);
	static constexpr int kCandidates = 8;

private:
	PaletteMap();
	PaletteMap(const PaletteMap&);
	PaletteMap& operator=(const PaletteMap&);

	// Ascending, the last repeated; a first entry of 255 (never a
	// candidate) marks a cell searched in the whole palette.
	uint8 fCandidates[kCells][kCandidates];
	float fLinear[256];                       // sRGB levels in linear light
};

} // namespace BPrivate

#endif // MOSSVANE_PALETTE_MAP_H
