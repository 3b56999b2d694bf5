// PaletteMap: the system palette's inverse table, from an sRGB colour to the
// opaque palette entry nearest to it in CIEDE2000, the colour difference
// made to match what the eye sees. The table is made ahead of time by a
// search of the whole palette for every colour (host/palette) and is part
// of libbe's read-only data, so a process pays nothing to set it up.
#ifndef MOSSVANE_PALETTE_MAP_H
#define MOSSVANE_PALETTE_MAP_H

#include "Kits.h"
#include "PaletteRuns.h"

namespace BPrivate {

class PaletteMap {
public:
	// The one table of the process.
	static const PaletteMap* Default();

	// The opaque palette index nearest to the colour (never the transparent
	// index 255); of entries equally near, the lowest index.
	uint8 IndexFor(uint8 red, uint8 green, uint8 blue) const
	{
		return fRuns.IndexFor(red, green, blue);
	}

	// Whether the embedded table is whole and well formed (reads it all).
	bool IsValid() const { return fRuns.IsValid(); }

	// The answer by definition: a search of the whole palette for the
	// colour, as the table was made.
	static uint8 NearestIndex(uint8 red, uint8 green, uint8 blue);

private:
	PaletteMap();
	PaletteMap(const PaletteMap&);
	PaletteMap& operator=(const PaletteMap&);

	PaletteRuns fRuns;
};

} // namespace BPrivate

#endif // MOSSVANE_PALETTE_MAP_H
