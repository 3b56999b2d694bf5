// What the kit knows of each colour space it holds.
#ifndef MOSSVANE_COLOR_SPACES_H
#define MOSSVANE_COLOR_SPACES_H

#include "Kits.h"

namespace BPrivate {

// Bytes a pixel, or 0 for a colour space the kit does not hold.
inline int32
BytesPerPixel(color_space space)
{
	switch (space) {
		case B_CMAP8:
		case B_GRAY8:
			return 1;
		case B_RGB32:
		case B_RGBA32:
			return 4;
		default:
			return 0;
	}
}

} // namespace BPrivate

#endif // MOSSVANE_COLOR_SPACES_H
