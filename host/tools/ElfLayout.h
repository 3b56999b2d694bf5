// Where an ELF32 i386 image's own contents end, and at which offset a
// resource block goes behind them.
#ifndef MOSSVANE_TOOLS_ELF_LAYOUT_H
#define MOSSVANE_TOOLS_ELF_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The largest image the tools read: the add-on and its resources are a few
// hundred kilobytes.
constexpr size_t kMaxImageSize = 256 * 1024 * 1024;

struct ElfLayout {
	uint64_t contentsEnd;     // one past the last byte the ELF file holds
	uint32_t alignment;       // largest p_align, at least 32
	uint64_t resourceOffset;  // contentsEnd rounded up to alignment
};

// Reads the layout of the image in data[0, size). Every table is checked
// against size before it is read. false with a message in error when the
// bytes are not a sound ELF32 little-endian i386 file.
bool ReadElfLayout(const uint8_t* data, size_t size, ElfLayout* layout,
	std::string* error);

// The offset of the first byte in data[from, to) that is not zero, or to:
// what lies between an image's contents and its block must be zeros.
uint64_t FirstNonZeroByte(const uint8_t* data, uint64_t from, uint64_t to);

#endif // MOSSVANE_TOOLS_ELF_LAYOUT_H
