#include "PlatformImage.h"

#include "CommandLine.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// The libraries an image built for the platform may name: the platform's
// loader resolves its symbols in these alone.
const char* const kPlatformLibraries[] = {
	"libbe.so", "libroot.so", "libtranslation.so"
};

// A library name longer than this is not one of them, whatever follows.
const size_t kMaxLibraryName = 256;

class ImageReader {
public:
	ImageReader(int fd, off_t fileSize)
		:
		fFd(fd),
		fSize((uint64_t)fileSize)
	{
	}

	// Whether [offset, offset + length) lies inside the file.
	bool Holds(uint64_t offset, uint64_t length) const
	{
		return offset <= fSize && length <= fSize - offset;
	}

	// Reads length bytes at offset; false (with errno's reason in fError)
	// when the range is outside the file or the read fails.
	bool Read(uint64_t offset, void* buffer, size_t length)
	{
		if (!Holds(offset, length))
			return false;
		uint8_t* bytes = static_cast<uint8_t*>(buffer);
		while (length > 0) {
			ssize_t got = pread(fFd, bytes, length, (off_t)offset);
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0) {
				fError = got < 0 ? errno : EIO;
				return false;
			}
			bytes += got;
			offset += (uint64_t)got;
			length -= (size_t)got;
		}
		return true;
	}

	uint64_t Size() const { return fSize; }

	// The reason of the last failed read when it was not the file's end.
	std::string ReadError() const
	{
		return "cannot read it: " + BPrivate::ErrnoText(fError);
	}

	bool ReadFailed() const { return fError != 0; }

private:
	int fFd;
	uint64_t fSize;
	int fError = 0;
};

// "truncated", unless the read failed for another reason.
std::string
Truncated(const ImageReader& reader, const char* what)
{
	if (reader.ReadFailed())
		return reader.ReadError();
	return std::string("truncated: ") + what + " past the end of the file";
}

// The file offset of the address inside a loaded segment's file contents,
// with how many bytes of the segment follow it there.
bool
FileOffsetOf(const std::vector<Elf32_Phdr>& segments, uint32_t address,
	uint64_t* offset, uint64_t* available)
{
	for (const Elf32_Phdr& segment : segments) {
		if (segment.p_type != PT_LOAD || address < segment.p_vaddr
			|| address - segment.p_vaddr >= segment.p_filesz) {
			continue;
		}
		uint32_t into = address - segment.p_vaddr;
		*offset = (uint64_t)segment.p_offset + into;
		*available = segment.p_filesz - into;
		return true;
	}
	return false;
}

bool
IsPlatformLibrary(const std::string& name)
{
	for (const char* library : kPlatformLibraries) {
		if (name == library)
			return true;
	}
	return false;
}

} // namespace

bool
CheckPlatformImage(int fd, off_t fileSize, platform_image* image,
	std::string* reason)
{
	ImageReader reader(fd, fileSize);
	if (reader.Size() == 0) {
		*reason = "empty file";
		return false;
	}

	// The header, or what there is of it: a short file is told apart from
	// one that is no ELF file at all.
	Elf32_Ehdr header;
	memset(&header, 0, sizeof(header));
	size_t headerBytes = reader.Size() < sizeof(header)
		? (size_t)reader.Size() : sizeof(header);
	if (!reader.Read(0, &header, headerBytes)) {
		*reason = reader.ReadError();
		return false;
	}
	if (headerBytes < SELFMAG
		|| memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
		*reason = "not an ELF file";
		return false;
	}
	if (headerBytes < sizeof(header)) {
		*reason = Truncated(reader, "the ELF header ends");
		return false;
	}
	if (header.e_ident[EI_CLASS] != ELFCLASS32
		|| header.e_ident[EI_DATA] != ELFDATA2LSB
		|| header.e_machine != EM_386) {
		*reason = "not an ELF32 little-endian i386 image";
		return false;
	}
	if (header.e_type != ET_DYN) {
		*reason = "not an image the platform loads: not a shared object (ET_DYN)";
		return false;
	}
	if (header.e_entry == 0) {
		*reason = "no entry point";
		return false;
	}

	// The section headers come last in what the linker wrote (only
	// resources follow them): a file that ends before them was cut short,
	// even where the parts that are loaded survived.
	if (header.e_shnum != 0
		&& (header.e_shentsize != sizeof(Elf32_Shdr)
			|| !reader.Holds(header.e_shoff,
				(uint64_t)header.e_shnum * sizeof(Elf32_Shdr)))) {
		*reason = header.e_shentsize != sizeof(Elf32_Shdr)
			? "damaged: its section headers are of an unknown size"
			: Truncated(reader, "the section headers end");
		return false;
	}

	// Program headers. Every loaded segment must be in the file: mapping
	// past its end would fault when touched.
	if (header.e_phnum == 0 || header.e_phentsize != sizeof(Elf32_Phdr)) {
		*reason = "damaged: no usable program headers";
		return false;
	}
	std::vector<Elf32_Phdr> segments(header.e_phnum);
	if (!reader.Read(header.e_phoff, segments.data(),
			segments.size() * sizeof(Elf32_Phdr))) {
		*reason = Truncated(reader, "the program headers end");
		return false;
	}
	const Elf32_Phdr* dynamic = NULL;
	bool entryInCode = false;
	for (const Elf32_Phdr& segment : segments) {
		if (segment.p_type == PT_DYNAMIC && dynamic == NULL)
			dynamic = &segment;
		if (segment.p_type != PT_LOAD)
			continue;
		if (segment.p_filesz > segment.p_memsz) {
			*reason = "damaged: a segment holds more than it maps";
			return false;
		}
		if (!reader.Holds(segment.p_offset, segment.p_filesz)) {
			*reason = Truncated(reader, "a segment ends");
			return false;
		}
		if ((segment.p_flags & PF_X) != 0 && header.e_entry >= segment.p_vaddr
			&& header.e_entry - segment.p_vaddr < segment.p_filesz) {
			entryInCode = true;
		}
	}
	if (!entryInCode) {
		*reason = "damaged: the entry point is not in the image's code";
		return false;
	}
	if (dynamic == NULL || dynamic->p_filesz < sizeof(Elf32_Dyn)) {
		*reason = "no dynamic section";
		return false;
	}
	// Checked before anything of its size is allocated.
	if (!reader.Holds(dynamic->p_offset, dynamic->p_filesz)) {
		*reason = Truncated(reader, "the dynamic section ends");
		return false;
	}

	// The dynamic section, up to its DT_NULL.
	std::vector<Elf32_Dyn> entries(dynamic->p_filesz / sizeof(Elf32_Dyn));
	if (!reader.Read(dynamic->p_offset, entries.data(),
			entries.size() * sizeof(Elf32_Dyn))) {
		*reason = Truncated(reader, "the dynamic section ends");
		return false;
	}
	bool hasHash = false;
	bool hasVersions = false;
	bool hasStrings = false;
	uint32_t strings = 0;
	uint32_t stringsSize = 0;
	std::vector<uint32_t> needed;
	for (const Elf32_Dyn& entry : entries) {
		if (entry.d_tag == DT_NULL)
			break;
		switch (entry.d_tag) {
			case DT_HASH:
				hasHash = true;
				break;
			case DT_VERSYM:
			case DT_VERNEED:
			case DT_VERDEF:
				hasVersions = true;
				break;
			case DT_STRTAB:
				hasStrings = true;
				strings = entry.d_un.d_ptr;
				break;
			case DT_STRSZ:
				stringsSize = entry.d_un.d_val;
				break;
			case DT_NEEDED:
				needed.push_back(entry.d_un.d_val);
				break;
		}
	}
	if (!hasHash) {
		*reason = "no SysV hash table (DT_HASH), which the platform's loader needs";
		return false;
	}
	if (hasVersions) {
		*reason = "has symbol versions, which the platform's loader does not know"
			" (a Linux library?)";
		return false;
	}

	// The libraries it needs, by name from its string table.
	if (!needed.empty()) {
		uint64_t tableOffset;
		uint64_t tableAvailable;
		if (!hasStrings
			|| !FileOffsetOf(segments, strings, &tableOffset, &tableAvailable)
			|| stringsSize > tableAvailable) {
			*reason = "damaged: its string table is not in the file";
			return false;
		}
		for (uint32_t nameOffset : needed) {
			if (nameOffset >= stringsSize) {
				*reason = "damaged: a library name is outside the string table";
				return false;
			}
			char name[kMaxLibraryName + 1];
			size_t length = stringsSize - nameOffset;
			if (length > sizeof(name))
				length = sizeof(name);
			if (!reader.Read(tableOffset + nameOffset, name, length)) {
				*reason = Truncated(reader, "the string table ends");
				return false;
			}
			const char* end = static_cast<const char*>(memchr(name, '\0', length));
			std::string library(name, end != NULL ? (size_t)(end - name) : length);
			if (end == NULL && length < sizeof(name)) {
				*reason = "damaged: a library name is not terminated";
				return false;
			}
			if (end == NULL || !IsPlatformLibrary(library)) {
				*reason = "needs " + BPrivate::QuotedName(library)
					+ (end == NULL ? "..." : "")
					+ ", which is not one of the platform's libraries"
					" (libbe.so, libroot.so, libtranslation.so)";
				return false;
			}
		}
	}

	image->entry = header.e_entry;
	return true;
}
