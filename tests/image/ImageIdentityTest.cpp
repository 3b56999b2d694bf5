// The image's identity, read from the built file: what the platform's loader
// and Tracker see of it.
#include <dlfcn.h>
#include <elf.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "RunProgram.h"

namespace {

const char* const kImage = MOSSVANE_IMAGE;

class ImageIdentity : public ::testing::Test {
protected:
	ImageIdentity() : fImage(kImage) {}
	ElfImage fImage;
};

TEST_F(ImageIdentity, IsAnElf32SharedObjectForIntelX86)
{
	ASSERT_EQ(fImage.Error(), "");
	EXPECT_EQ(fImage.Header().e_type, ET_DYN);
	EXPECT_EQ(fImage.Header().e_machine, EM_386);
	EXPECT_EQ(fImage.Header().e_ident[EI_DATA], ELFDATA2LSB);
	EXPECT_NE(fImage.Header().e_entry, 0u) << "a direct launch needs an entry point";
	EXPECT_EQ(fImage.Interpreter().value_or(""), "/lib/ld-linux.so.2");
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
	EXPECT_EQ(needed,
		std::vector<std::string>({ "libbe.so", "libroot.so", "libtranslation.so" }));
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
	for (const char* name : { ".init", ".fini", ".init_array", ".fini_array",
			".preinit_array", ".ctors", ".dtors" }) {
		EXPECT_EQ(fImage.FindSection(name), nullptr) << name;
	}
}

TEST_F(ImageIdentity, ProcessRefsIsTheOnlyExport)
{
	ASSERT_EQ(fImage.Error(), "");
	std::set<std::string> defined;
	const Elf32_Sym* entry = nullptr;
	std::vector<ElfImage::Symbol> symbols = fImage.DynamicSymbols();
	for (const ElfImage::Symbol& symbol : symbols) {
		if (symbol.sym.st_shndx == SHN_UNDEF || symbol.name.empty())
			continue;
		defined.insert(symbol.name);
		if (symbol.name == "process_refs")
			entry = &symbol.sym;
	}
	EXPECT_EQ(defined, std::set<std::string>({ "process_refs" }));
	ASSERT_NE(entry, nullptr);
	EXPECT_EQ(ELF32_ST_TYPE(entry->st_info), STT_FUNC);
	EXPECT_EQ(ELF32_ST_BIND(entry->st_info), STB_GLOBAL);
	EXPECT_EQ(ELF32_ST_VISIBILITY(entry->st_other), STV_DEFAULT);
}

TEST_F(ImageIdentity, ExportsSectionNamesProcessRefs)
{
	ASSERT_EQ(fImage.Error(), "");
	const ElfImage::Section* exports = fImage.FindSection(".exports");
	ASSERT_NE(exports, nullptr);
	std::vector<uint8_t> contents = fImage.Contents(*exports);
	const char expected[] = "process_refs";
	EXPECT_EQ(contents, std::vector<uint8_t>(expected, expected + sizeof(expected)));
}

TEST(ImageLoading, LoadsAsAnAddOnAndUnloads)
{
	void* image = dlopen(kImage, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(image, nullptr) << dlerror();
	EXPECT_NE(dlsym(image, "process_refs"), nullptr);
	// Nothing but the entry is visible from outside.
	EXPECT_EQ(dlsym(image, "main"), nullptr);
	EXPECT_EQ(dlsym(image, "_start"), nullptr);
	EXPECT_EQ(dlclose(image), 0);
}

TEST(ImageLoading, RunsDirectlyFromAnyWorkingDirectory)
{
	for (const char* directory : { "/", "/tmp", MOSSVANE_BIN_DIR }) {
		ProgramOptions options;
		options.directory = directory;
		ProgramResult result = RunProgram({ kImage }, options);
		EXPECT_EQ(result.status, 0) << "from " << directory << ": " << result.err;
	}
}

} // namespace
