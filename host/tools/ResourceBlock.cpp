// Writing and reading the resource block. The layout, in block offsets:
//   0     header, 68 bytes
//   68    index section: a 132-byte header, one 12-byte entry per resource,
//         filler up to a multiple of 0x600
//   then  the "unknown" section, 0x168 bytes of filler
//   then  the resources' data, back to back
//   then  the info table: runs of one type, each followed by two words
//         0xFFFFFFFF, then the table's checksum and a word of 0
#include "ResourceBlock.h"

#include "ByteOrder.h"

#include <stdio.h>

#include <algorithm>

namespace {

constexpr uint32_t kHeaderSize = 68;
constexpr uint32_t kIndexHeaderSize = 132;
constexpr uint32_t kIndexEntrySize = 12;
constexpr uint32_t kIndexAlignment = 0x600;
constexpr uint32_t kUnknownSectionSize = 0x168;
constexpr uint32_t kEndMark = 0xFFFFFFFF;
constexpr uint32_t kFillerCycle[3] = { 0xFFFFFFFF, 0x000003E9, 0x00000000 };

// Offsets of the index header's words, from the start of the index section.
constexpr uint32_t kIndexOffsetWord = 0;
constexpr uint32_t kIndexSizeWord = 4;
constexpr uint32_t kUnknownOffsetWord = 12;
constexpr uint32_t kUnknownSizeWord = 16;
constexpr uint32_t kInfoOffsetWord = 120;
constexpr uint32_t kInfoSizeWord = 124;

bool
Fail(std::string* error, const std::string& message)
{
	if (error != NULL)
		*error = message;
	return false;
}

std::string
Hex(uint32_t value)
{
	char buffer[16];
	snprintf(buffer, sizeof(buffer), "0x%X", value);
	return buffer;
}

uint64_t
IndexSectionSize(uint64_t count)
{
	uint64_t size = kIndexHeaderSize + kIndexEntrySize * count;
	return (size + kIndexAlignment - 1) / kIndexAlignment * kIndexAlignment;
}

void
AppendLE32(std::vector<uint8_t>* bytes, uint32_t value)
{
	uint8_t word[4];
	WriteLE32(word, value);
	bytes->insert(bytes->end(), word, word + 4);
}

} // namespace

uint32_t
ResourceFillerWord(uint32_t offset)
{
	return kFillerCycle[(offset / 4) % 3];
}

std::string
TypeCodeString(uint32_t type)
{
	char code[5];
	for (int i = 0; i < 4; i++) {
		char c = (char)(type >> (24 - 8 * i));
		if (c < 0x20 || c > 0x7E || c == '\'')
			return Hex(type);
		code[i] = c;
	}
	code[4] = '\0';
	return code;
}

bool
BuildResourceBlock(const std::vector<Resource>& resources,
	std::vector<uint8_t>* block, std::string* error)
{
	if (block == NULL)
		return Fail(error, "no output");
	if (resources.size() > kMaxResourceCount)
		return Fail(error, "too many resources");

	uint64_t count = resources.size();
	uint64_t indexSize = IndexSectionSize(count);
	uint64_t adminSize = kHeaderSize + indexSize;
	uint64_t dataOffset = adminSize + kUnknownSectionSize;

	// The info table first: its size decides whether the block fits.
	std::vector<uint8_t> info;
	for (size_t i = 0; i < resources.size(); i++) {
		const Resource& resource = resources[i];
		if (resource.hasName && (resource.name.size() >= 0xFFFF
				|| resource.name.find('\0') != std::string::npos)) {
			return Fail(error, "resource " + std::to_string(i + 1)
				+ ": its name is too long or holds a NUL");
		}
		if (i == 0 || resources[i - 1].type != resource.type) {
			if (i != 0) {
				AppendLE32(&info, kEndMark);
				AppendLE32(&info, kEndMark);
			}
			AppendLE32(&info, resource.type);
		}
		AppendLE32(&info, (uint32_t)resource.id);
		AppendLE32(&info, (uint32_t)(i + 1));
		uint8_t nameSize[2];
		WriteLE16(nameSize, resource.hasName
			? (uint16_t)(resource.name.size() + 1) : 0);
		info.insert(info.end(), nameSize, nameSize + 2);
		if (resource.hasName) {
			info.insert(info.end(), resource.name.begin(), resource.name.end());
			info.push_back('\0');
		}
	}
	AppendLE32(&info, kEndMark);
	AppendLE32(&info, kEndMark);
	uint32_t checksum = BigEndianWordSum(info.data(), info.size());
	AppendLE32(&info, checksum);
	AppendLE32(&info, 0);

	uint64_t dataSize = 0;
	for (const Resource& resource : resources)
		dataSize += resource.data.size();
	uint64_t infoOffset = dataOffset + dataSize;
	uint64_t blockSize = infoOffset + info.size();
	if (blockSize > UINT32_MAX)
		return Fail(error, "the resources do not fit in one block");

	block->assign((size_t)blockSize, 0);
	uint8_t* bytes = block->data();

	// Filler everywhere in front of the data; the fields go over it.
	for (uint32_t offset = 0; offset < dataOffset; offset += 4)
		WriteLE32(bytes + offset, ResourceFillerWord(offset));

	// The header: its 13 trailing words are zero, not filler.
	for (uint32_t offset = 16; offset < kHeaderSize; offset += 4)
		WriteLE32(bytes + offset, 0);
	WriteLE32(bytes + 0, kResourceMagic);
	WriteLE32(bytes + 4, (uint32_t)count);
	WriteLE32(bytes + 8, kHeaderSize);
	WriteLE32(bytes + 12, (uint32_t)adminSize);

	uint8_t* index = bytes + kHeaderSize;
	WriteLE32(index + kIndexOffsetWord, kHeaderSize);
	WriteLE32(index + kIndexSizeWord, (uint32_t)indexSize);
	WriteLE32(index + kUnknownOffsetWord, (uint32_t)adminSize);
	WriteLE32(index + kUnknownSizeWord, kUnknownSectionSize);
	WriteLE32(index + kInfoOffsetWord, (uint32_t)infoOffset);
	WriteLE32(index + kInfoSizeWord, (uint32_t)info.size());

	uint64_t offset = dataOffset;
	for (size_t i = 0; i < resources.size(); i++) {
		uint8_t* entry = index + kIndexHeaderSize + kIndexEntrySize * i;
		const std::vector<uint8_t>& data = resources[i].data;
		WriteLE32(entry + 0, (uint32_t)offset);
		WriteLE32(entry + 4, (uint32_t)data.size());
		WriteLE32(entry + 8, 0);
		if (!data.empty())
			std::copy(data.begin(), data.end(), bytes + offset);
		offset += data.size();
	}
	std::copy(info.begin(), info.end(), bytes + infoOffset);
	return true;
}

bool
ParseResourceBlock(const uint8_t* data, size_t size,
	std::vector<Resource>* resources, ResourceBlockInfo* blockInfo,
	std::string* error)
{
	if (data == NULL || resources == NULL)
		return Fail(error, "no block");
	resources->clear();
	if (size < kHeaderSize)
		return Fail(error, "block too short for its header");
	if (ReadLE32(data) != kResourceMagic) {
		return Fail(error, "no resource block magic (found "
			+ Hex(ReadLE32(data)) + ")");
	}

	uint32_t count = ReadLE32(data + 4);
	uint32_t indexOffset = ReadLE32(data + 8);
	uint32_t adminSize = ReadLE32(data + 12);
	if (count > kMaxResourceCount)
		return Fail(error, "implausible resource count " + std::to_string(count));
	if (indexOffset != kHeaderSize)
		return Fail(error, "index section offset " + Hex(indexOffset) + ", not 0x44");
	if (adminSize < kHeaderSize + kIndexHeaderSize + (uint64_t)kIndexEntrySize * count)
		return Fail(error, "admin section size " + Hex(adminSize) + " too small");
	if (adminSize > size)
		return Fail(error, "index section past the end of the block");

	const uint8_t* index = data + kHeaderSize;
	uint32_t indexSize = ReadLE32(index + kIndexSizeWord);
	if (ReadLE32(index + kIndexOffsetWord) != kHeaderSize
			|| indexSize != adminSize - kHeaderSize) {
		return Fail(error, "index section header does not match the block header");
	}
	uint32_t unknownOffset = ReadLE32(index + kUnknownOffsetWord);
	uint32_t unknownSize = ReadLE32(index + kUnknownSizeWord);
	if (unknownOffset != adminSize)
		return Fail(error, "unknown section offset " + Hex(unknownOffset) + " misplaced");
	uint64_t dataOffset = (uint64_t)unknownOffset + unknownSize;
	if (dataOffset > size)
		return Fail(error, "unknown section past the end of the block");

	uint32_t infoOffset = ReadLE32(index + kInfoOffsetWord);
	uint32_t infoSize = ReadLE32(index + kInfoSizeWord);
	if (infoOffset < dataOffset || infoOffset > size || infoSize > size - infoOffset) {
		return Fail(error, "info table (" + Hex(infoOffset) + ", "
			+ std::to_string(infoSize) + " bytes) outside the block");
	}

	// The index entries: each resource's data, inside the data area.
	struct Extent {
		uint32_t offset;
		uint32_t size;
	};
	std::vector<Extent> extents(count);
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t* entry = index + kIndexHeaderSize + kIndexEntrySize * i;
		extents[i].offset = ReadLE32(entry);
		extents[i].size = ReadLE32(entry + 4);
		if (extents[i].offset < dataOffset
				|| (uint64_t)extents[i].offset + extents[i].size > infoOffset) {
			return Fail(error, "index entry " + std::to_string(i + 1)
				+ ": data (" + Hex(extents[i].offset) + ", "
				+ std::to_string(extents[i].size)
				+ " bytes) outside the data area");
		}
	}

	// The info table, read strictly inside its stated size.
	const uint8_t* table = data + infoOffset;
	uint32_t position = 0;
	auto have = [&](uint32_t bytes) { return infoSize - position >= bytes; };
	std::vector<bool> seen(count, false);
	resources->resize(count);
	uint32_t found = 0;
	while (found < count) {
		if (!have(4))
			return Fail(error, "info table truncated before its type code");
		uint32_t type = ReadLE32(table + position);
		position += 4;
		bool any = false;
		while (true) {
			if (!have(8))
				return Fail(error, "info table truncated inside a run of type "
					+ TypeCodeString(type));
			uint32_t id = ReadLE32(table + position);
			uint32_t number = ReadLE32(table + position + 4);
			position += 8;
			if (id == kEndMark && number == kEndMark)
				break;
			if (number < 1 || number > count || seen[number - 1]) {
				return Fail(error, "info table names index " + std::to_string(number)
					+ (number >= 1 && number <= count ? " twice" : ", which does not exist"));
			}
			if (!have(2))
				return Fail(error, "info table truncated before a name size");
			uint16_t nameSize = ReadLE16(table + position);
			position += 2;
			if (!have(nameSize))
				return Fail(error, "info table truncated inside a name");
			Resource& resource = (*resources)[number - 1];
			resource.type = type;
			resource.id = (int32_t)id;
			resource.hasName = nameSize > 0;
			if (nameSize > 0) {
				const char* name = (const char*)table + position;
				size_t length = 0;
				while (length < nameSize && name[length] != '\0')
					length++;
				if (length != (size_t)nameSize - 1u) {
					return Fail(error, "resource " + std::to_string(number)
						+ ": name not terminated where its size says");
				}
				resource.name.assign(name, length);
			}
			position += nameSize;
			const Extent& extent = extents[number - 1];
			resource.data.assign(data + extent.offset, data + extent.offset + extent.size);
			seen[number - 1] = true;
			found++;
			any = true;
		}
		if (!any)
			return Fail(error, "info table holds an empty run of type " + TypeCodeString(type));
	}
	if (count == 0) {
		// An empty table is the end mark alone.
		if (!have(8) || ReadLE32(table) != kEndMark || ReadLE32(table + 4) != kEndMark)
			return Fail(error, "info table of an empty block lacks its end mark");
		position += 8;
	}
	if (!have(8))
		return Fail(error, "info table truncated before its checksum");
	uint32_t stored = ReadLE32(table + position);
	uint32_t computed = BigEndianWordSum(table, position);
	if (stored != computed) {
		return Fail(error, "info table checksum " + Hex(stored) + " does not match "
			+ Hex(computed));
	}
	if (blockInfo != NULL) {
		blockInfo->indexSectionSize = indexSize;
		blockInfo->dataOffset = (uint32_t)dataOffset;
		blockInfo->infoTableOffset = infoOffset;
		blockInfo->infoTableSize = position + 8;
		blockInfo->checksum = stored;
		blockInfo->blockSize = infoOffset + position + 8;
	}
	return true;
}
