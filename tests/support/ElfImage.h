// A small, bounds-checked reader of ELF32 little-endian files, so that
// tests check what the built file itself says, not what the build asked for.
#ifndef MOSSVANE_TESTS_ELF_IMAGE_H
#define MOSSVANE_TESTS_ELF_IMAGE_H

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Loads the whole file into memory once and answers later queries from that copy. The constructor
// checks the ELF header, copies the program and section headers, and names the sections last; it
// stops at the first fault, so Error() must be empty before the other results are relied on.
// Offsets and sizes found in the file are checked against its length before bytes are copied, so a
// damaged table gives a short or empty answer. Symbols and dynamic entries are found through
// section names, addresses and the interpreter through segments.
class ElfImage {
public:
	struct Section {
		std::string name;
		Elf32_Shdr header;
	};
	struct Symbol {
		std::string name;
		Elf32_Sym sym;
	};

	// Reads and checks the file; Error() says what was wrong.
	explicit ElfImage(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in) {
			fError = "cannot open " + path;
			return;
		}
		fBytes.assign(std::istreambuf_iterator<char>(in), {});
		if (!Read(0, &fHeader)) {
			fError = "too short for an ELF header";
			return;
		}
		if (memcmp(fHeader.e_ident, ELFMAG, SELFMAG) != 0
			|| fHeader.e_ident[EI_CLASS] != ELFCLASS32
			|| fHeader.e_ident[EI_DATA] != ELFDATA2LSB) {
			fError = "not an ELF32 little-endian file";
			return;
		}
		// Segments read before a bad one stay in fSegments, although Error() is then set. Sections
		// are stored only once all their headers have been read.
		for (unsigned i = 0; i < fHeader.e_phnum; i++) {
			Elf32_Phdr ph;
			if (!Read(fHeader.e_phoff + i * sizeof(ph), &ph)) {
				fError = "program header out of the file";
				return;
			}
			fSegments.push_back(ph);
		}
		std::vector<Elf32_Shdr> headers;
		for (unsigned i = 0; i < fHeader.e_shnum; i++) {
			Elf32_Shdr sh;
			if (!Read(fHeader.e_shoff + i * sizeof(sh), &sh)) {
				fError = "section header out of the file";
				return;
			}
			headers.push_back(sh);
		}
		// Names need a second pass over the headers, because the name table is itself one of the
		// sections. An index past the headers leaves the names empty.
		const Elf32_Shdr* names = fHeader.e_shstrndx < headers.size()
			? &headers[fHeader.e_shstrndx] : nullptr;
		for (const Elf32_Shdr& sh : headers) {
			Section section;
			section.header = sh;
			if (names != nullptr)
				section.name = String(names->sh_offset, names->sh_size, sh.sh_name);
			fSections.push_back(section);
		}
	}

	const std::string& Error() const { return fError; }
	const Elf32_Ehdr& Header() const { return fHeader; }
	const std::vector<Elf32_Phdr>& Segments() const { return fSegments; }
	const std::vector<Section>& Sections() const { return fSections; }
	const std::vector<uint8_t>& Bytes() const { return fBytes; }

	// Gives the first section of that name. The pointer leads into fSections, so it must not
	// outlive this object.
	const Section* FindSection(const std::string& name) const
	{
		for (const Section& s : fSections) {
			if (s.name == name)
				return &s;
		}
		return nullptr;
	}

	// The raw contents of a section, empty when it lies outside the file.
	std::vector<uint8_t> Contents(const Section& section) const
	{
		const Elf32_Shdr& sh = section.header;
		// A NOBITS section such as .bss has a size but no bytes in the file, so its offset says
		// nothing about contents.
		if (sh.sh_type == SHT_NOBITS || !InFile(sh.sh_offset, sh.sh_size))
			return {};
		return std::vector<uint8_t>(fBytes.begin() + sh.sh_offset,
			fBytes.begin() + sh.sh_offset + sh.sh_size);
	}

	// strnlen drops the closing NUL and keeps an unterminated path inside the segment:
	// "/lib/ld-linux.so.2" stored in 19 bytes comes back as 18 characters. No PT_INTERP gives
	// nullopt.
	std::optional<std::string> Interpreter() const
	{
		for (const Elf32_Phdr& ph : fSegments) {
			if (ph.p_type == PT_INTERP && InFile(ph.p_offset, ph.p_filesz)) {
				const char* start = reinterpret_cast<const char*>(&fBytes[ph.p_offset]);
				return std::string(start, strnlen(start, ph.p_filesz));
			}
		}
		return std::nullopt;
	}

	// The dynamic section's entries, with string values resolved where the
	// tag names a string.
	struct Dynamic {
		int32_t tag;
		uint32_t value;
		// Empty for tags that hold a number or an address.
		std::string text;
	};
	std::vector<Dynamic> DynamicEntries() const
	{
		std::vector<Dynamic> entries;
		const Section* dynamic = FindSection(".dynamic");
		const Section* strings = FindSection(".dynstr");
		if (dynamic == nullptr || strings == nullptr)
			return entries;
		// An entry takes 8 bytes and must fit whole: a section of 20 bytes is read at 0 and 8, and
		// its last 4 are ignored. DT_NULL ends the table early, since padding may follow it.
		for (uint32_t off = 0; off + sizeof(Elf32_Dyn) <= dynamic->header.sh_size;
				off += sizeof(Elf32_Dyn)) {
			Elf32_Dyn dyn;
			if (!Read(dynamic->header.sh_offset + off, &dyn) || dyn.d_tag == DT_NULL)
				break;
			Dynamic entry { dyn.d_tag, dyn.d_un.d_val, "" };
			if (dyn.d_tag == DT_NEEDED || dyn.d_tag == DT_SONAME
				|| dyn.d_tag == DT_RUNPATH || dyn.d_tag == DT_RPATH) {
				entry.text = String(strings->header.sh_offset, strings->header.sh_size,
					dyn.d_un.d_val);
			}
			entries.push_back(entry);
		}
		return entries;
	}

	// The symbols of the dynamic table (.dynsym), or of the link table
	// (.symtab) when the file still carries it.
	std::vector<Symbol> DynamicSymbols() const { return Symbols(".dynsym", ".dynstr"); }
	std::vector<Symbol> LinkSymbols() const { return Symbols(".symtab", ".strtab"); }

	// Every relocation of the file's REL and RELA sections.
	struct Relocation {
		std::string section;
		uint32_t sectionType;  // SHT_REL or SHT_RELA
		// An address in a linked file, but an offset into the patched section in an object file.
		uint32_t offset;
		uint32_t type;
		// Index into the symbol table that the section refers to; 0 means no symbol.
		uint32_t symbol;
	};
	std::vector<Relocation> Relocations() const
	{
		std::vector<Relocation> relocations;
		for (const Section& s : fSections) {
			const Elf32_Shdr& sh = s.header;
			if (sh.sh_type != SHT_REL && sh.sh_type != SHT_RELA)
				continue;
			uint32_t size = sh.sh_type == SHT_REL ? sizeof(Elf32_Rel) : sizeof(Elf32_Rela);
			for (uint32_t off = 0; off + size <= sh.sh_size; off += size) {
				// Elf32_Rela starts with the same two fields as Elf32_Rel and adds an addend, so
				// one type reads both while size sets the step, 8 or 12 bytes. The addend is not
				// reported. An r_info of 0x508 splits into type 8 and symbol 5.
				Elf32_Rel rel;
				if (!Read((uint64_t)sh.sh_offset + off, &rel))
					break;
				relocations.push_back({ s.name, sh.sh_type, rel.r_offset,
					ELF32_R_TYPE(rel.r_info), ELF32_R_SYM(rel.r_info) });
			}
		}
		return relocations;
	}

	// The bytes at a virtual address of a loaded segment, when the file
	// holds all of them.
	bool ReadAddress(uint32_t address, void* out, uint32_t size) const
	{
		// The order of the tests keeps the unsigned subtractions from wrapping. With p_vaddr
		// 0x1000, p_offset 0x200 and p_filesz 0x100, 16 bytes at 0x10F0 come from file offset
		// 0x2F0, while 17 are refused. Comparing with p_filesz, not p_memsz, leaves out the
		// zero-filled tail.
		for (const Elf32_Phdr& ph : fSegments) {
			if (ph.p_type != PT_LOAD || address < ph.p_vaddr
				|| address - ph.p_vaddr > ph.p_filesz
				|| size > ph.p_filesz - (address - ph.p_vaddr))
				continue;
			uint64_t offset = (uint64_t)ph.p_offset + (address - ph.p_vaddr);
			if (!InFile(offset, size))
				return false;
			memcpy(out, &fBytes[offset], size);
			return true;
		}
		return false;
	}

	// The end of everything the ELF file holds: headers, tables, segments
	// and the contents of every section that occupies file space.
	uint64_t ElfEnd() const
	{
		// Sums are made in 64 bits, so an offset near 4 GiB plus a size cannot wrap to a small
		// end. The result comes from the headers alone and may exceed Bytes().size() when the file
		// is cut short.
		uint64_t end = sizeof(Elf32_Ehdr);
		end = std::max<uint64_t>(end, (uint64_t)fHeader.e_phoff
			+ (uint64_t)fHeader.e_phnum * fHeader.e_phentsize);
		end = std::max<uint64_t>(end, (uint64_t)fHeader.e_shoff
			+ (uint64_t)fHeader.e_shnum * fHeader.e_shentsize);
		for (const Elf32_Phdr& ph : fSegments)
			end = std::max<uint64_t>(end, (uint64_t)ph.p_offset + ph.p_filesz);
		for (const Section& s : fSections) {
			if (s.header.sh_type != SHT_NOBITS)
				end = std::max<uint64_t>(end, (uint64_t)s.header.sh_offset + s.header.sh_size);
		}
		return end;
	}

private:
	// The null symbol at index 0 is kept, so positions in the result match the symbol indexes that
	// relocations use.
	std::vector<Symbol> Symbols(const char* tableName, const char* stringsName) const
	{
		std::vector<Symbol> symbols;
		const Section* table = FindSection(tableName);
		const Section* strings = FindSection(stringsName);
		if (table == nullptr || strings == nullptr)
			return symbols;
		for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= table->header.sh_size;
				off += sizeof(Elf32_Sym)) {
			Elf32_Sym sym;
			if (!Read((uint64_t)table->header.sh_offset + off, &sym))
				break;
			symbols.push_back({ String(strings->header.sh_offset,
				strings->header.sh_size, sym.st_name), sym });
		}
		return symbols;
	}

	// Subtracting after the first test avoids the overflow that offset + size could have. In a
	// file of 100 bytes, offset 90 takes size 10 but not 11.
	bool InFile(uint64_t offset, uint64_t size) const
	{
		return offset <= fBytes.size() && size <= fBytes.size() - offset;
	}

	// Copies rather than casts, since an offset from the file need not be aligned for T. On
	// failure out is left untouched.
	template<typename T>
	bool Read(uint64_t offset, T* out) const
	{
		if (!InFile(offset, sizeof(T)))
			return false;
		memcpy(out, &fBytes[offset], sizeof(T));
		return true;
	}

	// The index counts from the table's start, and the text stops at a NUL or the table's end. In
	// a 5-byte table holding NUL, "abc", NUL, index 1 gives "abc", 2 gives "bc" and 5 gives an
	// empty string.
	std::string String(uint32_t tableOffset, uint32_t tableSize, uint32_t index) const
	{
		if (index >= tableSize || !InFile(tableOffset, tableSize))
			return "";
		const char* start = reinterpret_cast<const char*>(&fBytes[tableOffset + index]);
		return std::string(start, strnlen(start, tableSize - index));
	}

	std::vector<uint8_t> fBytes;
	Elf32_Ehdr fHeader {};
	std::vector<Elf32_Phdr> fSegments;
	std::vector<Section> fSections;
	std::string fError;
};

#endif // MOSSVANE_TESTS_ELF_IMAGE_H
