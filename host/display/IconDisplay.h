// Showing 8-bit palette (B_CMAP8) icons outside the platform: on a terminal
// in the colours it can show, as plain text, and as PNG files with
// transparency. The palette is the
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

// The colours a terminal shows, as far as its environment tells.
enum terminal_colors {
	kTerminalNoColors,
	kTerminal8Colors,      // the ANSI colours (SGR 30-37, 40-47)
	kTerminal16Colors,     // and their bright forms (SGR 90-97, 100-107)
	kTerminal256Colors,    // xterm's colour cube and grey ramp
	kTerminal24BitColors
};

// What a terminal promises: 24-bit colour only where COLORTERM says
// truecolor or 24bit (or TERM ends in -direct); 256 colours for a TERM
// ending in -256color; none for dumb; 8 for the Linux console or an unset
// TERM; 16 for every other name (xterm, screen, rxvt and the like). Either
// may be NULL.
terminal_colors TerminalColors(const char* term, const char* colorTerm);

// The icon as lines of terminal text, (height + 1) / 2 of them, each width
// character cells wide: a cell shows two pixel rows (the upper in the
// foreground of a half block, the lower in the background), each pixel in
// the nearest colour (CIEDE2000) the terminal has. Transparent pixels keep
// the terminal's own background. Each line ends by restoring the default
// colours and has no newline. False for an invalid icon. Asked to draw on
// a terminal that promises no colours, it uses the 8 ANSI ones.
bool RenderIconToTerminal(const icon_pixels& icon,
	std::vector<std::string>* lines, terminal_colors colors);
// The same in the colours TERM and COLORTERM promise.
bool RenderIconToTerminal(const icon_pixels& icon,
	std::vector<std::string>* lines);

// The icon as plain text, for a file or a pipe: one line per pixel row,
// each pixel its palette index in two hex digits, ".." where transparent.
// False for an invalid icon.
bool RenderIconAsText(const icon_pixels& icon, std::vector<std::string>* lines);

// Writes the icon to path as an 8-bit RGBA PNG, transparent pixels with
// alpha 0. Creates or replaces a regular file; never writes through a
// symbolic link or into anything else. False with a message in error.
bool WriteIconPng(const icon_pixels& icon, const char* path,
	std::string* error);

#endif // MOSSVANE_ICON_DISPLAY_H
