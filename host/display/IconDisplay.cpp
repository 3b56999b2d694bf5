// Terminal and PNG output of palette icons.
#include "IconDisplay.h"

#include "SystemPalette.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

namespace {

const char* const kUpperHalfBlock = "\xE2\x96\x80";    // U+2580
const char* const kLowerHalfBlock = "\xE2\x96\x84";    // U+2584
const char* const kResetColours = "\x1b[0m";

const palette_color*
pixel_color(const icon_pixels& icon, int32_t x, int32_t y)
{
	if (y >= icon.height)
		return NULL;
	const palette_color& color
		= kSystemPalette[icon.bits[(size_t)y * icon.bytesPerRow + x]];
	// The palette marks its transparent entry with alpha 0.
	return color.alpha == 0 ? NULL : &color;
}

void
append_color(std::string* line, const char* selector, const palette_color& c)
{
	char code[32];
	snprintf(code, sizeof(code), "%s;2;%u;%u;%u", selector, c.red, c.green,
		c.blue);
	*line += code;
}

// libpng reports errors by longjmp: nothing in here may need destroying.
bool
write_png_rows(FILE* file, png_bytep* rows, int32_t width, int32_t height)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL,
		NULL, NULL);
	if (png == NULL)
		return false;
	png_infop info = png_create_info_struct(png);
	if (info == NULL) {
		png_destroy_write_struct(&png, NULL);
		return false;
	}
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		return false;
	}
	png_init_io(png, file);
	png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
		PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
		PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	png_write_image(png, rows);
	png_write_end(png, NULL);
	png_destroy_write_struct(&png, &info);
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

bool
RenderIconToTerminal(const icon_pixels& icon, std::vector<std::string>* lines)
{
	if (lines == NULL || !IsValidIcon(icon))
		return false;
	lines->clear();
	for (int32_t y = 0; y < icon.height; y += 2) {
		std::string line;
		for (int32_t x = 0; x < icon.width; x++) {
			const palette_color* upper = pixel_color(icon, x, y);
			const palette_color* lower = pixel_color(icon, x, y + 1);
			line += "\x1b[";
			if (upper != NULL) {
				append_color(&line, "38", *upper);
				line += ';';
				if (lower != NULL)
					append_color(&line, "48", *lower);
				else
					line += "49";
				line += 'm';
				line += kUpperHalfBlock;
			} else if (lower != NULL) {
				append_color(&line, "38", *lower);
				line += ";49m";
				line += kLowerHalfBlock;
			} else
				line += "39;49m ";
		}
		line += kResetColours;
		lines->push_back(line);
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

	std::vector<png_byte> pixels((size_t)icon.width * icon.height * 4);
	std::vector<png_bytep> rows(icon.height);
	for (int32_t y = 0; y < icon.height; y++) {
		rows[y] = &pixels[(size_t)y * icon.width * 4];
		for (int32_t x = 0; x < icon.width; x++) {
			const palette_color& c
				= kSystemPalette[icon.bits[(size_t)y * icon.bytesPerRow + x]];
			png_bytep p = rows[y] + x * 4;
			p[0] = c.red;
			p[1] = c.green;
			p[2] = c.blue;
			p[3] = c.alpha;
		}
	}

	// Without blocking on a FIFO, and refusing anything but a regular file
	// before a byte is written.
	int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
		| O_NOCTTY, 0644);
	if (fd < 0) {
		*error = strerror(errno);
		return false;
	}
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		*error = "not a regular file";
		return false;
	}
	if (ftruncate(fd, 0) != 0) {
		*error = strerror(errno);
		close(fd);
		return false;
	}
	FILE* file = fdopen(fd, "wb");
	if (file == NULL) {
		*error = strerror(errno);
		close(fd);
		return false;
	}
	bool written = write_png_rows(file, &rows[0], icon.width, icon.height);
	if (fclose(file) != 0 && written) {
		*error = strerror(errno);
		return false;
	}
	if (!written)
		*error = "the PNG could not be written";
	return written;
}
