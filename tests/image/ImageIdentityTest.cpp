// The image's identity, read from the built file: what the platform's loader
// and Tracker see of it (platform/ABI.md), checked against the platform's
// list of symbols (platform/platform-symbols.txt) and the libraries' own
// tables.
#include <dlfcn.h>
#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "RunProgram.h"

namespace {

const char* const kImage = MOSSVANE_IMAGE;
const std::string kLibDir = MOSSVANE_LIB_DIR;
const char* const kLibraries[] = { "libroot.so", "libbe.so", "libtranslation.so" };

// One line of the platform's list.
struct PlatformSymbol {
	std::string library;
	std::string name;
	uint8_t type;      // STT_FUNC or STT_OBJECT
	std::string image; // "imports", "-" or "may"
};

std::vector<PlatformSymbol>
ReadPlatformSymbols()
{
	std::vector<PlatformSymbol> symbols;
	std::ifstream in(MOSSVANE_SOURCE_DIR "/platform/platform-symbols.txt");
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream fields(line);
		PlatformSymbol symbol;
		std::string kind;
		fields >> symbol.library >> symbol.name >> kind >> symbol.image;
		symbol.type = kind == "func" ? STT_FUNC : kind == "object" ? STT_OBJECT : STT_NUM;
		symbols.push_back(symbol);
	}
	return symbols;
}

const char*
TypeName(uint8_t type)
{
	switch (type) {
		case STT_NOTYPE: return "NOTYPE";
		case STT_OBJECT: return "OBJECT";
		case STT_FUNC: return "FUNC";
		default: return "other";
	}
}

std::map<std::string, Elf32_Sym>
Imports(const ElfImage& image)
{
	std::map<std::string, Elf32_Sym> imports;
	for (const ElfImage::Symbol& symbol : image.DynamicSymbols()) {
		if (symbol.sym.st_shndx == SHN_UNDEF && !symbol.name.empty())
			imports[symbol.name] = symbol.sym;
	}
	return imports;
}

std::map<std::string, Elf32_Sym>
Exports(const ElfImage& image)
{
	std::map<std::string, Elf32_Sym> exports;
	for (const ElfImage::Symbol& symbol : image.DynamicSymbols()) {
		if (symbol.sym.st_shndx != SHN_UNDEF && !symbol.name.empty()
			&& ELF32_ST_BIND(symbol.sym.st_info) != STB_LOCAL)
			exports[symbol.name] = symbol.sym;
	}
	return exports;
}

// The type under which library defines name, STT_NUM when it does not.
// On this host libroot's C library is glibc, beneath libroot.so: a name of
// libroot's that libroot.so does not define itself is looked for in what
// libroot.so loads, and must come from the C library.
const std::map<std::string, Elf32_Sym>&
LibraryExports(const std::string& path)
{
	static std::map<std::string, std::map<std::string, Elf32_Sym>> cache;
	auto found = cache.find(path);
	if (found == cache.end())
		found = cache.emplace(path, Exports(ElfImage(path))).first;
	return found->second;
}

uint8_t
DefinitionType(const std::string& library, const std::string& name, std::string* where)
{
	std::map<std::string, Elf32_Sym> exports = LibraryExports(kLibDir + "/" + library);
	auto found = exports.find(name);
	*where = library;
	if (found != exports.end())
		return ELF32_ST_TYPE(found->second.st_info);
	if (library != "libroot.so")
		return STT_NUM;
	void* root = dlopen((kLibDir + "/libroot.so").c_str(), RTLD_NOW | RTLD_LOCAL);
	if (root == nullptr)
		return STT_NUM;
	void* address = dlsym(root, name.c_str());
	Dl_info info {};
	uint8_t type = STT_NUM;
	if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
		*where = info.dli_fname;
		if (strstr(info.dli_fname, "/libc.so.6") != nullptr) {
			exports = LibraryExports(info.dli_fname);
			found = exports.find(name);
			// glibc picks some of its functions by CPU at load time.
			if (found != exports.end())
				type = ELF32_ST_TYPE(found->second.st_info) == STT_GNU_IFUNC
					? STT_FUNC : ELF32_ST_TYPE(found->second.st_info);
		}
	}
	dlclose(root);
	return type;
}

class ImageIdentity : public ::testing::Test {
protected:
	// A constructor cannot use ASSERT macros, so a file that fails to parse shows up only in
	// Error(). Each test asserts that first, before it relies on anything read from the image.
	ImageIdentity() : fImage(kImage) {}
	ElfImage fImage;
};

TEST_F(ImageIdentity, IsAnElf32SharedObjectForIntelX86EnteredAtStart)
{
	ASSERT_EQ(fImage.Error(), "");
	const Elf32_Ehdr& header = fImage.Header();
	EXPECT_EQ(header.e_type, ET_DYN);
	EXPECT_EQ(header.e_machine, EM_386);
	EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS32);
	EXPECT_EQ(header.e_ident[EI_DATA], ELFDATA2LSB);
	EXPECT_EQ(header.e_ident[EI_OSABI], ELFOSABI_SYSV);
	// The loader calls the entry point as _start(argc, argv, env): it has
	// to be the platform's start-up glue, not whatever the linker found.
	const ElfImage::Symbol* start = nullptr;
	std::vector<ElfImage::Symbol> symbols = fImage.LinkSymbols();
	for (const ElfImage::Symbol& symbol : symbols) {
		if (symbol.name == "_start" && symbol.sym.st_shndx != SHN_UNDEF)
			start = &symbol;
	}
	ASSERT_NE(start, nullptr) << "no _start in the image's .symtab";
	EXPECT_EQ(ELF32_ST_TYPE(start->sym.st_info), STT_FUNC);
	EXPECT_NE(header.e_entry, 0u);
	EXPECT_EQ(header.e_entry, start->sym.st_value);
}

TEST_F(ImageIdentity, SonameAndNeededLibrariesInOrder)
{
	ASSERT_EQ(fImage.Error(), "");
	std::vector<std::string> needed;
	std::vector<std::string> sonames;
	for (const ElfImage::Dynamic& entry : fImage.DynamicEntries()) {
		if (entry.tag == DT_NEEDED)
			needed.push_back(entry.text);
		if (entry.tag == DT_SONAME)
			sonames.push_back(entry.text);
	}
	EXPECT_EQ(sonames, std::vector<std::string>({ "_APP_" }));
	// Compared as vectors, so order and repeats count too: the loader searches the needed
	// libraries for symbols in this order.
	EXPECT_EQ(needed,
		std::vector<std::string>({ "libbe.so", "libroot.so", "libtranslation.so" }));
}

// What the platform's loaders read, and nothing they do not: R5 knows no
// GNU hash table, no versions, no run path, no init arrays; Haiku refuses
// an image without DT_HASH; neither reads RELA or packed relative
// relocations, nor patches text.
TEST_F(ImageIdentity, DynamicSectionHoldsOnlyWhatThePlatformsLoaderReads)
{
	ASSERT_EQ(fImage.Error(), "");
	std::map<int32_t, uint32_t> tags;
	for (const ElfImage::Dynamic& entry : fImage.DynamicEntries())
		tags[entry.tag] = entry.value;
	for (int32_t tag : { DT_HASH, DT_SYMTAB, DT_STRTAB, DT_STRSZ, DT_SYMENT })
		EXPECT_EQ(tags.count(tag), 1u) << "missing dynamic tag 0x" << std::hex << tag;
	const struct {
		int32_t tag;
		const char* name;
	} kRefused[] = {
		{ DT_GNU_HASH, "DT_GNU_HASH" },
		{ DT_VERNEED, "DT_VERNEED" }, { DT_VERNEEDNUM, "DT_VERNEEDNUM" },
		{ DT_VERSYM, "DT_VERSYM" },
		{ DT_VERDEF, "DT_VERDEF" }, { DT_VERDEFNUM, "DT_VERDEFNUM" },
		{ DT_RUNPATH, "DT_RUNPATH" }, { DT_RPATH, "DT_RPATH" },
		{ DT_TEXTREL, "DT_TEXTREL" },
		{ DT_RELA, "DT_RELA" }, { DT_RELASZ, "DT_RELASZ" }, { DT_RELAENT, "DT_RELAENT" },
		{ 36, "DT_RELR" }, { 35, "DT_RELRSZ" }, { 37, "DT_RELRENT" },
		{ DT_INIT, "DT_INIT" }, { DT_FINI, "DT_FINI" },
		{ DT_INIT_ARRAY, "DT_INIT_ARRAY" }, { DT_FINI_ARRAY, "DT_FINI_ARRAY" },
		{ DT_PREINIT_ARRAY, "DT_PREINIT_ARRAY" },
	};
	for (const auto& refused : kRefused)
		EXPECT_EQ(tags.count(refused.tag), 0u) << refused.name;
	if (tags.count(DT_PLTREL) != 0) {
		EXPECT_EQ(tags[DT_PLTREL], (uint32_t)DT_REL);
	}
	if (tags.count(DT_FLAGS) != 0) {
		EXPECT_EQ(tags[DT_FLAGS] & DF_TEXTREL, 0u);
	}
	for (const char* name : { ".gnu.hash", ".gnu.version", ".gnu.version_r",
			".gnu.version_d", ".init", ".fini", ".init_array", ".fini_array",
			".preinit_array", ".ctors", ".dtors", ".tdata", ".tbss", ".relr.dyn" }) {
		EXPECT_EQ(fImage.FindSection(name), nullptr) << name;
	}
}

TEST_F(ImageIdentity, RelocationsAreOnlyOfTheTypesThePlatformApplies)
{
	ASSERT_EQ(fImage.Error(), "");
	const std::set<uint32_t> applied = { R_386_NONE, R_386_32, R_386_PC32,
		R_386_GLOB_DAT, R_386_JMP_SLOT, R_386_RELATIVE };
	std::vector<ElfImage::Relocation> relocations = fImage.Relocations();
	EXPECT_FALSE(relocations.empty());
	for (const ElfImage::Relocation& relocation : relocations) {
		EXPECT_EQ(relocation.sectionType, (uint32_t)SHT_REL) << relocation.section;
		EXPECT_EQ(applied.count(relocation.type), 1u) << "relocation type "
			<< relocation.type << " at 0x" << std::hex << relocation.offset
			<< " in " << relocation.section;
	}
}

TEST_F(ImageIdentity, ProgramHeadersAreOnlyOfTheTypesThePlatformTakes)
{
	ASSERT_EQ(fImage.Error(), "");
	// INTERP would be taken too, but the image is not a Linux program.
	const std::map<uint32_t, const char*> taken = { { PT_LOAD, "LOAD" },
		{ PT_DYNAMIC, "DYNAMIC" }, { PT_NOTE, "NOTE" }, { PT_PHDR, "PHDR" },
		{ PT_GNU_STACK, "GNU_STACK" } };
	int loads = 0;
	int dynamics = 0;
	for (const Elf32_Phdr& segment : fImage.Segments()) {
		EXPECT_EQ(taken.count(segment.p_type), 1u)
			<< "program header type 0x" << std::hex << segment.p_type;
		loads += segment.p_type == PT_LOAD;
		dynamics += segment.p_type == PT_DYNAMIC;
		if (segment.p_type == PT_GNU_STACK) {
			EXPECT_EQ(segment.p_flags & PF_X, 0u) << "an executable stack";
		}
	}
	EXPECT_GE(loads, 1);
	EXPECT_EQ(dynamics, 1);
}

// Tracker's entry, and the two marks by which Haiku takes the image for
// one of gcc 2.95's, built for R1/beta1, and resolves it as such.
TEST_F(ImageIdentity, ExportsTheEntryAndTheInterfaceMarksOnly)
{
	ASSERT_EQ(fImage.Error(), "");
	std::map<std::string, Elf32_Sym> exports = Exports(fImage);
	std::set<std::string> names;
	for (const auto& exported : exports)
		names.insert(exported.first);
	EXPECT_EQ(names, std::set<std::string>({ "process_refs", "_gSharedObjectHaikuABI",
		"_gSharedObjectHaikuVersion" }));

	ASSERT_EQ(exports.count("process_refs"), 1u);
	const Elf32_Sym& entry = exports["process_refs"];
	EXPECT_EQ(ELF32_ST_TYPE(entry.st_info), STT_FUNC);
	EXPECT_EQ(ELF32_ST_BIND(entry.st_info), STB_GLOBAL);
	EXPECT_EQ(ELF32_ST_VISIBILITY(entry.st_other), STV_DEFAULT);

	const struct {
		const char* name;
		uint32_t value;
	} kMarks[] = { { "_gSharedObjectHaikuABI", 0x00020002 },
		{ "_gSharedObjectHaikuVersion", 0x00000500 } };
	for (const auto& mark : kMarks) {
		SCOPED_TRACE(mark.name);
		ASSERT_EQ(exports.count(mark.name), 1u);
		const Elf32_Sym& symbol = exports[mark.name];
		EXPECT_EQ(ELF32_ST_TYPE(symbol.st_info), STT_OBJECT);
		EXPECT_EQ(ELF32_ST_BIND(symbol.st_info), STB_GLOBAL);
		EXPECT_EQ(symbol.st_size, 4u);
		uint32_t value = 0;
		ASSERT_TRUE(fImage.ReadAddress(symbol.st_value, &value, sizeof(value)));
		EXPECT_EQ(value, mark.value) << std::hex << value;
	}
}

// The names are gcc 2.95's and carry no version: a newer compiler's name
// (_Z...) or a versioned one (name@VERSION) is nowhere on the platform.
TEST_F(ImageIdentity, NamesAreThePlatformCompilersWithoutVersions)
{
	ASSERT_EQ(fImage.Error(), "");
	std::vector<ElfImage::Symbol> symbols = fImage.DynamicSymbols();
	EXPECT_GT(symbols.size(), 1u);
	for (const ElfImage::Symbol& symbol : symbols) {
		EXPECT_EQ(symbol.name.find('@'), std::string::npos) << symbol.name;
		EXPECT_NE(symbol.name.compare(0, 2, "_Z"), 0) << symbol.name;
	}
}

// Every call the platform's list gives the image is imported, and nothing
// else is but the C library names the list allows; an import's type is
// one the platform's loader binds to the definition.
TEST_F(ImageIdentity, ImportsExactlyThePlatformsCalls)
{
	ASSERT_EQ(fImage.Error(), "");
	std::vector<PlatformSymbol> platform = ReadPlatformSymbols();
	ASSERT_GT(platform.size(), 40u) << "platform-symbols.txt not read";
	std::map<std::string, const PlatformSymbol*> listed;
	for (const PlatformSymbol& symbol : platform)
		listed[symbol.name] = &symbol;
	std::map<std::string, Elf32_Sym> imports = Imports(fImage);

	for (const PlatformSymbol& symbol : platform) {
		if (symbol.image == "imports") {
			EXPECT_EQ(imports.count(symbol.name), 1u) << "not imported: " << symbol.name;
		}
	}
	for (const auto& import : imports) {
		const std::string& name = import.first;
		auto found = listed.find(name);
		if (found == listed.end()) {
			ADD_FAILURE() << "not the platform's: " << name;
			continue;
		}
		const PlatformSymbol& symbol = *found->second;
		EXPECT_NE(symbol.image, "-") << "the image must not import " << name;
		uint8_t type = ELF32_ST_TYPE(import.second.st_info);
		bool binds = type == STT_NOTYPE || type == symbol.type
			|| (type == STT_OBJECT && symbol.type == STT_FUNC);
		EXPECT_TRUE(binds) << name << " imported as " << TypeName(type)
			<< ", defined as " << TypeName(symbol.type);
		EXPECT_NE(ELF32_ST_BIND(import.second.st_info), STB_LOCAL) << name;
	}
}

// The platform's list says where each symbol lives; the stand-in's library
// of that name defines it, with that type. "BeOS-style" resolution looks
// only in the libraries the image names, so a symbol in the wrong one does
// not resolve on the platform.
TEST(PlatformLibraries, DefineTheListedSymbolsWhereTheListSays)
{
	std::vector<PlatformSymbol> platform = ReadPlatformSymbols();
	ASSERT_GT(platform.size(), 40u) << "platform-symbols.txt not read";
	for (const PlatformSymbol& symbol : platform) {
		ASSERT_NE(symbol.type, STT_NUM) << "kind of " << symbol.name;
		std::string where;
		uint8_t type = DefinitionType(symbol.library, symbol.name, &where);
		EXPECT_NE(type, STT_NUM) << symbol.library << " does not define " << symbol.name
			<< (where != symbol.library ? " (found in " + where + ")" : "");
		if (type == STT_NUM)
			continue;
		EXPECT_EQ(TypeName(type), std::string(TypeName(symbol.type)))
			<< symbol.name << " in " << where;
		for (const char* other : kLibraries) {
			if (other == symbol.library)
				continue;
			EXPECT_EQ(LibraryExports(kLibDir + "/" + other).count(symbol.name), 0u)
				<< symbol.name << " also in " << other;
		}
	}
}

// The platform's CPU is the Pentium: no P6 instructions (cmov, fcmov,
// fcomi, the long nops, sysenter), no MMX or SSE registers, and no stack
// protector reads through %gs, which is no thread segment there.
TEST_F(ImageIdentity, CodeIsForThePentium)
{
	ASSERT_EQ(fImage.Error(), "");
	ProgramResult result = RunProgram({ MOSSVANE_OBJDUMP, "-d", "--no-show-raw-insn",
		"-M", "att", "-j", ".text", kImage });
	ASSERT_EQ(result.status, 0) << result.err;
	const char* const kRefusedMnemonics[] = { "cmov", "fcmov", "fcomi", "fucomi",
		"sysenter", "sysexit", "rdpmc", "fxsave", "fxrstor", "nopl", "nopw", "endbr",
		"ud1", "movnt", "prefetch", "sfence", "lfence", "mfence", "clflush", "emms",
		"popcnt", "lzcnt", "tzcnt", "crc32", "movbe", "pause" };
	const char* const kRefusedOperands[] = { "%xmm", "%ymm", "%zmm", "%mm", "%gs:" };
	std::istringstream lines(result.out);
	std::string line;
	int instructions = 0;
	while (std::getline(lines, line)) {
		// "  addr:\tmnemonic operands"
		size_t tab = line.find(":\t");
		if (tab == std::string::npos)
			continue;
		std::string instruction = line.substr(tab + 2);
		instructions++;
		for (const char* mnemonic : kRefusedMnemonics)
			EXPECT_NE(instruction.compare(0, strlen(mnemonic), mnemonic), 0) << line;
		for (const char* operand : kRefusedOperands)
			EXPECT_EQ(instruction.find(operand), std::string::npos) << line;
	}
	EXPECT_GT(instructions, 100) << "nothing disassembled:\n" << result.out;
}

// Haiku takes the interface marks first; a .comment naming a newer GCC
// would still mislead whatever reads it instead, so there is none.
TEST_F(ImageIdentity, NamesNoNewerCompiler)
{
	ASSERT_EQ(fImage.Error(), "");
	const ElfImage::Section* comment = fImage.FindSection(".comment");
	if (comment == nullptr)
		return;
	std::vector<uint8_t> contents = fImage.Contents(*comment);
	std::string text(contents.begin(), contents.end());
	EXPECT_EQ(text.find("GCC"), std::string::npos) << text;
}

TEST_F(ImageIdentity, NoCodeRunsOnLoad)
{
	ASSERT_EQ(fImage.Error(), "");
	for (const ElfImage::Dynamic& entry : fImage.DynamicEntries()) {
		EXPECT_NE(entry.tag, DT_INIT);
		EXPECT_NE(entry.tag, DT_FINI);
		EXPECT_NE(entry.tag, DT_INIT_ARRAY);
		EXPECT_NE(entry.tag, DT_FINI_ARRAY);
		EXPECT_NE(entry.tag, DT_PREINIT_ARRAY);
	}
	// Sections are checked as well as tags because .ctors and .dtors have no dynamic tag of their
	// own, and the loop above would miss them.
	for (const char* name : { ".init", ".fini", ".init_array", ".fini_array",
			".preinit_array", ".ctors", ".dtors" }) {
		EXPECT_EQ(fImage.FindSection(name), nullptr) << name;
	}
}

TEST_F(ImageIdentity, ExportsSectionNamesProcessRefs)
{
	ASSERT_EQ(fImage.Error(), "");
	const ElfImage::Section* exports = fImage.FindSection(".exports");
	ASSERT_NE(exports, nullptr);
	std::vector<uint8_t> contents = fImage.Contents(*exports);
	const char expected[] = "process_refs";
	// sizeof counts the terminating zero, so the section must hold 13 bytes: the 12 letters of the
	// name and the zero.
	EXPECT_EQ(contents, std::vector<uint8_t>(expected, expected + sizeof(expected)));
}

// Loaded as Tracker loads an add-on, beside the libraries it names (which
// the image finds by soname, having no run path of its own).
TEST(ImageLoading, LoadsAsAnAddOnAndUnloads)
{
	std::vector<void*> libraries;
	for (const char* library : kLibraries) {
		void* handle = dlopen((kLibDir + "/" + library).c_str(), RTLD_NOW | RTLD_GLOBAL);
		ASSERT_NE(handle, nullptr) << dlerror();
		libraries.push_back(handle);
	}
	void* image = dlopen(kImage, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	EXPECT_NE(dlsym(image, "process_refs"), nullptr);
	const uint32_t* abi = static_cast<const uint32_t*>(dlsym(image, "_gSharedObjectHaikuABI"));
	ASSERT_NE(abi, nullptr);
	EXPECT_EQ(*abi, 0x00020002u);
	// Nothing else is visible from outside.
	EXPECT_EQ(dlsym(image, "main"), nullptr);
	EXPECT_EQ(dlsym(image, "_start"), nullptr);
	EXPECT_EQ(dlclose(image), 0);
	for (void* handle : libraries)
		dlclose(handle);
}

TEST(ImageLoading, RunsThroughTheLoaderFromAnyWorkingDirectory)
{
	for (const char* directory : { "/", "/tmp", MOSSVANE_BIN_DIR }) {
		ProgramOptions options;
		options.directory = directory;
		ProgramResult result = RunProgram({ MOSSVANE_BIN_DIR "/launch", kImage }, options);
		EXPECT_EQ(result.status, 0) << "from " << directory << ": " << result.err;
	}
}

// Executed by Linux itself, nothing is loaded or relocated: the start-up
// glue says which loader to use, and nothing of main runs.
TEST(ImageLoading, ExecutedByLinuxSaysToUseTheLoader)
{
	ProgramResult result = RunProgram({ kImage, "picture.png" });
	EXPECT_EQ(result.status, 2);
	EXPECT_EQ(result.err, "This image runs on BeOS or Haiku; on Linux start it with the"
		" stand-in's loader: launch IMAGE\n");
	EXPECT_EQ(result.out, "");
}

} // namespace
