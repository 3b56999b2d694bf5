// Terminal and PNG output of palette icons.
#include "IconDisplay.h"

#include "CommandLine.h"
#include "SystemPalette.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <new>

namespace {

const char* const kUpperHalfBlock = "\xE2\x96\x80";    // U+2580
const char* const kLowerHalfBlock = "\xE2\x96\x84";    // U+2584
const char* const kResetColours = "\x1b[0m";

const palette_color*
PixelColor(const icon_pixels& icon, int32_t x, int32_t y)
{
	if (y >= icon.height)
		return NULL;
	const palette_color& color
		= kSystemPalette[icon.bits[(size_t)y * icon.bytesPerRow + x]];
	// The palette marks its transparent entry with alpha 0.
	return color.alpha == 0 ? NULL : &color;
}

void
AppendColor(std::string* line, const char* selector, const palette_color& c)
{
	char code[32];
	snprintf(code, sizeof(code), "%s;2;%u;%u;%u", selector, c.red, c.green,
		c.blue);
	*line += code;
}

void RenderLines(const icon_pixels& icon, std::vector<std::string>* lines);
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

bool
RenderIconToTerminal(const icon_pixels& icon, std::vector<std::string>* lines)
{
	if (lines == NULL || !IsValidIcon(icon))
		return false;
	try {
		RenderLines(icon, lines);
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
RenderLines(const icon_pixels& icon, std::vector<std::string>* lines)
{
	lines->clear();
	for (int32_t y = 0; y < icon.height; y += 2) {
		std::string line;
		for (int32_t x = 0; x < icon.width; x++) {
			const palette_color* upper = PixelColor(icon, x, y);
			const palette_color* lower = PixelColor(icon, x, y + 1);
			line += "\x1b[";
			if (upper != NULL) {
				AppendColor(&line, "38", *upper);
				line += ';';
				if (lower != NULL)
					AppendColor(&line, "48", *lower);
				else
					line += "49";
				line += 'm';
				line += kUpperHalfBlock;
			} else if (lower != NULL) {
				AppendColor(&line, "38", *lower);
				line += ";49m";
				line += kLowerHalfBlock;
			} else
				line += "39;49m ";
		}
		line += kResetColours;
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
