// The platform's resource block: the resources an image carries behind its
// ELF contents, with their index, info table and checksum.
#ifndef MOSSVANE_TOOLS_RESOURCE_BLOCK_H
#define MOSSVANE_TOOLS_RESOURCE_BLOCK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

constexpr uint32_t kResourceMagic = 0x444F1000;

struct Resource {
	uint32_t type;
	int32_t id;
	bool hasName;
	std::string name;          // without NUL; never holds one
	std::vector<uint8_t> data;
};

// Where each part of a block lies, as a reader found it.
struct ResourceBlockInfo {
	uint32_t indexSectionSize;
	uint32_t dataOffset;       // first byte after the unknown section
	uint32_t infoTableOffset;
	uint32_t infoTableSize;    // up to and including the checksum's 0 word
	uint32_t checksum;
	uint32_t blockSize;        // one past the info table
};

// The largest number of resources either side accepts in one block.
constexpr uint32_t kMaxResourceCount = 65536;

// Lays the resources out as one block, in their order. false with a message
// when they cannot be (too many, a name too long or holding a NUL, a block
// past 4 GiB).
bool BuildResourceBlock(const std::vector<Resource>& resources,
	std::vector<uint8_t>* block, std::string* error);

// Reads the block in data[0, size) and checks its magic, every offset and
// size against the bytes there, the info table's structure and its
// checksum; no two resources' data may overlap. The resources come out in
// index order. false with a message naming the first fault found.
bool ParseResourceBlock(const uint8_t* data, size_t size,
	std::vector<Resource>* resources, ResourceBlockInfo* info,
	std::string* error);

// Whether data[0, size) starts with a block's magic.
bool StartsWithResourceMagic(const uint8_t* data, size_t size);

// The filler word at block offset offset (a multiple of 4).
uint32_t ResourceFillerWord(uint32_t offset);

// 'ICON' as ICON; a code with bytes outside printable ASCII as 0x%08X.
std::string TypeCodeString(uint32_t type);

#endif // MOSSVANE_TOOLS_RESOURCE_BLOCK_H
