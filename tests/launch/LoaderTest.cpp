// The loader, launch: how it calls an image's entry point, what it refuses
// to load (each with its reason, nothing of the file run, never waiting on
// it), and its own command line.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "RunProgram.h"
#include "TestFiles.h"

namespace {

const char* const kLaunch = MOSSVANE_BIN_DIR "/launch";
const char* const kImage = MOSSVANE_IMAGE;
const char* const kNotice = "This is a Tracker Add-On.";

// The loader, ended should it ever wait on what it was given (status 142,
// SIGALRM).
ProgramResult
RunLaunch(const std::vector<std::string>& arguments, const std::string& directory = "")
{
	std::vector<std::string> argv = { kLaunch };
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	ProgramOptions options;
	options.directory = directory;
	options.timeoutSeconds = 20;
	return RunProgram(argv, options);
}

// The file the test's own C library was loaded from: a Linux shared object
// of the right machine.
std::string
LinuxLibrary()
{
	void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
	struct link_map* map = NULL;
	std::string path;
	if (libc != NULL && dlinfo(libc, RTLD_DI_LINKMAP, &map) == 0 && map != NULL)
		path = map->l_name;
	if (libc != NULL)
		dlclose(libc);
	return path;
}

TEST(Loader, CallsTheEntryPointAndExitsWithItsResult)
{
	// The probe answers argc + 40 when its arguments and environment came
	// as the platform passes them.
	ProgramResult result = RunLaunch({ MOSSVANE_ENTRY_PROBE, "one", "" });
	EXPECT_EQ(result.status, 43) << result.err;
	EXPECT_EQ(result.err, "");
}

// A name without a slash is the file in the working directory, never a
// library of that name found by searching: here one of the platform's own,
// already loaded.
TEST(Loader, TakesABareNameAsAFileInTheWorkingDirectory)
{
	TemporaryDirectory directory;
	ASSERT_TRUE(WriteText(directory / "libbe.so", ReadFile(kImage)));
	ProgramResult result = RunLaunch({ "libbe.so" }, directory.Path());
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find(kNotice), std::string::npos) << result.out;
}

// Bytes of the image changed in place: what the header or the dynamic
// section says no longer fits the platform.
struct Mutation {
	const char* name;
	std::function<void(const ElfImage& elf, std::string* bytes)> change;
	std::string reason;
};

template<typename T>
void
Put(std::string* bytes, size_t offset, T value)
{
	ASSERT_LE(offset + sizeof(value), bytes->size());
	memcpy(&(*bytes)[offset], &value, sizeof(value));
}

// The file offset of the dynamic entry with this tag.
size_t
DynamicEntryOffset(const ElfImage& elf, int32_t tag)
{
	const ElfImage::Section* dynamic = elf.FindSection(".dynamic");
	if (dynamic == nullptr)
		return 0;
	std::vector<ElfImage::Dynamic> entries = elf.DynamicEntries();
	for (size_t i = 0; i < entries.size(); i++) {
		if (entries[i].tag == tag)
			return dynamic->header.sh_offset + i * sizeof(Elf32_Dyn);
	}
	return 0;
}

// The file offset of the first program header of this type with these
// flags, and the header.
size_t
SegmentOffset(const ElfImage& elf, uint32_t type, uint32_t flags,
	Elf32_Phdr* found = nullptr)
{
	const std::vector<Elf32_Phdr>& segments = elf.Segments();
	for (size_t i = 0; i < segments.size(); i++) {
		if (segments[i].p_type == type && (segments[i].p_flags & flags) == flags) {
			if (found != nullptr)
				*found = segments[i];
			return elf.Header().e_phoff + i * sizeof(Elf32_Phdr);
		}
	}
	return 0;
}

TEST(Loader, RefusesFilesThatAreNoImageOfThePlatform)
{
	TemporaryDirectory directory;
	ASSERT_TRUE(directory.IsValid());
	std::string image = ReadFile(kImage);
	ElfImage elf(kImage);
	ASSERT_EQ(elf.Error(), "");
	ASSERT_GT(image.size(), 1000u);

	ASSERT_TRUE(WriteText(directory / "empty", ""));
	ASSERT_TRUE(WriteText(directory / "notes.txt", "just some text\n"));
	ASSERT_TRUE(WriteText(directory / "header-cut", image.substr(0, 40)));
	ASSERT_TRUE(WriteText(directory / "half", image.substr(0, image.size() / 2)));
	std::string libc = LinuxLibrary();
	ASSERT_FALSE(libc.empty());
	ASSERT_TRUE(WriteText(directory / "libc", ReadFile(libc)));
	ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0600), 0);
	ASSERT_EQ(mkdir((directory / "folder").c_str(), 0700), 0);

	struct Case {
		std::string file;
		std::string reason;
		std::string shown = "";  // the name in the message, if not the file's
	};
	const std::vector<Case> cases = {
		{ "libc", "has symbol versions, which the platform's loader does not know"
			" (a Linux library?)" },
		{ "header-cut", "truncated: the ELF header ends past the end of the file" },
		{ "half", "truncated: the section headers end past the end of the file" },
		{ "folder", "is a directory" },
		{ "fifo", "not a regular file" },
		{ "/dev/null", "not a regular file" },
		{ "empty", "empty file" },
		{ "missing", "no such file or directory" },
		{ "notes.txt", "not an ELF file" },
		// Names are shown so that they cannot drive the terminal.
		{ "bad\nname\x1b[2J", "no such file or directory", "bad\\nname\\x1b[2J" },
		{ "", "no such file or directory", "''" },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(testing::PrintToString(test.file));
		ProgramResult result = RunLaunch({ test.file }, directory.Path());
		std::string shown = test.shown.empty() ? test.file : test.shown;
		EXPECT_EQ(result.status, 2);
		EXPECT_EQ(result.err, "launch: " + shown + ": " + test.reason + "\n");
		EXPECT_EQ(result.out, "") << "nothing of it ran";
	}
}

TEST(Loader, RefusesImagesNotOfThePlatformsShape)
{
	const std::vector<Mutation> mutations = {
		{ "for x86-64", [](const ElfImage&, std::string* bytes) {
			Put<uint16_t>(bytes, offsetof(Elf32_Ehdr, e_machine), EM_X86_64);
		}, "not an ELF32 little-endian i386 image" },
		{ "big-endian", [](const ElfImage&, std::string* bytes) {
			(*bytes)[EI_DATA] = ELFDATA2MSB;
		}, "not an ELF32 little-endian i386 image" },
		{ "an executable", [](const ElfImage&, std::string* bytes) {
			Put<uint16_t>(bytes, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
		}, "not an image the platform loads: not a shared object (ET_DYN)" },
		{ "no entry", [](const ElfImage&, std::string* bytes) {
			Put<uint32_t>(bytes, offsetof(Elf32_Ehdr, e_entry), 0);
		}, "no entry point" },
		{ "entry in data", [](const ElfImage& elf, std::string* bytes) {
			Elf32_Phdr data = {};
			ASSERT_NE(SegmentOffset(elf, PT_LOAD, PF_W, &data), 0u);
			Put<uint32_t>(bytes, offsetof(Elf32_Ehdr, e_entry), data.p_vaddr);
		}, "damaged: the entry point is not in the image's code" },
		{ "a segment beyond the file", [](const ElfImage& elf, std::string* bytes) {
			size_t data = SegmentOffset(elf, PT_LOAD, PF_W);
			ASSERT_NE(data, 0u);
			Put<uint32_t>(bytes, data + offsetof(Elf32_Phdr, p_filesz), 0x10000000);
			Put<uint32_t>(bytes, data + offsetof(Elf32_Phdr, p_memsz), 0x10000000);
		}, "truncated: a segment ends past the end of the file" },
		{ "no dynamic segment", [](const ElfImage& elf, std::string* bytes) {
			size_t dynamic = SegmentOffset(elf, PT_DYNAMIC, 0);
			ASSERT_NE(dynamic, 0u);
			Put<uint32_t>(bytes, dynamic + offsetof(Elf32_Phdr, p_type), PT_NULL);
		}, "no dynamic section" },
		{ "a dynamic section beyond the file", [](const ElfImage& elf,
				std::string* bytes) {
			size_t dynamic = SegmentOffset(elf, PT_DYNAMIC, 0);
			ASSERT_NE(dynamic, 0u);
			Put<uint32_t>(bytes, dynamic + offsetof(Elf32_Phdr, p_filesz), 0xFFFFFFF0);
		}, "truncated: the dynamic section ends past the end of the file" },
		{ "no hash table", [](const ElfImage& elf, std::string* bytes) {
			size_t hash = DynamicEntryOffset(elf, DT_HASH);
			ASSERT_NE(hash, 0u);
			Put<int32_t>(bytes, hash, DT_DEBUG);
		}, "no SysV hash table (DT_HASH), which the platform's loader needs" },
		{ "symbol versions", [](const ElfImage& elf, std::string* bytes) {
			size_t soname = DynamicEntryOffset(elf, DT_SONAME);
			ASSERT_NE(soname, 0u);
			Put<int32_t>(bytes, soname, DT_VERSYM);
		}, "has symbol versions, which the platform's loader does not know"
			" (a Linux library?)" },
		{ "needs libc.so.6", [](const ElfImage& elf, std::string* bytes) {
			const ElfImage::Section* strings = elf.FindSection(".dynstr");
			ASSERT_NE(strings, nullptr);
			size_t at = bytes->find(std::string("libroot.so\0", 11),
				strings->header.sh_offset);
			ASSERT_NE(at, std::string::npos);
			bytes->replace(at, 10, std::string("libc.so.6\0", 10));
		}, "needs 'libc.so.6', which is not one of the platform's libraries"
			" (libbe.so, libroot.so, libtranslation.so)" },
	};

	TemporaryDirectory directory;
	std::string image = ReadFile(kImage);
	ElfImage elf(kImage);
	ASSERT_EQ(elf.Error(), "");
	for (const Mutation& mutation : mutations) {
		SCOPED_TRACE(mutation.name);
		std::string bytes = image;
		mutation.change(elf, &bytes);
		if (testing::Test::HasFatalFailure())
			return;
		std::string path = directory / "image";
		ASSERT_TRUE(WriteText(path, bytes));
		ProgramResult result = RunLaunch({ path });
		EXPECT_EQ(result.status, 2);
		EXPECT_EQ(result.err, "launch: " + path + ": " + mutation.reason + "\n");
		EXPECT_EQ(result.out, "") << "nothing of it ran";
	}
}

TEST(Loader, CommandLine)
{
	struct Case {
		std::vector<std::string> arguments;
		int status;
		std::string out;
		std::string err;
	};
	const std::string kTry = "Try 'launch --help' for more information.\n";
	const std::vector<Case> cases = {
		{ {}, 2, "", "launch: no image given\n" + kTry },
		{ { "--" }, 2, "", "launch: no image given\n" + kTry },
		{ { "-x", kImage }, 2, "", "launch: unknown option '-x'\n" + kTry },
		{ { "--image=\x1b" }, 2, "", "launch: unknown option '--image=\\x1b'\n" + kTry },
		{ { "--version" }, 0, "launch (Mossvane) " MOSSVANE_VERSION "\n", "" },
		// After "--", a name that looks like an option is the image.
		{ { "--", "--help" }, 2, "", "launch: --help: no such file or directory\n" },
		{ { "-", "x" }, 2, "", "launch: -: no such file or directory\n" },
	};
	for (const Case& test : cases) {
		SCOPED_TRACE(testing::PrintToString(test.arguments));
		ProgramResult result = RunLaunch(test.arguments);
		EXPECT_EQ(result.status, test.status);
		EXPECT_EQ(result.out, test.out);
		EXPECT_EQ(result.err, test.err);
	}

	for (const char* help : { "--help", "-h" }) {
		SCOPED_TRACE(help);
		ProgramResult result = RunLaunch({ help, "anything" });
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out.rfind("usage: launch IMAGE [ARGUMENT...]\n", 0), 0u)
			<< result.out;
		EXPECT_EQ(result.err, "");
	}
}

} // namespace
