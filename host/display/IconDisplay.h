// Showing 8-bit palette (B_CMAP8) icons outside the platform: on a terminal
// in 24-bit colour, and as PNG files with transparency. The palette is the
// platform's system palette; index 255 is transparent.
#ifndef MOSSVANE_ICON_DISPLAY_H
#define MOSSVANE_ICON_DISPLAY_H

#include <stdint.h>

#include <string>
#include <vector>

// An icon's pixels: one palette index per pixel, rows top to bottom, each
// row starting bytesPerRow bytes after the one before.
struct icon_pixels {
	const uint8_t* bits;
	int32_t width;
	int32_t height;
	int32_t bytesPerRow;
};

// Largest icon edge these functions take.
static constexpr int32_t kMaxIconEdge = 1024;

// True for pixels that checks what the functions below rely on: bits
// present, 1 to kMaxIconEdge pixels a side, rows at least width long.
bool IsValidIcon(const icon_pixels& icon);

// The icon as lines of terminal text, (height + 1) / 2 of them, each width
// character cells wide: a cell shows two pixel rows (the upper in the
// foreground of a half block, the lower in the background), in 24-bit
// colour. Transparent pixels keep the terminal's own background. Each line
// ends by restoring the default colours and has no newline. False for an
// invalid icon.
bool RenderIconToTerminal(const icon_pixels& icon,
	std::vector<std::string>* lines);

// Writes the icon to path as an 8-bit RGBA PNG, transparent pixels with
// alpha 0. Creates or replaces a regular file; never writes through a
// symbolic link or into anything else. False with a message in error.
bool WriteIconPng(const icon_pixels& icon, const char* path,
	std::string* error);

#endif // MOSSVANE_ICON_DISPLAY_H
