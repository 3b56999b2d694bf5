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

// Everything the image takes from the libraries is a call the platform
// itself offers, or the runtime's own: a call only the stand-in has would
// leave an image that cannot load on the platform.
TEST_F(ImageIdentity, ImportsOnlyWhatThePlatformOffers)
{
	ASSERT_EQ(fImage.Error(), "");
	const std::set<std::string> platform = {
		// Storage Kit
		"_ZN9entry_refC1Ev", "_ZN9entry_refD1Ev",
		"_ZN6BEntryC1Ev", "_ZN6BEntryD1Ev", "_ZN6BEntry5SetToEPK9entry_refb",
		"_ZNK6BEntry9InitCheckEv",
		"_ZN5BPathC1Ev", "_ZN5BPathD1Ev", "_ZN5BPath5SetToEPK6BEntry",
		"_ZNK5BPath9InitCheckEv", "_ZNK5BPath4PathEv",
		"_ZN5BNodeC1EPK6BEntry", "_ZN5BNodeD1Ev",
		"_ZN9BNodeInfoC1EP5BNode", "_ZN9BNodeInfoD1Ev", "_ZNK9BNodeInfo9InitCheckEv",
		"_ZN9BNodeInfo7SetIconEPK7BBitmap9icon_size",
		// Application Kit
		"_ZNK8BMessage7FindRefEPKciP9entry_ref",
		"_ZN12BApplicationC1EPKc", "_ZN12BApplicationD1Ev",
		// Interface Kit
		"_ZN6BAlertC1EPKcS1_S1_S1_S1_12button_width10alert_type", "_ZN6BAlert2GoEv",
		"_ZN7BBitmapC1E5BRect11color_spacebb", "_ZN7BBitmapD0Ev", "_ZN7BBitmapD1Ev",
		"_ZNK7BBitmap6BoundsEv", "_ZNK7BBitmap4BitsEv", "_ZNK7BBitmap10BitsLengthEv",
		"_ZNK7BBitmap7IsValidEv", "_ZN7BBitmap4LockEv", "_ZN7BBitmap6UnlockEv",
		"_ZN7BBitmap8AddChildEP5BView", "_ZN7BBitmap11RemoveChildEP5BView",
		"_ZN5BViewC1E5BRectPKcjj", "_ZN5BViewD0Ev", "_ZN5BViewD1Ev",
		"_ZN5BView15DrawBitmapAsyncEPK7BBitmap5BRect", "_ZNK5BView4SyncEv",
		"B_TRANSPARENT_MAGIC_CMAP8",
		// Translation Kit
		"_ZN17BTranslationUtils13GetBitmapFileEPKcP17BTranslatorRoster",
		// The runtime: allocation, pure virtual calls, the start-up code.
		"_Znwj", "_ZdlPv", "_ZdlPvj", "__cxa_pure_virtual", "_libroot_start",
	};
	std::set<std::string> imported;
	for (const ElfImage::Symbol& symbol : fImage.DynamicSymbols()) {
		if (symbol.sym.st_shndx == SHN_UNDEF && !symbol.name.empty())
			imported.insert(symbol.name);
	}
	EXPECT_FALSE(imported.empty());
	for (const std::string& name : imported)
		EXPECT_TRUE(platform.count(name) == 1) << "not the platform's: " << name;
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
