/*
 * Pairs each even pixel row with the row below it and returns one line of text per pair, taking
 * colours from the system palette. Each coloured cell resets its own colours, so none leak into
 * blank cells.
 */
#include "IconTerminal.h"

#include "SystemPalette.h"

#include <stdio.h>

std::string
RenderIconForTerminal(const uint8_t* pixels, int size)
{
	std::string out;
	// The two-colour form is longest: 43 bytes with every component at three digits, plus the NUL,
	// so 44 of 48.
	char escape[48];
	for (int y = 0; y < size; y += 2) {
		for (int x = 0; x < size; x++) {
			uint8_t top = pixels[y * size + x];
			uint8_t bottom = y + 1 < size ? pixels[(y + 1) * size + x] : kTransparentIndex;
			const palette_color& upper = kSystemPalette[top];
			const palette_color& lower = kSystemPalette[bottom];
			if (top == kTransparentIndex && bottom == kTransparentIndex) {
				out += ' ';
			} else if (bottom == kTransparentIndex) {
				snprintf(escape, sizeof(escape), "\x1b[38;2;%d;%d;%dm\u2580\x1b[0m",
					upper.red, upper.green, upper.blue);
				out += escape;
			} else if (top == kTransparentIndex) {
				snprintf(escape, sizeof(escape), "\x1b[38;2;%d;%d;%dm\u2584\x1b[0m",
					lower.red, lower.green, lower.blue);
				out += escape;
			} else {
				snprintf(escape, sizeof(escape),
					"\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm\u2580\x1b[0m",
					upper.red, upper.green, upper.blue, lower.red, lower.green, lower.blue);
				out += escape;
			}
		}
		out += '\n';
	}
	return out;
}
