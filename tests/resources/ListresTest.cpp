// listres on the built image and on damaged copies of it: every fault is a
// clear message and a failing status, never a crash or a read past the data.
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfLayout.h"
#include "ResourceBlock.h"
#include "ResourceFixtures.h"
#include "TestFiles.h"

namespace {

// Holds listres to its exit status, output and messages on the built image, on bare blocks and on
// damaged copies of either, mostly by running it as a separate process. The fixture reads the
// image anew for each test and finds where its ELF contents end and its resource block begins. The
// offset helpers build on that start: an index entry is 12 bytes, with the data's offset first and
// its size 4 bytes in, and offsets count from the start of the block. Tests damage copies and
// leave fImage as read, so positions taken from it stay right. The last test calls the parser in
// this process instead, so that each buffer's size is under its control.
class Listres : public ::testing::Test {
protected:
	// A fatal failure in here keeps the test body from running, so the tests can rely on a parsed
	// layout and a block start that lies inside the image.
	void SetUp() override
	{
		ASSERT_FALSE(fDirectory.Path().empty());
		fImage = ReadBytes(MOSSVANE_IMAGE);
		ElfLayout layout;
		std::string error;
		ASSERT_TRUE(ReadElfLayout(fImage.data(), fImage.size(), &layout, &error)) << error;
		fElfEnd = layout.contentsEnd;
		fBlock = layout.resourceOffset;
		// The offset helpers and the damage cases index from fBlock without checks of their own,
		// so an image without a block has to stop here.
		ASSERT_LT(fBlock, fImage.size());
	}

	// Offsets inside the block of the image, as its header gives them.
	size_t Index(int i) const { return fBlock + 68 + 132 + 12 * i; }
	// The table's offset is itself read from the index section's header, 120 bytes in, and the
	// table's size follows at 124. It counts from the start of the block, hence the added fBlock.
	size_t InfoTable() const { return fBlock + LE32(fImage, fBlock + 68 + 120); }

	TemporaryDirectory fDirectory;
	std::vector<uint8_t> fImage;
	// The bytes from here up to fBlock are fill, which has to be zero. Cutting the file at this
	// point leaves an ELF file with no resources.
	size_t fElfEnd = 0;
	size_t fBlock = 0;
};

TEST_F(Listres, ListsTheImageResources)
{
	ProgramResult result = RunTool(kListres, { MOSSVANE_IMAGE });
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.err, "");
	EXPECT_NE(result.out.find("6 resources"), std::string::npos) << result.out;
	EXPECT_NE(result.out.find("checksum"), std::string::npos);

	// One row per resource, in order: type, id, size, name.
	std::istringstream lines(result.out);
	std::string line;
	// The first two lines stand before the rows and are dropped; the row comparison starts with
	// the third.
	std::getline(lines, line);
	std::getline(lines, line);
	std::vector<std::vector<std::string>> rows;
	while (std::getline(lines, line)) {
		// Splitting at white space makes the comparison independent of column widths. It works
		// because no type or name expected here contains a space.
		std::istringstream words(line);
		std::vector<std::string> row;
		for (std::string word; words >> word;)
			row.push_back(word);
		rows.push_back(row);
	}
	// Order counts as well as content. The icon sizes are one byte a pixel, 32 x 32 = 1024 and 16
	// x 16 = 256, and the signature's size includes its terminating NUL.
	std::vector<std::vector<std::string>> expected = {
		{ "'MSGG'", "1", "18", "BEOS:FILE_TYPES" },
		{ "'ICON'", "101", "1024", "BEOS:L:STD_ICON" },
		{ "'MICN'", "101", "256", "BEOS:M:STD_ICON" },
		{ "'MIMS'", "1", std::to_string(strlen(kSignature) + 1), "BEOS:APP_SIG" },
		{ "'MIMS'", "2", "35", "BEOS:TYPE" },
		{ "'APPV'", "1", "680", "BEOS:APP_VERSION" },
	};
	EXPECT_EQ(rows, expected);
}

TEST_F(Listres, ShowsOneResource)
{
	ProgramResult raw = RunTool(kListres, { "--raw", "MIMS", "1", MOSSVANE_IMAGE });
	ASSERT_EQ(raw.status, 0) << raw.err;
	// The NUL is added as a counted string because a plain "\0" literal would convert to an empty
	// string and the stored terminator would go unchecked.
	EXPECT_EQ(raw.out, std::string(kSignature) + std::string(1, '\0'));

	ProgramResult hex = RunTool(kListres, { "--hex", "'MSGG'", "1", MOSSVANE_IMAGE });
	ASSERT_EQ(hex.status, 0) << hex.err;
	EXPECT_NE(hex.out.find("31 42 4f 46 01 00 00 12 12 00 00 00 00 00 00 00"),
		std::string::npos) << hex.out;

	// Icons: two pixel rows a line, as tracker icons draws them.
	for (auto [type, lines] : { std::pair<const char*, size_t>("ICON", 16), { "MICN", 8 } }) {
		SCOPED_TRACE(type);
		// Output is captured, not shown on a terminal, so colour has to be forced. env sets
		// COLORTERM for the child alone and leaves the test's own environment as it was.
		ProgramResult icon = RunProgram({ "/usr/bin/env", "COLORTERM=truecolor", kListres,
			"--icon", type, "101", MOSSVANE_IMAGE, "--color=always" });
		ASSERT_EQ(icon.status, 0) << icon.err;
		// One line more than the pixel rows need, for the heading: 16 + 1 for the large icon, 8 +
		// 1 for the mini one.
		EXPECT_EQ((size_t)std::count(icon.out.begin(), icon.out.end(), '\n'), lines + 1);
		EXPECT_NE(icon.out.find("\x1b[38;2;"), std::string::npos);
		// Into a file or a pipe, each pixel's palette index, one line a row.
		ProgramResult plain = RunTool(kListres, { "--icon", type, "101", MOSSVANE_IMAGE });
		ASSERT_EQ(plain.status, 0) << plain.err;
		ProgramResult raw = RunTool(kListres, { "--raw", type, "101", MOSSVANE_IMAGE });
		ASSERT_EQ(raw.status, 0) << raw.err;
		// Two pixel rows share a drawn line, so 16 lines mean an edge of 32 and 1024 raw bytes,
		// and 8 lines an edge of 16 and 256 bytes.
		size_t edge = lines * 2;
		ASSERT_EQ(raw.out.size(), edge * edge);
		std::string expected = "'" + std::string(type) + "' 101, " + std::to_string(edge)
			+ " x " + std::to_string(edge) + ", palette indices in hex, .. transparent\n";
		for (size_t y = 0; y < edge; y++) {
			for (size_t x = 0; x < edge; x++) {
				// Where char is signed, a raw byte of 0xFF would read as -1: it would not equal
				// 255, and would print as more than two digits. The cast comes before both uses.
				uint8_t index = (uint8_t)raw.out[y * edge + x];
				char hex[3];
				snprintf(hex, sizeof(hex), "%02x", index);
				expected += index == 255 ? ".." : hex;
			}
			expected += '\n';
		}
		EXPECT_EQ(plain.out, expected);
	}
	std::string png = fDirectory / "icon.png";
	ProgramResult written = RunTool(kListres, { "--png", "ICON", "101", MOSSVANE_IMAGE, png });
	ASSERT_EQ(written.status, 0) << written.err;
	EXPECT_EQ(ReadFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

	// Status 1 is for a well-formed command that the file cannot satisfy, such as a missing file
	// or resource; status 2 is for a command line that is itself wrong. An empty operand counts as
	// a file name, so it gives 1.
	struct Refusal {
		std::vector<std::string> arguments;
		int status;
		const char* message;
	} refusals[] = {
		{ { "--icon", "MIMS", "1", MOSSVANE_IMAGE }, 1, "is not an icon" },
		{ { "--raw", "ICON", "102", MOSSVANE_IMAGE }, 1, "no resource 'ICON' 102" },
		{ { "--raw", "ICONS", "101", MOSSVANE_IMAGE }, 2,
			"listres: TYPE 'ICONS': a type is four characters\nTry 'listres --help'" },
		{ { "--hex", "'ICONS'", "101", MOSSVANE_IMAGE }, 2, "a type is four characters" },
		{ { "--raw", "ICON", "x", MOSSVANE_IMAGE }, 2,
			"listres: ID 'x': not a resource id\nTry 'listres --help'" },
		{ { "--icon", "ICON", "99999999999", MOSSVANE_IMAGE }, 2, "not a resource id" },
		{ { fDirectory / "missing" }, 1, "no such file" },
		{ { "" }, 1, "listres: '': no such file" },
		{ {}, 2, "listres: no IMAGE given\nTry 'listres --help'" },
		{ { "--bogus", MOSSVANE_IMAGE }, 2, "listres: unknown option '--bogus'" },
		{ { "-x" }, 2, "listres: unknown option '-x'" },
		{ { "--icon", "ICON", MOSSVANE_IMAGE }, 2, "--icon needs TYPE ID IMAGE" },
		{ { MOSSVANE_IMAGE, "extra" }, 2, "one operand too many: 'extra'" },
		{ { "--hex", "--raw", "ICON", "101", MOSSVANE_IMAGE }, 2, "go not together" },
		// Options stand anywhere before "--".
		{ { "ICON", "101", MOSSVANE_IMAGE, "--raw", "--", "--x" }, 2,
			"one operand too many: '--x'" },
	};
	for (const Refusal& refusal : refusals) {
		ProgramResult result = RunTool(kListres, refusal.arguments);
		EXPECT_EQ(result.status, refusal.status) << refusal.message;
		EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
	}
}

TEST_F(Listres, ReadsABareBlock)
{
	std::string definition = fDirectory / "test.resdef";
	// The doubled backslash puts the four characters \x01 into the definition, which rc turns into
	// one control byte. listres has to turn that byte back into the escape when it lists the name.
	WriteText(definition, "resource 'CSTR' 1 \"name\\x01\" string \"x\"\n");
	std::string block = fDirectory / "block";
	ASSERT_EQ(RunTool(kRc, { "--block", block, definition }).status, 0);
	ProgramResult result = RunTool(kListres, { block });
	ASSERT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find(": 1 resource, block at"), std::string::npos) << result.out;
	EXPECT_NE(result.out.find("name\\x01"), std::string::npos) << "names shown escaped";
}

// One way to break the image. The function gets the whole file by pointer, so it can cut or extend
// it as well as change bytes; the message is a part of what listres must then say.
struct Damage {
	const char* what;
	std::function<void(std::vector<uint8_t>*)> apply;
	const char* message;
};

TEST_F(Listres, RefusesDamagedBlocksClearly)
{
	// Both positions are taken from the intact image, so a case can overwrite the very fields they
	// were derived from.
	size_t b = fBlock;
	size_t info = InfoTable();
	// Index() counts from 0 but the messages count from 1, so damage at Index(2) is reported as
	// entry 3. Some values are chosen near the top of 32 bits, where a careless sum wraps:
	// 0xFFFFFF00 plus a size of 256 is 0, which would look like an end inside the block.
	const std::vector<Damage> cases = {
		{ "magic", [&](auto* f) { PutLE32(f, b, 0x444F1001); }, "no resource block magic" },
		{ "huge count", [&](auto* f) { PutLE32(f, b + 4, 0xFFFFFFFF); }, "implausible resource count" },
		{ "count past the index", [&](auto* f) { PutLE32(f, b + 4, 7); }, "index entry 7" },
		{ "index offset", [&](auto* f) { PutLE32(f, b + 8, 72); }, "index section offset" },
		{ "admin size past the end", [&](auto* f) { PutLE32(f, b + 12, 0x7FFFFFF0); },
			"past the end of the block" },
		{ "index header disagrees", [&](auto* f) { PutLE32(f, b + 68 + 4, 0x601); },
			"does not match" },
		{ "data offset past the end", [&](auto* f) { PutLE32(f, Index(2), 0xFFFFFF00); },
			"index entry 3" },
		{ "data size past the end", [&](auto* f) { PutLE32(f, Index(5) + 4, 0x7FFFFFFF); },
			"index entry 6" },
		{ "data overlapping the index", [&](auto* f) { PutLE32(f, Index(0), 68); },
			"index entry 1" },
		{ "data overlapping another's", [&](auto* f) { PutLE32(f, Index(1), LE32(*f, Index(0))); },
			"index entries 1 and 2: their data overlap" },
		{ "data inside another's", [&](auto* f) { PutLE32(f, Index(4), LE32(*f, Index(1)) + 8);
			// The size has to shrink too: entry 5 then covers only bytes 8 to 15 of entry 2's data
			// and lies wholly within it, unlike the case above, where two entries start at the
			// same place.
			PutLE32(f, Index(4) + 4, 8); }, "index entries 2 and 5: their data overlap" },
		{ "info table past the end", [&](auto* f) { PutLE32(f, b + 68 + 124, 0x10000); },
			"outside the block" },
		{ "info table cut short", [&](auto* f) { PutLE32(f, b + 68 + 124, 30); },
			"info table truncated" },
		{ "checksum", [&](auto* f) { (*f)[f->size() - 8] ^= 1; }, "checksum" },
		{ "index named twice", [&](auto* f) { PutLE32(f, info + 8, 2); }, "twice" },
		{ "index that does not exist", [&](auto* f) { PutLE32(f, info + 8, 9); }, "does not exist" },
		{ "name size", [&](auto* f) { (*f)[info + 12] = 3; }, "name not terminated" },
		{ "name size past the table", [&](auto* f) { (*f)[info + 13] = 0x7F; }, "truncated inside a name" },
		{ "non-zero fill", [&](auto* f) { (*f)[b - 1] = 1; }, "non-zero byte" },
		{ "stray bytes behind", [&](auto* f) { f->push_back(0); }, "stray bytes" },
		{ "no block", [&](auto* f) { f->resize(fElfEnd); }, "carries no resources" },
		{ "cut inside the header", [&](auto* f) { f->resize(b + 40); }, "too short" },
		{ "cut inside the index", [&](auto* f) { f->resize(b + 0x300); }, "past the end of the block" },
		{ "cut inside the data", [&](auto* f) { f->resize(b + 0x900); }, "outside the block" },
		{ "cut inside the info table", [&](auto* f) { f->resize(f->size() - 20); },
			"outside the block" },
		{ "not ELF", [&](auto* f) { (*f)[1] = 'X'; }, "not an ELF file" },
		{ "section table past the end", [&](auto* f) { PutLE32(f, 32, 0x7FFFFF00); },
			"section header table past the end" },
	};
	std::string path = fDirectory / "damaged";
	for (const Damage& damage : cases) {
		SCOPED_TRACE(damage.what);
		// Each case starts from a fresh copy, so faults do not add up and the message belongs to
		// this damage alone.
		std::vector<uint8_t> bytes = fImage;
		damage.apply(&bytes);
		WriteBytes(path, bytes);
		ProgramResult result = RunTool(kListres, { path });
		EXPECT_EQ(result.status, 1);
		// Nothing may be listed before the fault is found: a partial listing would look like a
		// result.
		EXPECT_EQ(result.out, "");
		// Searching backwards from position 0 can only match at the start, so this asks that the
		// message begin with the tool's name and the path.
		EXPECT_EQ(result.err.rfind("listres: " + path + ": ", 0), 0u) << result.err;
		EXPECT_NE(result.err.find(damage.message), std::string::npos) << result.err;
	}
}

// A block whose entries all name the same bytes would stand for many times
// its size: it is refused, while empty resources may share an offset with
// their neighbours, as the writer lays them out.
TEST_F(Listres, RefusesResourcesSharingTheirBytes)
{
	std::vector<Resource> resources;
	for (int32_t i = 0; i < 2000; i++) {
		// Entries 1, 4, 7 and so on are empty, the others hold 1000 bytes each, so empty resources
		// sit between full ones.
		Resource resource = { 0x52415754, i, false, "", std::vector<uint8_t>(
			i % 3 == 1 ? 0 : 1000, (uint8_t)i) };
		resources.push_back(resource);
	}
	std::vector<uint8_t> block;
	std::string error;
	ASSERT_TRUE(BuildResourceBlock(resources, &block, &error)) << error;
	std::vector<Resource> read;
	// The intact block has to be accepted first; otherwise the refusal below could come from the
	// empty entries and not from the shared bytes.
	ASSERT_TRUE(ParseResourceBlock(block.data(), block.size(), &read, NULL, &error))
		<< error;
	ASSERT_EQ(read.size(), resources.size());
	EXPECT_TRUE(read[1].data.empty());
	EXPECT_EQ(read[1999].data, resources[1999].data);

	// This block stands alone, with no ELF file before it, so its index is at 68 + 132 without
	// fBlock. Pointing all 2000 entries at the same 1000 bytes makes them claim 2,000,000 bytes,
	// more than the 1,333,000 of data the block holds.
	uint32_t first = LE32(block, 68 + 132);
	for (int i = 0; i < 2000; i++) {
		PutLE32(&block, 68 + 132 + 12 * i, first);
		PutLE32(&block, 68 + 132 + 12 * i + 4, 1000);
	}
	std::string path = fDirectory / "shared.block";
	WriteBytes(path, block);
	ProgramResult result = RunTool(kListres, { path });
	EXPECT_EQ(result.status, 1);
	EXPECT_EQ(result.out, "");
	// Every pair overlaps here, yet the whole output is compared: one message, for the first pair,
	// and not one for each.
	EXPECT_EQ(result.err, "listres: " + path + ": index entries 1 and 2: their data overlap\n");
}

// When memory runs out, at whatever point, the tools say so and fail: they
// never abort. (The sanitizers reserve more address space than any limit
// here leaves.)
TEST_F(Listres, ToolsFailCleanlyWhenMemoryRunsOut)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "address space limits do not work under the address sanitizer";
#endif
	std::string definition = fDirectory / "large.resdef";
	std::string text;
	// Six resources of 256 rows with 8192 digits come to 12 MiB of digits, as much as the lowest
	// limit below allows for the whole process.
	for (int i = 0; i < 6; i++) {
		text += "resource 'RAWT' " + std::to_string(i) + " raw {\n";
		for (int row = 0; row < 256; row++)
			text += std::string(8192, '0') + "\n";
		text += "}\n";
	}
	WriteText(definition, text);
	std::string block = fDirectory / "large.block";
	ASSERT_EQ(RunTool(kRc, { "--block", block, definition }).status, 0);
	std::string written = fDirectory / "written.block";

	int failed = 0;
	for (int megabytes = 12; megabytes <= 64; megabytes += 4) {
		SCOPED_TRACE(megabytes);
		// prlimit sets the limit on itself and then becomes the tool, so the test process is not
		// held to it. The largest value, 64 MiB, still fits an int.
		std::string limit = "--as=" + std::to_string(megabytes * 1024 * 1024);
		for (const std::vector<std::string>& command : {
				std::vector<std::string>{ "/usr/bin/prlimit", limit, kListres, block },
				std::vector<std::string>{ "/usr/bin/prlimit", limit, kRc, "--block",
					written, definition } }) {
			ProgramResult result = RunProgram(command);
			// Success is allowed because some limits leave enough room. Any other status, as from
			// an abort or a signal, fails the test.
			ASSERT_TRUE(result.status == 0 || result.status == 1)
				<< "status " << result.status << ": " << result.err;
			if (result.status == 1) {
				failed++;
				EXPECT_NE(result.err.find("out of memory"), std::string::npos)
					<< result.err;
				// A failed rc must leave no output file behind, not even a partial one.
				EXPECT_FALSE(std::filesystem::exists(written));
			}
			// A successful rc leaves its output, which would make the check above fail for a later
			// run. Removing a file that is not there is no error.
			std::filesystem::remove(written);
		}
	}
	EXPECT_GT(failed, 0) << "no limit was tight enough to matter";
}

// Through the reader itself, on buffers of exactly the damaged size, so that
// the sanitizer build sees any read past them: every truncation fails, and
// random damage fails or reads consistent resources.
TEST_F(Listres, ReaderStaysInsideEveryTruncationAndRandomDamage)
{
	// The block runs to the end of the file, so this copy is a whole, valid block. The loop stops
	// one byte short of its full size for that reason.
	std::vector<uint8_t> block(fImage.begin() + fBlock, fImage.end());
	std::string error;
	std::vector<Resource> resources;
	for (size_t size = 0; size < block.size(); size++) {
		std::vector<uint8_t> cut(block.begin(), block.begin() + size);
		ASSERT_FALSE(ParseResourceBlock(cut.data(), cut.size(), &resources, NULL, &error))
			<< "accepted a block cut at " << size;
		ASSERT_FALSE(error.empty());
	}

	// The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
	// round fails again on the next run.
	std::mt19937 random(6);
	size_t accepted = 0;
	for (int round = 0; round < 3000; round++) {
		std::vector<uint8_t> damaged = block;
		// From 1 to 4 bytes are replaced. Even rounds replace 1 or 3 among the first 272 bytes (68
		// + 132 + 12 * 6), odd ones 2 or 4 among the last 140.
		int flips = 1 + round % 4;
		for (int i = 0; i < flips; i++) {
			// Mostly the header, index and info table, where the offsets are.
			size_t at = round % 2 == 0 ? random() % (68 + 132 + 12 * 6)
				: damaged.size() - 1 - random() % 140;
			// The new value may equal the old one, so a round can leave the block intact and
			// rightly see it accepted.
			damaged[at] = (uint8_t)random();
		}
		std::vector<uint8_t> exact(damaged);
		if (ParseResourceBlock(exact.data(), exact.size(), &resources, NULL, &error)) {
			accepted++;
			size_t total = 0;
			for (const Resource& resource : resources)
				total += resource.data.size();
			// As resources may not share bytes, the data read can never add up to more than the
			// block. A larger sum would mean an overlap or a wrong size got through.
			EXPECT_LE(total, exact.size());
		} else {
			EXPECT_FALSE(error.empty());
		}
	}
	// Damage in filler or in data is not a fault of the block.
	EXPECT_LT(accepted, 3000u);
}

} // namespace
