// Files for the tests and the benchmarks: a temporary directory that cleans
// up after itself, pictures written in the simplest formats, and raw
// extended attributes, a file's icons among them.
#ifndef MOSSVANE_SUPPORT_TEST_FILES_H
#define MOSSVANE_SUPPORT_TEST_FILES_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A fresh folder under TMPDIR (or /tmp), named by its real path so that
// paths the kits give back compare equal to it.
class TemporaryDirectory {
public:
	TemporaryDirectory()
	{
		std::error_code error;
		std::filesystem::path base = std::filesystem::temp_directory_path(error);
		if (error)
			base = "/tmp";
		std::string pattern = (base / "mossvane-XXXXXX").string();
		std::vector<char> buffer(pattern.begin(), pattern.end());
		buffer.push_back('\0');
		if (mkdtemp(buffer.data()) != nullptr) {
			char* real = realpath(buffer.data(), nullptr);
			fPath = real != nullptr ? real : buffer.data();
			free(real);
		}
	}
	~TemporaryDirectory()
	{
		std::error_code ignored;
		if (!fPath.empty())
			std::filesystem::remove_all(fPath, ignored);
	}
	TemporaryDirectory(const TemporaryDirectory&) = delete;
	TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

	bool IsValid() const { return !fPath.empty(); }
	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
	std::string fPath;
};

struct Rgb {
	uint8_t red, green, blue;
};

// A binary PPM (P6) of width x height pixels, coloured by the function.
inline void
WritePpm(const std::string& path, int width, int height,
	const std::function<Rgb(int x, int y)>& color)
{
	std::ofstream out(path, std::ios::binary);
	out << "P6\n" << width << " " << height << "\n255\n";
	for (int y = 0; y < height; y++) {
		for (int x = 0; x < width; x++) {
			Rgb c = color(x, y);
			out.put((char)c.red).put((char)c.green).put((char)c.blue);
		}
	}
}

inline void
WriteSolidPpm(const std::string& path, int width, int height, Rgb color)
{
	WritePpm(path, width, height, [color](int, int) { return color; });
}

// Creates or replaces the file at path with size bytes of data; false when
// that did not fully succeed.
inline bool
WriteBytes(const std::string& path, const void* data, size_t size)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool written = size == 0 || write(fd, data, size) == (ssize_t)size;
	return close(fd) == 0 && written;
}

inline bool
WriteText(const std::string& path, const std::string& text)
{
	return WriteBytes(path, text.data(), text.size());
}

inline std::string
ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// The attribute names and type codes of a file's icons.
constexpr const char* kLargeIconAttribute = "user.haiku.BEOS:L:STD_ICON";
constexpr const char* kMiniIconAttribute = "user.haiku.BEOS:M:STD_ICON";
constexpr uint32_t kLargeIconType = 0x49434F4E;  // 'ICON'
constexpr uint32_t kMiniIconType = 0x4D49434E;   // 'MICN'

// The raw value of an attribute (no link followed), or nothing.
inline std::optional<std::vector<uint8_t>>
ReadAttribute(const std::string& path, const char* name)
{
	ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
	if (size < 0)
		return std::nullopt;
	std::vector<uint8_t> value(size);
	size = lgetxattr(path.c_str(), name, value.data(), value.size());
	if (size < 0)
		return std::nullopt;
	value.resize(size);
	return value;
}

// The same into *value, for ASSERT_TRUE; false when there is none.
inline bool
ReadAttribute(const std::string& path, const char* name,
	std::vector<uint8_t>* value)
{
	std::optional<std::vector<uint8_t>> read = ReadAttribute(path, name);
	if (!read)
		return false;
	*value = std::move(*read);
	return true;
}

inline bool
HasAttribute(const std::string& path, const char* name)
{
	return ReadAttribute(path, name).has_value();
}

// A file's icon pixels, checked for its type code and size, or nothing.
inline std::optional<std::vector<uint8_t>>
ReadIcon(const std::string& path, int size)
{
	const char* name = size == 32 ? kLargeIconAttribute : kMiniIconAttribute;
	uint32_t type = size == 32 ? kLargeIconType : kMiniIconType;
	std::optional<std::vector<uint8_t>> value = ReadAttribute(path, name);
	if (!value || value->size() != 4 + (size_t)size * size)
		return std::nullopt;
	uint32_t stored;
	memcpy(&stored, value->data(), 4);
	if (stored != type)
		return std::nullopt;
	return std::vector<uint8_t>(value->begin() + 4, value->end());
}

// Writes an icon attribute directly, as some earlier tool would have.
inline bool
WriteIcon(const std::string& path, int size, uint8_t fill)
{
	const char* name = size == 32 ? kLargeIconAttribute : kMiniIconAttribute;
	uint32_t type = size == 32 ? kLargeIconType : kMiniIconType;
	std::vector<uint8_t> value(4 + (size_t)size * size, fill);
	memcpy(value.data(), &type, 4);
	return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

#endif // MOSSVANE_SUPPORT_TEST_FILES_H
