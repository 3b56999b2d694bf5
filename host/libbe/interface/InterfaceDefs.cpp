// The Interface Kit's exported constants.
#include "Kits.h"

#include "SystemPalette.h"

const uint8 B_TRANSPARENT_MAGIC_CMAP8 = kTransparentIndex;
