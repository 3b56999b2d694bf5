// The ELF file's extent: header, program header table, segments' file
// extents, section header table and every section holding file bytes.
#include "ElfLayout.h"

#include "ByteOrder.h"

namespace {

constexpr size_t kElfHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kMachine386 = 3;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint32_t kMinimumAlignment = 32;
// A larger segment alignment would put megabytes of zeros in front of the
// block: such a header is damaged, not a layout to follow.
constexpr uint32_t kMaximumAlignment = 1024 * 1024;

bool
Fail(std::string* error, const std::string& message)
{
	if (error != NULL)
		*error = message;
	return false;
}

// A table of count entries of entrySize bytes at offset, inside the file.
bool
TableFits(uint64_t offset, uint64_t count, uint64_t entrySize, size_t size)
{
	return offset <= size && count * entrySize <= size - offset;
}

} // namespace

bool
ReadElfLayout(const uint8_t* data, size_t size, ElfLayout* layout,
	std::string* error)
{
	if (layout == NULL)
		return Fail(error, "no layout");
	if (data == NULL || size < kElfHeaderSize)
		return Fail(error, "too short for an ELF header");
	if (data[0] != 0x7F || data[1] != 'E' || data[2] != 'L' || data[3] != 'F')
		return Fail(error, "not an ELF file");
	if (data[4] != 1)
		return Fail(error, "not a 32-bit ELF file");
	if (data[5] != 1)
		return Fail(error, "not a little-endian ELF file");
	if (ReadLE16(data + 18) != kMachine386)
		return Fail(error, "not an i386 ELF file");

	uint32_t phOffset = ReadLE32(data + 28);
	uint32_t shOffset = ReadLE32(data + 32);
	uint16_t ehSize = ReadLE16(data + 40);
	uint16_t phEntrySize = ReadLE16(data + 42);
	uint16_t phCount = ReadLE16(data + 44);
	uint16_t shEntrySize = ReadLE16(data + 46);
	uint64_t shCount = ReadLE16(data + 48);

	uint64_t end = ehSize > kElfHeaderSize ? ehSize : kElfHeaderSize;
	if (end > size)
		return Fail(error, "ELF header size past the end of the file");
	uint32_t alignment = kMinimumAlignment;

	if (phCount > 0) {
		if (phEntrySize < kProgramHeaderSize)
			return Fail(error, "program header entries too small");
		if (!TableFits(phOffset, phCount, phEntrySize, size))
			return Fail(error, "program header table past the end of the file");
		uint64_t tableEnd = phOffset + (uint64_t)phCount * phEntrySize;
		if (tableEnd > end)
			end = tableEnd;
		for (uint16_t i = 0; i < phCount; i++) {
			const uint8_t* header = data + phOffset + (size_t)i * phEntrySize;
			uint64_t offset = ReadLE32(header + 4);
			uint64_t fileSize = ReadLE32(header + 16);
			uint32_t align = ReadLE32(header + 28);
			if (offset + fileSize > size) {
				return Fail(error, "segment " + std::to_string(i)
					+ " extends past the end of the file");
			}
			if (fileSize > 0 && offset + fileSize > end)
				end = offset + fileSize;
			if (align > 1 && (align & (align - 1)) != 0) {
				return Fail(error, "segment " + std::to_string(i)
					+ " has an alignment that is not a power of two");
			}
			if (align > kMaximumAlignment) {
				return Fail(error, "segment " + std::to_string(i)
					+ " has an implausible alignment");
			}
			if (align > alignment)
				alignment = align;
		}
	}

	if (shOffset != 0) {
		if (shEntrySize < kSectionHeaderSize)
			return Fail(error, "section header entries too small");
		// With extended numbering the count is in the first entry's sh_size.
		if (shCount == 0) {
			if (!TableFits(shOffset, 1, shEntrySize, size))
				return Fail(error, "section header table past the end of the file");
			shCount = ReadLE32(data + shOffset + 20);
		}
		if (!TableFits(shOffset, shCount, shEntrySize, size))
			return Fail(error, "section header table past the end of the file");
		uint64_t tableEnd = shOffset + shCount * shEntrySize;
		if (tableEnd > end)
			end = tableEnd;
		for (uint64_t i = 0; i < shCount; i++) {
			const uint8_t* header = data + shOffset + i * shEntrySize;
			uint32_t type = ReadLE32(header + 4);
			uint64_t offset = ReadLE32(header + 16);
			uint64_t sectionSize = ReadLE32(header + 20);
			if (type == kSectionNoBits || sectionSize == 0)
				continue;
			if (offset + sectionSize > size) {
				return Fail(error, "section " + std::to_string(i)
					+ " extends past the end of the file");
			}
			if (offset + sectionSize > end)
				end = offset + sectionSize;
		}
	}

	layout->contentsEnd = end;
	layout->alignment = alignment;
	layout->resourceOffset = (end + alignment - 1) / alignment * alignment;
	return true;
}
