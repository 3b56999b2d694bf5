#include "IconConversion.h"

void
FillTransparent(BBitmap* bitmap)
{
	BRect bounds = bitmap->Bounds();
	int32 count = (int32)((bounds.right - bounds.left + 1)
		* (bounds.bottom - bounds.top + 1));

	// The count is of pixels; it never goes past the bitmap's own memory.
	uint8* bits = static_cast<uint8*>(bitmap->Bits());
	if (bits == NULL)
		return;
	if (count > bitmap->BitsLength())
		count = bitmap->BitsLength();

	for (int32 i = 0; i < count; i++)
		bits[i] = B_TRANSPARENT_MAGIC_CMAP8;
}
