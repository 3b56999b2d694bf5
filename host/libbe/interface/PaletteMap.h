// PaletteMap: the system palette's inverse table, from an sRGB colour to the
// palette index that looks nearest to it. The colour cube is cut into cells
// of 4 levels per channel; each cell lists the entries nearest to its eight
// corners, and a colour is matched against that short list alone.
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

	static constexpr int kBits = 6;             // per channel
	static constexpr int kShift = 8 - kBits;
	static constexpr int kCells = 1 << (3 * kBits);
	static constexpr int kCandidates = 4;

private:
	PaletteMap();
	PaletteMap(const PaletteMap&);
	PaletteMap& operator=(const PaletteMap&);

	static constexpr int kCorners = (1 << kBits) + 1;

	uint8 fCandidates[kCells][kCandidates];   // ascending, the last repeated
	uint8 fCorners[kCorners][kCorners][kCorners];     // nearest at each corner
	float fLinear[256];                       // sRGB levels in linear light
};

} // namespace BPrivate

#endif // MOSSVANE_PALETTE_MAP_H
