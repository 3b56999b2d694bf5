// PaletteRuns: the inverse table of the system palette in its kept form.
// Along blue, the nearest entry changes only a few times, so each line of
// constant red and green is stored as runs:
//
//   uint32 starts[65537]   little-endian; line (red << 8 | green) holds the
//                          runs from starts[line] to starts[line + 1]
//   then per run two bytes: the last blue of the run, the palette index
//
// A line's runs ascend in blue and the last one ends at 255.
#ifndef MOSSVANE_PALETTE_RUNS_H
#define MOSSVANE_PALETTE_RUNS_H

#include <stddef.h>
#include <stdint.h>

#include "ByteOrder.h"
#include "SystemPalette.h"

namespace BPrivate {

static constexpr size_t kPaletteRunLines = 1 << 16;

class PaletteRuns {
public:
	PaletteRuns(const uint8_t* data, size_t size)
		: fStarts(data), fRuns(data + 4 * (kPaletteRunLines + 1)), fSize(size)
	{
	}

	// Whether the data has the layout above and names only opaque entries;
	// reads it all, so it is for tools and tests, not for every lookup.
	bool IsValid() const
	{
		constexpr size_t kHeader = 4 * (kPaletteRunLines + 1);
		if (fSize < kHeader || _Start(0) != 0)
			return false;
		size_t runs = _Start(kPaletteRunLines);
		if (runs > (fSize - kHeader) / 2 || kHeader + 2 * runs != fSize)
			return false;
		for (size_t line = 0; line < kPaletteRunLines; line++) {
			uint32_t first = _Start(line);
			uint32_t end = _Start(line + 1);
			if (end <= first || end > runs)
				return false;
			int previous = -1;
			for (uint32_t run = first; run < end; run++) {
				int last = fRuns[2 * run];
				if (last <= previous || fRuns[2 * run + 1] == kTransparentIndex)
					return false;
				previous = last;
			}
			if (previous != 255)
				return false;
		}
		return true;
	}

	uint8_t IndexFor(uint8_t red, uint8_t green, uint8_t blue) const
	{
		size_t line = ((size_t)red << 8) | green;
		const uint8_t* run = fRuns + 2 * (size_t)_Start(line);
		while (run[0] < blue)
			run += 2;
		return run[1];
	}

private:
	uint32_t _Start(size_t line) const { return ReadLE32(fStarts + 4 * line); }

	const uint8_t* fStarts;
	const uint8_t* fRuns;
	size_t fSize;
};

} // namespace BPrivate

#endif // MOSSVANE_PALETTE_RUNS_H
