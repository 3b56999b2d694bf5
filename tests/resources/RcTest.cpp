// rc as its users run it: definitions compiled, blocks attached to copies of
// the linked image, and every refusal leaving the image as it was.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfLayout.h"
#include "Kits.h"
#include "ResourceBlock.h"
#include "ResourceFixtures.h"
#include "TestFiles.h"

namespace {

// One string resource, so a block built from it is smaller than the one in the built image, and
// tests can expect exactly one resource back.
const char kSmallDefinition[] =
	"resource 'MIMS' 1 \"BEOS:APP_SIG\" string \"application/x-vnd.Test\"\n";

// Makes the body of an icon: count lines of size pixels, each pixel two hex digits. Rows(1, 31) is
// a single line of 62 digits, one pixel short for an icon 32 wide.
std::string
Rows(int count, int size, const char* pixel = "FF")
{
	std::string rows;
	for (int y = 0; y < count; y++) {
		rows += "\t";
		for (int x = 0; x < size; x++)
			rows += pixel;
		rows += "\n";
	}
	return rows;
}

// The block of an attached image, found the way the format places it.
std::vector<Resource>
ResourcesOf(const std::vector<uint8_t>& image, uint64_t* offset = NULL)
{
	ElfLayout layout;
	std::string error;
	std::vector<Resource> resources;
	EXPECT_TRUE(ReadElfLayout(image.data(), image.size(), &layout, &error)) << error;
	// The googletest ASSERT macros need a function that returns void, so this one records the
	// failure and then returns by hand. The caller gets an empty list, and nothing is read past
	// the image.
	EXPECT_LT(layout.resourceOffset, image.size());
	if (layout.resourceOffset >= image.size())
		return resources;
	// The bytes between the end of the ELF contents and the aligned start of the block are fill
	// and have to be zero.
	for (uint64_t i = layout.contentsEnd; i < layout.resourceOffset; i++)
		EXPECT_EQ(image[i], 0) << "fill at " << i;
	EXPECT_TRUE(ParseResourceBlock(image.data() + layout.resourceOffset,
		image.size() - layout.resourceOffset, &resources, NULL, &error)) << error;
	if (offset != NULL)
		*offset = layout.resourceOffset;
	return resources;
}

// Each test gets a directory of its own with a copy of the built image, which already carries a
// full block. A test writes a definition, runs rc on the copy and compares the bytes with
// fOriginal, or the directory with the names it expects.
class Rc : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(fDirectory.Path().empty());
		fImage = fDirectory / "image";
		// Copying the file takes its permissions along, which the later checks for mode 0755 rest
		// on.
		std::filesystem::copy_file(MOSSVANE_IMAGE, fImage);
		fOriginal = ReadBytes(fImage);
		ASSERT_FALSE(fOriginal.empty());
	}

	// Writes the text into the test directory and returns its path. A second call with the same
	// name overwrites the first definition, so a loop over cases leaves one file.
	std::string Definition(const std::string& text, const char* name = "test.resdef")
	{
		std::string path = fDirectory / name;
		WriteText(path, text);
		return path;
	}

	// Lists the directory so that a temporary file left behind by rc shows up as an extra name.
	// The names are sorted because a directory is read in no particular order.
	std::vector<std::string> Entries() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(fDirectory.Path()))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	TemporaryDirectory fDirectory;
	std::string fImage;
	// The bytes before any run of rc, against which a refused run is compared.
	std::vector<uint8_t> fOriginal;
};

// A definition that rc must refuse, with the line it has to name, counted from 1, and a part of
// the message.
struct BadDefinition {
	const char* what;
	std::string text;
	int line;
	const char* message;
};

TEST_F(Rc, RefusesBadDefinitionsWithTheirLineAndLeavesTheImage)
{
	// Put before a definition, this moves the fault down by one line, which shows that comment
	// lines are counted.
	const std::string head = "# a comment\n";
	const std::vector<BadDefinition> cases = {
		{ "garbage", head + "hello\n", 2, "expected 'resource'" },
		{ "no type code", head + "resource 1 \"x\" string \"a\"\n", 2, "type code" },
		{ "short type code", "resource 'ICO' 1 string \"a\"\n", 1, "four characters" },
		{ "unclosed string", head + head + "resource 'CSTR' 1 string \"abc\n", 3,
			"not closed" },
		{ "NUL escape", "resource 'CSTR' 1 string \"a\\x00b\"\n", 1, "NUL" },
		{ "unknown escape", "resource 'CSTR' 1 string \"a\\qb\"\n", 1, "unknown escape" },
		{ "stray character", "resource 'CSTR' 1 @\n", 1, "unexpected character" },
		{ "id out of range", "resource 'CSTR' 4294967296 string \"a\"\n", 1, "out of range" },
		{ "id not a number", "resource 'CSTR' 1x string \"a\"\n", 1, "not a number" },
		{ "unknown kind", "resource 'RAWT' 1 blob { }\n", 1, "unknown kind" },
		{ "duplicate", "resource 'CSTR' 1 string \"a\"\n\nresource 'CSTR' 1 string \"b\"\n",
			3, "already defined on line 1" },
		{ "odd raw digits", "resource 'RAWT' 1 raw {\n 00FF\n ABC\n}\n", 3, "odd number" },
		{ "raw not hex", "resource 'RAWT' 1 raw { 00GG }\n", 1, "not hex" },
		{ "icon too few rows", "resource 'ICON' 1 icon 32 {\n" + Rows(31, 32) + "}\n", 33,
			"31 rows" },
		{ "icon too many rows", "resource 'MICN' 1 icon 16 {\n" + Rows(17, 16) + "}\n", 18,
			"more than 16 rows" },
		{ "icon row too short", "resource 'ICON' 1 icon 32 {\n" + Rows(4, 32)
			+ Rows(1, 31) + Rows(27, 32) + "}\n", 6, "this one has 62 digits" },
		{ "icon pixel not hex", "resource 'MICN' 1 icon 16 {\n" + Rows(2, 16)
			+ Rows(1, 16, "GF") + Rows(13, 16) + "}\n", 4, "not a row of hex pixels" },
		{ "icon size of its type", "resource 'ICON' 1 icon 16 {\n" + Rows(16, 16) + "}\n",
			1, "32 pixels wide" },
		{ "icon odd size", "resource 'RAWT' 1 icon 20 {\n}\n", 1, "32 or 16" },
		{ "icon unclosed", "resource 'MICN' 1 icon 16 {\n" + Rows(16, 16), 18,
			"the end of the file" },
		{ "message field kind", "resource 'MSGG' 1 message {\n\tfloat \"x\" 1\n}\n", 2,
			"unknown message field kind" },
		{ "message empty name", "resource 'MSGG' 1 message { string \"\" \"x\" }\n", 1,
			"1 to 254 characters" },
		{ "version format", "resource 'APPV' 1 version { record { version 1.0 } }\n", 1,
			"MAJOR.MIDDLE.MINOR" },
		{ "version variety", "resource 'APPV' 1 version {\n record {\n  variety nightly\n"
			" }\n}\n", 3, "a variety is one of" },
		{ "short info too long", "resource 'APPV' 1 version { record { short \""
			+ std::string(64, 'x') + "\" } }\n", 1, "at most 63 bytes" },
		{ "long info too long", "resource 'APPV' 1 version { record {\nlong \""
			+ std::string(256, 'x') + "\" } }\n", 2, "at most 255 bytes" },
		{ "no records", "resource 'APPV' 1 version {\n}\n", 2, "at least one record" },
	};
	for (const BadDefinition& bad : cases) {
		SCOPED_TRACE(bad.what);
		std::string definition = Definition(bad.text);
		ProgramResult result = RunTool(kRc, { definition, fImage });
		EXPECT_EQ(result.status, 1);
		// The prefix is path, line and a colon, so a message that names the wrong line does not
		// match.
		std::string where = definition + ":" + std::to_string(bad.line) + ": ";
		EXPECT_NE(result.err.find(where), std::string::npos) << result.err;
		EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
		EXPECT_TRUE(ReadBytes(fImage) == fOriginal) << "the image was changed";
		// Only the two files the test made may be there, so a refused run must not leave a partly
		// written output.
		EXPECT_EQ(Entries(), std::vector<std::string>({ "image", "test.resdef" }));
	}
}

TEST_F(Rc, RefusesImagesItCannotAttachToAndLeavesThem)
{
	std::string definition = Definition(kSmallDefinition);
	// This image carries no block yet, so the cases below decide what stands behind its ELF
	// contents.
	std::vector<uint8_t> linked = ReadBytes(kLinkedImage);
	ElfLayout layout;
	std::string error;
	ASSERT_TRUE(ReadElfLayout(linked.data(), linked.size(), &layout, &error)) << error;

	// Here the data begins right behind the last byte, where only zero fill may stand before a
	// block.
	std::vector<uint8_t> foreignTail = linked;
	const char kTail[] = "somebody's data";
	foreignTail.insert(foreignTail.end(), kTail, kTail + sizeof(kTail));
	// Here the fill is correct and the data starts exactly where a block would. The zeros pass,
	// and rc has to look at the data itself to see that it is no block.
	std::vector<uint8_t> foreignAtOffset = linked;
	foreignAtOffset.resize(layout.resourceOffset, 0);
	foreignAtOffset.insert(foreignAtOffset.end(), kTail, kTail + sizeof(kTail));
	// Cutting 20 bytes off the end leaves the section header table reaching past the end of the
	// file.
	std::vector<uint8_t> truncated(linked.begin(), linked.begin() + linked.size() - 20);
	std::string text(100, 'x');
	std::vector<uint8_t> notElf(text.begin(), text.end());
	std::vector<uint8_t> wrongClass = linked;
	wrongClass[4] = 2;  // ELFCLASS64
	std::vector<uint8_t> hugeAlignment = linked;
	// In a 32-bit ELF header the offset of the program headers is at byte 28. The alignment of a
	// segment is at byte 28 of its own 32-byte header, so this changes the first segment.
	uint32_t phOffset = LE32(linked, 28);
	// The block is placed at a multiple of the largest alignment, so taking 1 GiB at its word
	// could mean almost that much fill.
	PutLE32(&hugeAlignment, phOffset + 28, 0x40000000);

	struct Case {
		const char* what;
		std::vector<uint8_t> bytes;
		const char* message;
	} cases[] = {
		{ "foreign data behind the ELF", foreignTail, "not a resource block" },
		{ "foreign data where a block would be", foreignAtOffset, "not a resource block" },
		{ "truncated section table", truncated, "past the end of the file" },
		{ "not ELF", notElf, "not an ELF file" },
		{ "64-bit", wrongClass, "not a 32-bit ELF file" },
		{ "implausible alignment", hugeAlignment, "alignment" },
		{ "empty", {}, "too short" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Each case replaces the image completely, so the order of the cases does not matter.
		WriteBytes(fImage, c.bytes);
		ProgramResult result = RunTool(kRc, { definition, fImage });
		EXPECT_EQ(result.status, 1);
		EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
		EXPECT_TRUE(ReadBytes(fImage) == c.bytes) << "the image was changed";
		EXPECT_EQ(Entries(), std::vector<std::string>({ "image", "test.resdef" }));
	}

	// Not a regular file, and not there: refused without waiting on it.
	std::string fifo = fDirectory / "fifo";
	// Opening a FIFO for reading waits until someone writes to it, so a tool that opened it the
	// plain way before looking at its kind would hang here.
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	ProgramResult result = RunTool(kRc, { definition, fifo });
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
	result = RunTool(kRc, { fDirectory / "missing.resdef", fImage });
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("no such file"), std::string::npos) << result.err;
	// An empty IMAGE is a file that is not there, named as ''.
	result = RunTool(kRc, { definition, "" });
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("rc: '': no such file"), std::string::npos) << result.err;
	// These are mistakes in the command line itself and end with status 2, unlike the files
	// refused above, which give 1.
	struct Usage {
		std::vector<std::string> arguments;
		const char* message;
	} usages[] = {
		{ {}, "rc: no DEFINITION given\nTry 'rc --help'" },
		{ { definition }, "rc: no IMAGE given" },
		{ { "-x" }, "rc: unknown option '-x'" },
		{ { definition, fImage, "-o" }, "rc: option -o needs a value" },
		{ { definition, fImage, "more" }, "rc: one operand too many: 'more'" },
		{ { "--block", "out", "-o", "x", definition }, "go not together" },
		{ { "--block", "", definition }, "rc: --block: OUTPUT is empty" },
		{ { "-o", "", definition, fImage }, "rc: -o: OUTPUT is empty" },
	};
	for (const Usage& usage : usages) {
		result = RunTool(kRc, usage.arguments);
		EXPECT_EQ(result.status, 2) << usage.message;
		EXPECT_NE(result.err.find(usage.message), std::string::npos) << result.err;
	}
}

// Both tools: --version, and output that cannot be written is an error.
TEST_F(Rc, VersionAndWriteErrors)
{
	for (const char* toolPath : { kRc, kListres }) {
		std::string tool = toolPath;
		// Takes what follows the last slash. Without a slash, rfind gives npos, and adding 1 wraps
		// to 0, which keeps the whole name.
		std::string name = tool.substr(tool.rfind('/') + 1);
		ProgramResult result = RunTool(toolPath, { "--version" });
		EXPECT_EQ(result.status, 0);
		EXPECT_EQ(result.out, name + " (Mossvane) 1.0.0\n");
		for (const std::vector<std::string>& arguments
				: { std::vector<std::string>{ "--help" },
					std::vector<std::string>{ "--version" } }) {
			ProgramOptions options;
			// Writes to this device fail as if the disk were full. Short output usually sits in a
			// buffer until the end, so a tool that ignores the result of its last flush would
			// report success.
			options.output = "/dev/full";
			std::vector<std::string> command{ tool };
			command.insert(command.end(), arguments.begin(), arguments.end());
			result = RunProgram(command, options);
			EXPECT_EQ(result.status, 1) << name << " " << arguments[0];
			EXPECT_NE(result.err.find(name + ": cannot write the output: no space"),
				std::string::npos) << result.err;
		}
	}
	ProgramOptions options;
	options.output = "/dev/full";
	ProgramResult result = RunProgram({ kListres, MOSSVANE_IMAGE }, options);
	EXPECT_EQ(result.status, 1);
	EXPECT_NE(result.err.find("cannot write the output"), std::string::npos) << result.err;
}

TEST_F(Rc, ReplacesTheBlockAlreadyThere)
{
	// The image carries the full block; attaching the small one over it
	// gives what attaching it to the bare linked image gives.
	std::string definition = Definition(kSmallDefinition);
	ProgramResult result = RunTool(kRc, { definition, fImage });
	ASSERT_EQ(result.status, 0) << result.err;
	std::string fresh = fDirectory / "fresh";
	result = RunTool(kRc, { "-o", fresh, definition, kLinkedImage });
	ASSERT_EQ(result.status, 0) << result.err;
	std::vector<uint8_t> replaced = ReadBytes(fImage);
	EXPECT_TRUE(replaced == ReadBytes(fresh));
	// The full block has to be cut off before the small one is written; a leftover tail would keep
	// the file longer.
	EXPECT_LT(replaced.size(), fOriginal.size());

	std::vector<Resource> resources = ResourcesOf(replaced);
	ASSERT_EQ(resources.size(), 1u);
	EXPECT_EQ(resources[0].name, "BEOS:APP_SIG");

	// The image stays executable, as the linker left it.
	struct stat info;
	ASSERT_EQ(stat(fImage.c_str(), &info), 0);
	// rc has to carry the mode over, since a newly created file would normally not be executable.
	EXPECT_EQ(info.st_mode & 0777, 0755u);

	// Attaching again changes nothing; zeros left behind the ELF are fine.
	result = RunTool(kRc, { definition, fImage });
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(ReadBytes(fImage) == replaced);
	std::vector<uint8_t> padded = ReadBytes(kLinkedImage);
	// The result has to equal the one made without these zeros, so the place of the block follows
	// from the ELF contents and not from the length of the file.
	padded.resize(padded.size() + 100, 0);
	WriteBytes(fImage, padded);
	result = RunTool(kRc, { definition, fImage });
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(ReadBytes(fImage) == replaced);
}

// Gives an empty string for an attribute that is missing as well as for one that is empty, so the
// tests compare with values that are not empty.
std::string
AttributeOf(const std::string& path, const char* name)
{
	std::optional<std::vector<uint8_t>> value = ReadAttribute(path, name);
	return value ? std::string(value->begin(), value->end()) : std::string();
}

// lstat looks at the link itself, so this holds for a link whose target is missing too.
bool
IsLink(const std::string& path)
{
	struct stat info;
	return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// An output that is a link is written where it points, and the file written
// keeps what it had besides its bytes: its mode and extended attributes.
TEST_F(Rc, WritesThroughLinksAndKeepsTheFilesAttributesAndMode)
{
	std::string definition = Definition(kSmallDefinition);
	std::string expected = fDirectory / "expected";
	// The output goes to another file and fImage stays as it was, so the runs below start from the
	// same input and must give these same bytes.
	ASSERT_EQ(RunTool(kRc, { "-o", expected, definition, fImage }).status, 0);
	const std::vector<uint8_t> attached = ReadBytes(expected);

	std::filesystem::create_directory(fDirectory / "real");
	std::string target = fDirectory / "real/image";
	std::filesystem::copy_file(fImage, target);
	// A mode that differs from the 0755 of the image, so that taking over the input's mode would
	// be noticed.
	ASSERT_EQ(chmod(target.c_str(), 0750), 0);
	// The length 4 leaves out the closing NUL. The call fails where the file system has no user
	// attributes, and the test stops here.
	ASSERT_EQ(setxattr(target.c_str(), "user.note", "kept", 4, 0), 0);
	// A relative link, and an absolute one to it.
	std::string link = fDirectory / "link";
	std::string outer = fDirectory / "outer";
	// The relative target is resolved from the directory of the link. The second link leads to the
	// first, so rc has to follow two steps to reach real/image.
	ASSERT_EQ(symlink("real/image", link.c_str()), 0);
	ASSERT_EQ(symlink(link.c_str(), outer.c_str()), 0);

	// The first round attaches in place through both links, where the file is input and output at
	// once. The second reads fImage and writes through one link.
	for (const std::vector<std::string>& arguments : {
			std::vector<std::string>{ definition, outer },
			std::vector<std::string>{ "-o", link, definition, fImage } }) {
		ProgramResult result = RunTool(kRc, arguments);
		ASSERT_EQ(result.status, 0) << result.err;
		// Renaming a new file onto the path as given would replace the link and leave the target
		// with its old bytes.
		EXPECT_TRUE(IsLink(link) && IsLink(outer));
		EXPECT_TRUE(ReadBytes(target) == attached);
		struct stat info;
		ASSERT_EQ(stat(target.c_str(), &info), 0);
		EXPECT_EQ(info.st_mode & 07777, 0750u);
		EXPECT_EQ(AttributeOf(target, "user.note"), "kept");
		// Counts what is in the directory of the target: one entry, the image. A temporary file
		// made beside the target and not removed would be the second.
		EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fDirectory / "real"),
			std::filesystem::directory_iterator()), 1) << "a file left beside it";
	}

	// A plain output keeps its attributes and mode too; a link to a file
	// not there yet makes it, with the image's mode.
	std::string plain = fDirectory / "plain";
	WriteText(plain, "old");
	ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
	ASSERT_EQ(setxattr(plain.c_str(), "user.note", "plain", 5, 0), 0);
	ASSERT_EQ(RunTool(kRc, { "-o", plain, definition, fImage }).status, 0);
	EXPECT_TRUE(ReadBytes(plain) == attached);
	EXPECT_EQ(AttributeOf(plain, "user.note"), "plain");
	struct stat info;
	ASSERT_EQ(stat(plain.c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 07777, 0600u);
	std::string dangling = fDirectory / "dangling";
	// The target is named relative to the link and does not exist, so rc has to create it there
	// and leave the link standing.
	ASSERT_EQ(symlink("made", dangling.c_str()), 0);
	ASSERT_EQ(RunTool(kRc, { "-o", dangling, definition, fImage }).status, 0);
	EXPECT_TRUE(IsLink(dangling));
	EXPECT_TRUE(ReadBytes(fDirectory / "made") == attached);
	ASSERT_EQ(stat((fDirectory / "made").c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(Rc, RefusesOutputsItCannotReplaceAndLeavesThem)
{
	std::string definition = Definition(kSmallDefinition);
	std::string fifo = fDirectory / "fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string toFifo = fDirectory / "to-fifo";
	ASSERT_EQ(symlink("fifo", toFifo.c_str()), 0);
	std::string loop = fDirectory / "loop";
	std::string back = fDirectory / "back";
	// The two links point at each other, so following either one does not come to an end.
	ASSERT_EQ(symlink("back", loop.c_str()), 0);
	ASSERT_EQ(symlink("loop", back.c_str()), 0);
	std::filesystem::create_directory(fDirectory / "folder");

	// Outputs that rc must refuse, each with a part of its message. The last one names a directory
	// that does not exist.
	struct Case {
		std::string output;
		const char* message;
	} cases[] = {
		{ fifo, "not a regular file" },
		{ toFifo, "not a regular file" },
		{ loop, "too many levels of symbolic links" },
		{ fDirectory / "folder", "not a regular file" },
		{ fDirectory / "missing/image", "cannot create a file beside it" },
	};
	std::vector<std::string> before = Entries();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.output);
		// Both ways of writing have to refuse in the same manner. With --block there is no image
		// to read, so the argument lists differ.
		for (const char* mode : { "-o", "--block" }) {
			// Making a string of one side compares the characters; two plain pointers would be
			// compared as addresses.
			std::vector<std::string> arguments = mode == std::string("-o")
				? std::vector<std::string>{ "-o", c.output, definition, fImage }
				: std::vector<std::string>{ "--block", c.output, definition };
			ProgramResult result = RunTool(kRc, arguments);
			EXPECT_EQ(result.status, 1);
			// The message has to begin with the path as the user gave it, for a link as well, and
			// not with the place it leads to.
			EXPECT_EQ(result.err.rfind("rc: " + c.output + ": ", 0), 0u) << result.err;
			EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
			EXPECT_EQ(Entries(), before);
			EXPECT_TRUE(ReadBytes(fImage) == fOriginal);
		}
	}
	// The links have to be links still, not replaced by a regular file of the same name.
	EXPECT_TRUE(IsLink(toFifo) && IsLink(loop));
}

TEST_F(Rc, PlacesTheBlockByTheLargestSegmentAlignment)
{
	std::string definition = Definition(kSmallDefinition);
	std::vector<uint8_t> linked = ReadBytes(kLinkedImage);
	uint32_t phOffset = LE32(linked, 28);
	// The number of program headers is a 16-bit little-endian value at byte 44 of the ELF header.
	uint16_t phCount = (uint16_t)(linked[44] | (linked[45] << 8));
	std::string path = fDirectory / "aligned";

	// (alignment written into every segment, where the block must start)
	for (uint32_t alignment : { 0x4000u, 4u }) {
		SCOPED_TRACE(alignment);
		std::vector<uint8_t> image = linked;
		// Every segment is changed because the largest alignment decides: one left with its old
		// value could outweigh the 4. For segment 1 the field is at phOffset + 60.
		for (uint16_t i = 0; i < phCount; i++)
			PutLE32(&image, phOffset + 32 * i + 28, alignment);
		WriteBytes(path, image);
		ProgramResult result = RunTool(kRc, { definition, path });
		ASSERT_EQ(result.status, 0) << result.err;
		std::vector<uint8_t> attached = ReadBytes(path);
		ElfLayout layout;
		std::string error;
		ASSERT_TRUE(ReadElfLayout(attached.data(), attached.size(), &layout, &error));
		uint32_t expected = std::max(alignment, 32u);
		EXPECT_EQ(layout.alignment, expected);
		uint64_t offset = 0;
		EXPECT_EQ(ResourcesOf(attached, &offset).size(), 1u);
		EXPECT_EQ(offset % expected, 0u);
		// The block has to stand at the first multiple behind the contents: with an alignment of
		// 32, contents ending at 100 put it at 128, a gap of 28. An offset before the end of the
		// contents would wrap to a huge number and fail as well.
		EXPECT_LT(offset - layout.contentsEnd, expected);
		EXPECT_EQ(LE32(attached, offset), 0x444F1000u);
	}
}

TEST_F(Rc, CompilesEveryKindOfValue)
{
	// One resource for each kind of value, with the spellings that need care: neighbouring strings
	// that are joined, escapes, negative numbers, a hexadecimal id, and raw digits split by spaces
	// and lines in either case.
	std::string definition = Definition(
		"resource 'CSTR' 7 \"joined\" string \"tab\\there \" \"and \\\"quoted\\\"\\x21\"\n"
		"resource 'LONG' -3 int32 -2\n"
		"resource 'RAWT' 0x10 raw {\n\t00 01FF\n\tabCD\n}\n"
		"resource 'MSGG' 2 \"fields\" message {\n"
		"\twhat 'abcd'\n\tstring \"name\" \"value\"\n\tint32 \"count\" 42\n}\n"
		"resource 'APPV' 1 version {\n\trecord { version 2.3.4 variety final internal 9"
		" short \"s\" long \"l\" }\n}\n"
		"resource 'MICN' 5 icon 16 {\n" + Rows(15, 16, "3F") + Rows(1, 16, "00") + "}\n");
	std::string block = fDirectory / "block";
	ProgramResult result = RunTool(kRc, { "--block", block, definition });
	ASSERT_EQ(result.status, 0) << result.err;

	std::vector<uint8_t> bytes = ReadBytes(block);
	std::vector<Resource> resources;
	std::string error;
	ASSERT_TRUE(ParseResourceBlock(bytes.data(), bytes.size(), &resources, NULL, &error))
		<< error;
	ASSERT_EQ(resources.size(), 6u);

	const char kString[] = "tab\there and \"quoted\"!";
	// sizeof counts the closing NUL, which rc stores with the string. The escape for 0x21 has
	// become the exclamation mark.
	EXPECT_EQ(resources[0].data, std::vector<uint8_t>(kString, kString + sizeof(kString)));
	EXPECT_EQ(resources[0].id, 7);
	// The resources come back in the order of the definition; sorted by id, -3 would have come
	// before 7.
	EXPECT_EQ(resources[1].id, -3);
	EXPECT_FALSE(resources[1].hasName);
	// -2 as a 32-bit number is 0xFFFFFFFE, stored with its lowest byte first.
	EXPECT_EQ(resources[1].data, std::vector<uint8_t>({ 0xFE, 0xFF, 0xFF, 0xFF }));
	EXPECT_EQ(resources[2].id, 16);
	// The spaces and the line break between the digits leave no trace: ten digits make five bytes.
	EXPECT_EQ(resources[2].data, std::vector<uint8_t>({ 0x00, 0x01, 0xFF, 0xAB, 0xCD }));

	BMessage message;
	ASSERT_EQ(message.Unflatten(reinterpret_cast<const char*>(resources[3].data.data()),
		resources[3].data.size()), B_OK);
	// The first character of the code is in the highest byte: 'a' is 0x61 and 'd' is 0x64.
	EXPECT_EQ(message.what, 0x61626364u);
	const char* value = NULL;
	int32 count = 0;
	EXPECT_EQ(message.FindString("name", &value), B_OK);
	EXPECT_STREQ(value, "value");
	EXPECT_EQ(message.FindInt32("count", &count), B_OK);
	EXPECT_EQ(count, 42);

	const std::vector<uint8_t>& version = resources[4].data;
	// A record is five 4-byte numbers, then 64 bytes for the short text and 256 for the long one:
	// 20 + 64 + 256 = 340. So the short text starts at 20 and the long one at 84.
	ASSERT_EQ(version.size(), 340u);
	EXPECT_EQ(LE32(version, 0), 2u);
	EXPECT_EQ(LE32(version, 4), 3u);
	EXPECT_EQ(LE32(version, 8), 4u);
	EXPECT_EQ(LE32(version, 12), 5u);
	EXPECT_EQ(LE32(version, 16), 9u);
	EXPECT_EQ(version[20], 's');
	EXPECT_EQ(version[21], 0);
	EXPECT_EQ(version[84], 'l');

	std::vector<uint8_t> icon(256, 0x3F);
	// Fifteen rows of 16 pixels fill bytes 0 to 239, so the last row, all zero, starts at 240.
	// Rows stored from the bottom up would fail here.
	std::fill(icon.begin() + 240, icon.end(), 0x00);
	EXPECT_EQ(resources[5].data, icon);
}

} // namespace
