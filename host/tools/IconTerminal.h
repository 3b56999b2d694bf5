// A B_CMAP8 icon drawn with 24-bit colour escapes, two pixel rows per
// character cell; transparent pixels are left blank.
#ifndef MOSSVANE_TOOLS_ICON_TERMINAL_H
#define MOSSVANE_TOOLS_ICON_TERMINAL_H

#include <stdint.h>

#include <string>

#include "Kits.h"

std::string RenderIconForTerminal(const uint8_t* pixels, int size);

#endif // MOSSVANE_TOOLS_ICON_TERMINAL_H
