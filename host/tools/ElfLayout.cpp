// The ELF file's extent: header, program header table, segments' file
// extents, section header table and every section holding file bytes.
#include "ElfLayout.h"

#include "ByteReader.h"
#include "Failure.h"

#include <elf.h>
#include <string.h>

// The headers are copied into <elf.h>'s structures as they are: the image
// and the machine the tools run on are both little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	"the tools read little-endian ELF headers in place");

namespace {

constexpr uint32_t kMinimumAlignment = 32;
// A larger segment alignment would put megabytes of zeros in front of the
// block: such a header is damaged, not a layout to follow.
constexpr uint32_t kMaximumAlignment = 1024 * 1024;

// A table of count entries of entrySize bytes at offset, inside the file.
bool
TableFits(uint64_t offset, uint64_t count, uint64_t entrySize, size_t size)
{
	return BPrivate::RangeFits(offset, count * entrySize, size);
}

// The header of type Header at offset, which the caller has checked lies
// inside the file.
template<typename Header>
Header
HeaderAt(const uint8_t* data, uint64_t offset)
{
	Header header;
	memcpy(&header, data + offset, sizeof(header));
	return header;
}

} // namespace

uint64_t
FirstNonZeroByte(const uint8_t* data, uint64_t from, uint64_t to)
{
	for (uint64_t i = from; i < to; i++) {
		if (data[i] != 0)
			return i;
	}
	return to;
}

bool
ReadElfLayout(const uint8_t* data, size_t size, ElfLayout* layout,
	std::string* error)
{
	if (layout == NULL)
		return Fail(error, "no layout");
	if (data == NULL || size < sizeof(Elf32_Ehdr))
		return Fail(error, "too short for an ELF header");
	Elf32_Ehdr elf = HeaderAt<Elf32_Ehdr>(data, 0);
	if (memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0)
		return Fail(error, "not an ELF file");
	if (elf.e_ident[EI_CLASS] != ELFCLASS32)
		return Fail(error, "not a 32-bit ELF file");
	if (elf.e_ident[EI_DATA] != ELFDATA2LSB)
		return Fail(error, "not a little-endian ELF file");
	if (elf.e_machine != EM_386)
		return Fail(error, "not an i386 ELF file");

	uint64_t shCount = elf.e_shnum;
	uint64_t end = elf.e_ehsize > sizeof(Elf32_Ehdr) ? elf.e_ehsize
		: sizeof(Elf32_Ehdr);
	if (end > size)
		return Fail(error, "ELF header size past the end of the file");
	uint32_t alignment = kMinimumAlignment;

	if (elf.e_phnum > 0) {
		if (elf.e_phentsize < sizeof(Elf32_Phdr))
			return Fail(error, "program header entries too small");
		if (!TableFits(elf.e_phoff, elf.e_phnum, elf.e_phentsize, size))
			return Fail(error, "program header table past the end of the file");
		uint64_t tableEnd = elf.e_phoff + (uint64_t)elf.e_phnum * elf.e_phentsize;
		if (tableEnd > end)
			end = tableEnd;
		for (uint16_t i = 0; i < elf.e_phnum; i++) {
			Elf32_Phdr segment = HeaderAt<Elf32_Phdr>(data,
				elf.e_phoff + (uint64_t)i * elf.e_phentsize);
			uint64_t offset = segment.p_offset;
			uint64_t fileSize = segment.p_filesz;
			uint32_t align = segment.p_align;
			if (!BPrivate::RangeFits(offset, fileSize, size)) {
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

	if (elf.e_shoff != 0) {
		if (elf.e_shentsize < sizeof(Elf32_Shdr))
			return Fail(error, "section header entries too small");
		// With extended numbering the count is in the first entry's sh_size.
		if (shCount == 0) {
			if (!TableFits(elf.e_shoff, 1, elf.e_shentsize, size))
				return Fail(error, "section header table past the end of the file");
			shCount = HeaderAt<Elf32_Shdr>(data, elf.e_shoff).sh_size;
		}
		if (!TableFits(elf.e_shoff, shCount, elf.e_shentsize, size))
			return Fail(error, "section header table past the end of the file");
		uint64_t tableEnd = elf.e_shoff + shCount * elf.e_shentsize;
		if (tableEnd > end)
			end = tableEnd;
		for (uint64_t i = 0; i < shCount; i++) {
			Elf32_Shdr section = HeaderAt<Elf32_Shdr>(data,
				elf.e_shoff + i * elf.e_shentsize);
			if (section.sh_type == SHT_NOBITS || section.sh_size == 0)
				continue;
			if (!BPrivate::RangeFits(section.sh_offset, section.sh_size, size)) {
				return Fail(error, "section " + std::to_string(i)
					+ " extends past the end of the file");
			}
			if ((uint64_t)section.sh_offset + section.sh_size > end)
				end = (uint64_t)section.sh_offset + section.sh_size;
		}
	}

	layout->contentsEnd = end;
	layout->alignment = alignment;
	layout->resourceOffset = (end + alignment - 1) / alignment * alignment;
	return true;
}
