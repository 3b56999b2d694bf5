// Turning one file's picture into its own large and mini icons.
#ifndef MOSSVANE_ICON_CONVERSION_H
#define MOSSVANE_ICON_CONVERSION_H

#include "Kits.h"

// The extent of the last pixel of a large icon's side: the fit bound.
const uint16 kFitBound = B_LARGE_ICON - 1;

// Loads the entry's file as a picture and stores its large and mini icons.
// B_OK once both icons were handed to the store, B_ERROR when the file is
// skipped (no path, no picture, no usable node-info).
status_t ConvertToIcon(BEntry* entry);

// Fits an extent into the large icon, keeping its proportions: the larger
// side becomes kFitBound, the other is scaled by the same exact ratio and
// its fraction dropped.
void ScaleToFit(uint16& width, uint16& height);

// Draws the whole picture into the rectangle (0, 0)-(width, height) of a
// fresh, otherwise transparent size x size icon and stores it as the node's
// icon of that size.
void ScaleBitmapToIcon(BNodeInfo* info, BBitmap* picture, icon_size size,
	uint16 width, uint16 height);

// Sets the bitmap's first width x height pixel bytes to the transparent index.
void FillTransparent(BBitmap* bitmap);

// The largest extent a side can have.
const uint16 kMaxExtent = 65535;

// One extent value from a bounds difference: truncated toward zero to 64
// bits, then held at kMaxExtent. Keeping only the low 16 bits would give a
// side longer than 65,536 pixels a small extent, and a very wide picture
// an icon of the wrong shape.
inline uint16
ExtentFromDifference(float difference)
{
	int64 extent = (int64)difference;
	return extent > kMaxExtent ? kMaxExtent : (uint16)extent;
}

#endif // MOSSVANE_ICON_CONVERSION_H
