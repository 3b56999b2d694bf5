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
#include "ByteReader.h"
#include "Failure.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

namespace {

constexpr uint32_t kHeaderSize = 68;
constexpr uint32_t kIndexHeaderSize = 132;
constexpr uint32_t kIndexEntrySize = 12;
constexpr uint32_t kIndexAlignment = 0x600;
constexpr uint32_t kUnknownSectionSize = 0x168;
constexpr uint32_t kEndMark = 0xFFFFFFFF;
// Indexed by word position modulo 3, so the order of the three words matters.
constexpr uint32_t kFillerCycle[3] = { 0xFFFFFFFF, 0x000003E9, 0x00000000 };

// Offsets of the index header's words, from the start of the index section.
constexpr uint32_t kIndexOffsetWord = 0;
constexpr uint32_t kIndexSizeWord = 4;
constexpr uint32_t kUnknownOffsetWord = 12;
constexpr uint32_t kUnknownSizeWord = 16;
constexpr uint32_t kInfoOffsetWord = 120;
constexpr uint32_t kInfoSizeWord = 124;

std::string
Hex(uint32_t value)
{
	char buffer[16];
	snprintf(buffer, sizeof(buffer), "0x%X", value);
	return buffer;
}

// Where one resource's data lies, with the offset counted from the start of the block, as the
// index entry stores it.
struct Extent {
	uint32_t offset;
	uint32_t size;
};

// Rounds header plus entries up to whole 0x600 units. One resource needs 132 + 12 = 144 bytes and
// gets 1536; 117 need exactly 1536 and still fit, while 118 need 1548 and get 3072.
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

// The offset counts from the start of the block, not of a section, so the cycle runs on across
// section borders. Offset 68 is word 17, and 17 % 3 = 2 picks the third filler word.
uint32_t
ResourceFillerWord(uint32_t offset)
{
	return kFillerCycle[(offset / 4) % 3];
}

std::string
TypeCodeString(uint32_t type)
{
	char code[5];
	FourCCToText(type, code);
	for (int i = 0; i < 4; i++) {
		// One unprintable character or a quote turns the whole code into hex, so a message never
		// shows a half-readable type.
		if (code[i] < 0x20 || code[i] > 0x7E || code[i] == '\'')
			return Hex(type);
	}
	return code;
}

// Looks at the first four bytes only; whether a block follows them is for ParseBlock to find out.
bool
StartsWithResourceMagic(const uint8_t* data, size_t size)
{
	return data != NULL && size >= 4 && ReadLE32(data) == kResourceMagic;
}

namespace {

// Sizes are summed in 64 bits and checked before the block is allocated, so the later casts to 32
// bits lose nothing. The block is then filled in layers: filler, header, index fields, data, info
// table. Later layers overwrite the filler, so that order must stay.
bool
BuildBlock(const std::vector<Resource>& resources, std::vector<uint8_t>* block,
	std::string* error)
{
	if (block == NULL)
		return Fail(error, "no output");
	if (resources.size() > kMaxResourceCount)
		return Fail(error, "too many resources");

	uint64_t count = resources.size();
	uint64_t indexSize = IndexSectionSize(count);
	uint64_t adminSize = kHeaderSize + indexSize;
	// With one resource, adminSize is 68 + 1536 = 1604 and the data starts at 1604 + 360 = 1964.
	// Every part in front of the data is a multiple of 4 bytes, which the word-wise filler loop
	// relies on.
	uint64_t dataOffset = adminSize + kUnknownSectionSize;

	// The info table first: its size decides whether the block fits.
	std::vector<uint8_t> info;
	for (size_t i = 0; i < resources.size(); i++) {
		const Resource& resource = resources[i];
		// The stored size counts the closing NUL and has 16 bits, so 0xFFFE characters are the
		// most that fit. A NUL inside the name would make ParseBlock reject the block.
		if (resource.hasName && (resource.name.size() >= 0xFFFF
				|| resource.name.find('\0') != std::string::npos)) {
			return Fail(error, "resource " + std::to_string(i + 1)
				+ ": its name is too long or holds a NUL");
		}
		// Only neighbours are compared, and the caller's order is kept. Types A, A, B give two
		// runs; A, B, A gives three, with A's code written twice, which ParseBlock accepts.
		if (i == 0 || resources[i - 1].type != resource.type) {
			if (i != 0) {
				AppendLE32(&info, kEndMark);
				AppendLE32(&info, kEndMark);
			}
			AppendLE32(&info, resource.type);
		}
		AppendLE32(&info, (uint32_t)resource.id);
		// One-based position in the index section; this number, not the order of the table, ties
		// the entry to its data.
		AppendLE32(&info, (uint32_t)(i + 1));
		uint8_t nameSize[2];
		// 0 means no name at all, while an empty name is stored as size 1 with its NUL, so the two
		// stay distinct when read back.
		WriteLE16(nameSize, resource.hasName
			? (uint16_t)(resource.name.size() + 1) : 0);
		info.insert(info.end(), nameSize, nameSize + 2);
		if (resource.hasName) {
			info.insert(info.end(), resource.name.begin(), resource.name.end());
			info.push_back('\0');
		}
	}
	// Closes the last run. Without resources it is the whole table before the checksum, as
	// ParseBlock expects for a count of 0.
	AppendLE32(&info, kEndMark);
	AppendLE32(&info, kEndMark);
	// Summed before the checksum is appended, so it covers everything through the end mark but not
	// itself.
	uint32_t checksum = BigEndianWordSum(info.data(), info.size());
	AppendLE32(&info, checksum);
	AppendLE32(&info, 0);

	uint64_t dataSize = 0;
	for (const Resource& resource : resources)
		dataSize += resource.data.size();
	uint64_t infoOffset = dataOffset + dataSize;
	uint64_t blockSize = infoOffset + info.size();
	// All offsets in the block are 32-bit words, so the block may not grow past what they can
	// express.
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
		// Offsets count from the start of the block. An empty resource gets the same offset as the
		// one after it, or the info table's offset if it is last.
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

// Index entries whose data overlap would make a small block stand for many
// times its size: each byte of the data area belongs to one resource.
bool
CheckExtentsApart(const std::vector<Extent>& extents, std::string* error)
{
	// Empty extents are left out, because they own no bytes and may share an offset with a
	// neighbour.
	std::vector<uint32_t> order;
	order.reserve(extents.size());
	for (uint32_t i = 0; i < extents.size(); i++) {
		if (extents[i].size > 0)
			order.push_back(i);
	}
	// Once sorted by offset, comparing neighbours is enough: if no neighbours overlap, no other
	// pair can. The tie on the index keeps the reported pair the same from run to run.
	std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
		return extents[a].offset < extents[b].offset
			|| (extents[a].offset == extents[b].offset && a < b);
	});
	for (size_t i = 1; i < order.size(); i++) {
		const Extent& previous = extents[order[i - 1]];
		const Extent& extent = extents[order[i]];
		// Touching is allowed: 10 bytes at 2000 may be followed by data at 2010, but not at 2009.
		// The sum is 64-bit so that it cannot wrap.
		if ((uint64_t)previous.offset + previous.size > extent.offset) {
			uint32_t first = std::min(order[i - 1], order[i]) + 1;
			uint32_t second = std::max(order[i - 1], order[i]) + 1;
			return Fail(error, "index entries " + std::to_string(first) + " and "
				+ std::to_string(second) + ": their data overlap");
		}
	}
	return true;
}

// Works from the outside in: block header, index section, data extents, then info table. Each
// stage bounds what the next one reads, so moving a check below the reads it covers would let them
// run past the block.
bool
ParseBlock(const uint8_t* data, size_t size, std::vector<Resource>* resources,
	ResourceBlockInfo* blockInfo, std::string* error)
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
	// For one resource the least is 68 + 132 + 12 = 212. Together with the next check, this puts
	// the index header and all entries inside the block. Rounding to 0x600 is not demanded here.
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
	// The section's size is taken from the block, not assumed to be 0x168.
	uint64_t dataOffset = (uint64_t)unknownOffset + unknownSize;
	if (dataOffset > size)
		return Fail(error, "unknown section past the end of the block");

	uint32_t infoOffset = ReadLE32(index + kInfoOffsetWord);
	uint32_t infoSize = ReadLE32(index + kInfoSizeWord);
	// The order matters: infoOffset is known not to exceed size before it is subtracted, so the
	// difference cannot wrap.
	if (infoOffset < dataOffset || infoOffset > size || infoSize > size - infoOffset) {
		return Fail(error, "info table (" + Hex(infoOffset) + ", "
			+ std::to_string(infoSize) + " bytes) outside the block");
	}

	// The index entries: each resource's data, inside the data area, and no
	// two on the same bytes.
	std::vector<Extent> extents(count);
	for (uint32_t i = 0; i < count; i++) {
		const uint8_t* entry = index + kIndexHeaderSize + kIndexEntrySize * i;
		extents[i].offset = ReadLE32(entry);
		extents[i].size = ReadLE32(entry + 4);
		// infoOffset is already known to lie inside the block, so staying below it also keeps the
		// data inside. An empty resource exactly at infoOffset passes.
		if (extents[i].offset < dataOffset
				|| (uint64_t)extents[i].offset + extents[i].size > infoOffset) {
			return Fail(error, "index entry " + std::to_string(i + 1)
				+ ": data (" + Hex(extents[i].offset) + ", "
				+ std::to_string(extents[i].size)
				+ " bytes) outside the data area");
		}
	}
	if (!CheckExtentsApart(extents, error))
		return false;

	// The info table, read strictly inside its stated size.
	const uint8_t* table = data + infoOffset;
	BPrivate::ByteReader reader(table, infoSize);
	// Marks the index numbers already named. As duplicates are refused, found reaching count means
	// every slot of resources has been filled once.
	std::vector<bool> seen(count, false);
	resources->resize(count);
	uint32_t found = 0;
	// The count is tested only between runs, so the last run is still read through its end mark,
	// and a surplus entry there fails the number check.
	while (found < count) {
		uint32_t type;
		if (!reader.ReadLE32(&type))
			return Fail(error, "info table truncated before its type code");
		bool any = false;
		while (true) {
			uint32_t id;
			uint32_t number;
			if (!reader.ReadLE32(&id) || !reader.ReadLE32(&number)) {
				return Fail(error, "info table truncated inside a run of type "
					+ TypeCodeString(type));
			}
			// Both words must match, so a resource with id -1 does not end the run.
			if (id == kEndMark && number == kEndMark)
				break;
			if (number < 1 || number > count || seen[number - 1]) {
				return Fail(error, "info table names index " + std::to_string(number)
					+ (number >= 1 && number <= count ? " twice" : ", which does not exist"));
			}
			uint16_t nameSize;
			if (!reader.ReadLE16(&nameSize))
				return Fail(error, "info table truncated before a name size");
			const char* name = (const char*)reader.Take(nameSize);
			if (name == NULL)
				return Fail(error, "info table truncated inside a name");
			Resource& resource = (*resources)[number - 1];
			resource.type = type;
			resource.id = (int32_t)id;
			resource.hasName = nameSize > 0;
			if (nameSize > 0) {
				// The first NUL must be the last byte: "abc" has size 4 and length 3. A missing
				// NUL gives length 4 and an earlier one less than 3; both are refused.
				size_t length = strnlen(name, nameSize);
				if (length != (size_t)nameSize - 1u) {
					return Fail(error, "resource " + std::to_string(number)
						+ ": name not terminated where its size says");
				}
				resource.name.assign(name, length);
			}
			const Extent& extent = extents[number - 1];
			resource.data.assign(data + extent.offset, data + extent.offset + extent.size);
			seen[number - 1] = true;
			found++;
			any = true;
		}
		// BuildBlock writes a type only when a resource follows. Refusing empty runs also means
		// each pass of the outer loop finds at least one resource.
		if (!any)
			return Fail(error, "info table holds an empty run of type " + TypeCodeString(type));
	}
	if (count == 0) {
		// An empty table is the end mark alone.
		uint32_t first;
		uint32_t second;
		if (!reader.ReadLE32(&first) || !reader.ReadLE32(&second)
			|| first != kEndMark || second != kEndMark) {
			return Fail(error, "info table of an empty block lacks its end mark");
		}
	}
	// Just past the final end mark, so the sum below covers the same bytes BuildBlock summed. The
	// word after the checksum must be present, but its value is not compared.
	size_t position = reader.Position();
	uint32_t stored;
	if (!reader.ReadLE32(&stored) || !reader.Skip(4))
		return Fail(error, "info table truncated before its checksum");
	uint32_t computed = BigEndianWordSum(table, position);
	if (stored != computed) {
		return Fail(error, "info table checksum " + Hex(stored) + " does not match "
			+ Hex(computed));
	}
	if (blockInfo != NULL) {
		blockInfo->indexSectionSize = indexSize;
		blockInfo->dataOffset = (uint32_t)dataOffset;
		blockInfo->infoTableOffset = infoOffset;
		// Measured from what was read, not copied from infoSize, which may be larger. One nameless
		// resource takes 4 + 10 + 8 = 22 bytes, and the checksum and last word make 30.
		blockInfo->infoTableSize = position + 8;
		blockInfo->checksum = stored;
		blockInfo->blockSize = infoOffset + position + 8;
	}
	return true;
}

} // namespace

// Memory running out is a message like any other fault: nothing throws out
// of the block code.
bool
BuildResourceBlock(const std::vector<Resource>& resources,
	std::vector<uint8_t>* block, std::string* error)
{
	try {
		return BuildBlock(resources, block, error);
	} catch (const std::bad_alloc&) {
		return Fail(error, "out of memory");
	}
}

bool
ParseResourceBlock(const uint8_t* data, size_t size,
	std::vector<Resource>* resources, ResourceBlockInfo* info,
	std::string* error)
{
	try {
		return ParseBlock(data, size, resources, info, error);
	} catch (const std::bad_alloc&) {
		// The parse may have stopped with entries half filled, so they are dropped.
		if (resources != NULL)
			resources->clear();
		return Fail(error, "out of memory");
	}
}
