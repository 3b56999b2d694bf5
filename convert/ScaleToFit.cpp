#include "IconConversion.h"

void
ScaleToFit(uint16& width, uint16& height)
{
	uint16 w = width;
	uint16 h = height;

	if (w > h) {
		width = kFitBound;
		height = (uint16)((uint32)h * kFitBound / w);
		return;
	}
	// Equal sides take this branch. A single pixel (0 x 0) has no ratio:
	// it fills the whole icon.
	height = kFitBound;
	width = h == 0 ? kFitBound : (uint16)((uint32)w * kFitBound / h);
}
