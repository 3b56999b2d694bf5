// PaletteMap: lookups in the embedded table (PaletteTable.S).
#include "PaletteMap.h"

#include "PaletteSearch.h"

extern "C" const uint8 mossvane_palette_runs[];
extern "C" const uint32 mossvane_palette_runs_size;

namespace BPrivate {

PaletteMap::PaletteMap()
	:
	fRuns(mossvane_palette_runs, mossvane_palette_runs_size)
{
}

const PaletteMap*
PaletteMap::Default()
{
	static const PaletteMap map;
	return &map;
}

uint8
PaletteMap::NearestIndex(uint8 red, uint8 green, uint8 blue)
{
	// The palette in CIELAB, computed once for the process.
	static const PaletteSearch search;
	return search.Nearest(LabFromSRGB8(red, green, blue));
}

} // namespace BPrivate
