// Terminal and PNG output of palette icons.
#include "IconDisplay.h"

#include "ColorDifference.h"
#include "CommandLine.h"
#include "SystemPalette.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <mutex>
#include <new>

namespace {

const char* const kUpperHalfBlock = "\xE2\x96\x80";    // U+2580
const char* const kLowerHalfBlock = "\xE2\x96\x84";    // U+2584
const char* const kResetColours = "\x1b[0m";

// The palette index at (x, y), or -1 below the last row and for the
// transparent entry (the palette marks it with alpha 0).
int
PixelIndex(const icon_pixels& icon, int32_t x, int32_t y)
{
	if (y >= icon.height)
		return -1;
	uint8_t index = icon.bits[(size_t)y * icon.bytesPerRow + x];
	return kSystemPalette[index].alpha == 0 ? -1 : index;
}

// xterm's default values of the 16 ANSI colours: what most terminals show
// for them, and the closest thing to a promise there is.
const uint8_t kAnsiColors[16][3] = {
	{0, 0, 0}, {205, 0, 0}, {0, 205, 0}, {205, 205, 0},
	{0, 0, 238}, {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
	{127, 127, 127}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
	{92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

// The 256-colour set's entries 16 to 255: a 6x6x6 cube and 24 greys. Its
// first 16 are the ANSI colours, whose values differ between terminals,
// so they are left out.
void
Xterm256Color(int entry, uint8_t rgb[3])
{
	static const uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
	if (entry >= 232) {
		uint8_t grey = (uint8_t)(8 + 10 * (entry - 232));
		rgb[0] = rgb[1] = rgb[2] = grey;
		return;
	}
	int cube = entry - 16;
	rgb[0] = kCubeLevels[cube / 36];
	rgb[1] = kCubeLevels[cube / 6 % 6];
	rgb[2] = kCubeLevels[cube % 6];
}

// For each palette index, the terminal colour nearest it in CIEDE2000:
// an ANSI number (0-7 or 0-15) or an entry of the 256-colour set.
struct nearest_table {
	uint8_t entry[kPaletteSize];
};

nearest_table
MakeNearestTable(terminal_colors colors)
{
	int first = 0;
	int count = colors == kTerminal8Colors ? 8 : 16;
	if (colors == kTerminal256Colors) {
		first = 16;
		count = 240;
	}
	std::vector<BPrivate::lab_color> candidates;
	for (int i = 0; i < count; i++) {
		uint8_t rgb[3];
		if (colors == kTerminal256Colors)
			Xterm256Color(first + i, rgb);
		else
			memcpy(rgb, kAnsiColors[i], 3);
		candidates.push_back(BPrivate::LabFromSRGB8(rgb[0], rgb[1], rgb[2]));
	}
	nearest_table table;
	for (int index = 0; index < kPaletteSize; index++) {
		const palette_color& c = kSystemPalette[index];
		BPrivate::lab_color lab = BPrivate::LabFromSRGB8(c.red, c.green, c.blue);
		int best = 0;
		double bestDifference = 1e30;
		for (int i = 0; i < count; i++) {
			double difference = BPrivate::CIEDE2000Difference(lab, candidates[i]);
			if (difference < bestDifference) {
				bestDifference = difference;
				best = i;
			}
		}
		table.entry[index] = (uint8_t)(first + best);
	}
	return table;
}

const nearest_table&
NearestTable(terminal_colors colors)
{
	static std::once_flag made[3];
	static nearest_table tables[3];
	int which = colors == kTerminal8Colors ? 0 : colors == kTerminal16Colors ? 1 : 2;
	std::call_once(made[which], [&] { tables[which] = MakeNearestTable(colors); });
	return tables[which];
}

// The SGR parameters that set the foreground (or the background) to the
// palette index's colour.
void
AppendColor(std::string* line, bool foreground, int index,
	terminal_colors colors)
{
	char code[32];
	if (colors == kTerminal24BitColors) {
		const palette_color& c = kSystemPalette[index];
		snprintf(code, sizeof(code), "%s;2;%u;%u;%u", foreground ? "38" : "48",
			c.red, c.green, c.blue);
	} else {
		int entry = NearestTable(colors).entry[index];
		if (colors == kTerminal256Colors)
			snprintf(code, sizeof(code), "%s;5;%d", foreground ? "38" : "48", entry);
		else if (entry < 8)
			snprintf(code, sizeof(code), "%d", (foreground ? 30 : 40) + entry);
		else
			snprintf(code, sizeof(code), "%d", (foreground ? 90 : 100) + entry - 8);
	}
	*line += code;
}

bool
EndsWith(const char* text, const char* end)
{
	size_t length = strlen(text);
	size_t endLength = strlen(end);
	return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

void RenderLines(const icon_pixels& icon, terminal_colors colors,
	std::vector<std::string>* lines);
void RenderText(const icon_pixels& icon, std::vector<std::string>* lines);
bool WriteIconPngFile(const icon_pixels& icon, const char* path,
	std::string* error);

// Through libpng's simplified interface, which reports errors as a result
// and a message rather than by longjmp.
bool
WritePngPixels(FILE* file, const std::vector<png_byte>& pixels, int32_t width,
	int32_t height, std::string* error)
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	image.width = (png_uint_32)width;
	image.height = (png_uint_32)height;
	image.format = PNG_FORMAT_RGBA;
	if (png_image_write_to_stdio(&image, file, 0, pixels.data(), 0, NULL) == 0) {
		*error = std::string("the PNG could not be written: ") + image.message;
		png_image_free(&image);
		return false;
	}
	return true;
}

} // namespace

bool
IsValidIcon(const icon_pixels& icon)
{
	return icon.bits != NULL && icon.width > 0 && icon.height > 0
		&& icon.width <= kMaxIconEdge && icon.height <= kMaxIconEdge
		&& icon.bytesPerRow >= icon.width;
}

terminal_colors
TerminalColors(const char* term, const char* colorTerm)
{
	if (colorTerm != NULL && (strcmp(colorTerm, "truecolor") == 0
			|| strcmp(colorTerm, "24bit") == 0)) {
		return kTerminal24BitColors;
	}
	if (term == NULL || term[0] == '\0')
		return kTerminal8Colors;
	if (strcmp(term, "dumb") == 0)
		return kTerminalNoColors;
	if (EndsWith(term, "-direct"))
		return kTerminal24BitColors;
	if (EndsWith(term, "-256color"))
		return kTerminal256Colors;
	if (strcmp(term, "linux") == 0 || strncmp(term, "linux-", 6) == 0)
		return kTerminal8Colors;
	return kTerminal16Colors;
}

bool
RenderIconToTerminal(const icon_pixels& icon, std::vector<std::string>* lines,
	terminal_colors colors)
{
	if (lines == NULL || !IsValidIcon(icon))
		return false;
	if (colors == kTerminalNoColors)
		colors = kTerminal8Colors;
	try {
		RenderLines(icon, colors, lines);
	} catch (const std::bad_alloc&) {
		lines->clear();
		return false;
	}
	return true;
}

bool
RenderIconToTerminal(const icon_pixels& icon, std::vector<std::string>* lines)
{
	return RenderIconToTerminal(icon, lines,
		TerminalColors(getenv("TERM"), getenv("COLORTERM")));
}

bool
RenderIconAsText(const icon_pixels& icon, std::vector<std::string>* lines)
{
	if (lines == NULL || !IsValidIcon(icon))
		return false;
	try {
		RenderText(icon, lines);
	} catch (const std::bad_alloc&) {
		lines->clear();
		return false;
	}
	return true;
}

bool
WriteIconPng(const icon_pixels& icon, const char* path, std::string* error)
{
	std::string ignored;
	if (error == NULL)
		error = &ignored;
	if (path == NULL || !IsValidIcon(icon)) {
		*error = "not an icon";
		return false;
	}
	try {
		return WriteIconPngFile(icon, path, error);
	} catch (const std::bad_alloc&) {
		*error = "out of memory";
		return false;
	}
}

namespace {

void
RenderLines(const icon_pixels& icon, terminal_colors colors,
	std::vector<std::string>* lines)
{
	lines->clear();
	for (int32_t y = 0; y < icon.height; y += 2) {
		std::string line;
		for (int32_t x = 0; x < icon.width; x++) {
			int upper = PixelIndex(icon, x, y);
			int lower = PixelIndex(icon, x, y + 1);
			line += "\x1b[";
			if (upper >= 0) {
				AppendColor(&line, true, upper, colors);
				line += ';';
				if (lower >= 0)
					AppendColor(&line, false, lower, colors);
				else
					line += "49";
				line += 'm';
				line += kUpperHalfBlock;
			} else if (lower >= 0) {
				AppendColor(&line, true, lower, colors);
				line += ";49m";
				line += kLowerHalfBlock;
			} else
				line += "39;49m ";
		}
		line += kResetColours;
		lines->push_back(line);
	}
}

void
RenderText(const icon_pixels& icon, std::vector<std::string>* lines)
{
	static const char kHex[] = "0123456789abcdef";
	lines->clear();
	for (int32_t y = 0; y < icon.height; y++) {
		std::string line;
		for (int32_t x = 0; x < icon.width; x++) {
			int index = PixelIndex(icon, x, y);
			if (index < 0) {
				line += "..";
				continue;
			}
			line += kHex[index >> 4];
			line += kHex[index & 0xF];
		}
		lines->push_back(line);
	}
}

bool
WriteIconPngFile(const icon_pixels& icon, const char* path, std::string* error)
{
	// An icon is at most kMaxIconEdge pixels square: the buffer is small.
	std::vector<png_byte> pixels((size_t)icon.width * icon.height * 4);
	for (int32_t y = 0; y < icon.height; y++) {
		for (int32_t x = 0; x < icon.width; x++) {
			const palette_color& c
				= kSystemPalette[icon.bits[(size_t)y * icon.bytesPerRow + x]];
			png_bytep p = &pixels[((size_t)y * icon.width + x) * 4];
			p[0] = c.red;
			p[1] = c.green;
			p[2] = c.blue;
			p[3] = c.alpha;
		}
	}

	// Whatever is there must be a regular file (never a link, a FIFO or a
	// device); it is replaced whole, by a new file renamed over it, so
	// that a failed write leaves the old one as it was.
	struct stat st;
	if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
		*error = "not a regular file";
		return false;
	}
	std::string temporary = std::string(path) + ".XXXXXX";
	int fd = mkostemp(&temporary[0], O_CLOEXEC);
	if (fd < 0) {
		*error = BPrivate::ErrnoText(errno);
		return false;
	}
	FILE* file = fdopen(fd, "wb");
	if (file == NULL) {
		*error = BPrivate::ErrnoText(errno);
		close(fd);
		unlink(temporary.c_str());
		return false;
	}
	bool written = true;
	if (fchmod(fd, 0644) != 0) {
		*error = "cannot set the mode: " + BPrivate::ErrnoText(errno);
		written = false;
	}
	written = written
		&& WritePngPixels(file, pixels, icon.width, icon.height, error);
	// On the disk before it takes the old file's place.
	if (written && (fflush(file) != 0 || fsync(fd) != 0)) {
		*error = BPrivate::ErrnoText(errno);
		written = false;
	}
	if (fclose(file) != 0 && written) {
		*error = BPrivate::ErrnoText(errno);
		written = false;
	}
	if (written && rename(temporary.c_str(), path) != 0) {
		*error = BPrivate::ErrnoText(errno);
		written = false;
	}
	if (!written) {
		if (error->empty())
			*error = "cannot write";
		unlink(temporary.c_str());
	}
	return written;
}

} // namespace
