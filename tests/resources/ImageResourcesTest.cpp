// The resources of the built image, read back two ways: by the tools' own
// reader, and by a check of the raw bytes written here from the format
// itself, so that a fault shared by rc and listres still shows.
#include <elf.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfImage.h"
#include "Kits.h"
#include "ResourceBlock.h"
#include "ResourceFixtures.h"
#include "SystemPalette.h"

namespace {

// Checks the resource block that follows the ELF part of the built image. The fixture reads the
// image, rounds the ELF end up to the segments' alignment and keeps everything from there on as
// the block. Some tests parse the block with the tools' reader and examine single resources;
// another walks the raw words and rebuilds the info table to compare it byte by byte. Both rely on
// one table of expected resources, whose order is part of what is checked. A last test compares
// the image with the linked ELF file it was built from.
struct ExpectedResource {
	uint32_t type;
	int32_t id;
	const char* name;
	size_t size;
};

// The order matters: the parsed list, the index entries and the numbers in the info table are all
// compared by position, and resources of one type must stand together to form one run.
const ExpectedResource kExpected[] = {
	{ 0x4D534747, 1, "BEOS:FILE_TYPES", 18 },     // 'MSGG'
	{ 0x49434F4E, 101, "BEOS:L:STD_ICON", 1024 }, // 'ICON'
	{ 0x4D49434E, 101, "BEOS:M:STD_ICON", 256 },  // 'MICN'
	{ 0x4D494D53, 1, "BEOS:APP_SIG", strlen(kSignature) + 1 },  // 'MIMS'
	{ 0x4D494D53, 2, "BEOS:TYPE", 35 },
	{ 0x41505056, 1, "BEOS:APP_VERSION", 680 },   // 'APPV'
};

const uint8_t kEmptyMessage[18] = {
	0x31, 0x42, 0x4F, 0x46, 0x01, 0x00, 0x00, 0x12, 0x12, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x01, 0x00
};

// Sums the bytes from start up to but not including end as words read high byte first, wrapping at
// 32 bits. One to three bytes left over count as a shorter number: 00 00 00 01 02 gives 1 + 2 = 3.
uint32_t
BigEndianSum(const std::vector<uint8_t>& bytes, size_t start, size_t end)
{
	uint32_t sum = 0;
	size_t i = start;
	for (; i + 4 <= end; i += 4)
		sum += ((uint32_t)bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3];
	uint32_t rest = 0;
	for (; i < end; i++)
		rest = (rest << 8) | bytes[i];
	return sum + rest;
}

// The unused words repeat a cycle of three that is tied to the offset from the block's start, not
// to where a gap begins. Offset 76 is word 19, and 19 % 3 = 1 gives 0x3E9.
uint32_t
Filler(size_t offset)
{
	static const uint32_t kCycle[3] = { 0xFFFFFFFF, 0x3E9, 0 };
	return kCycle[(offset / 4) % 3];
}

class ImageResources : public ::testing::Test {
protected:
	// A fatal failure in here makes gtest skip the test's body, so the tests can count on a block
	// that is not empty.
	void SetUp() override
	{
		ElfImage elf(MOSSVANE_IMAGE);
		ASSERT_EQ(elf.Error(), "");
		fFile = elf.Bytes();
		fElfEnd = elf.ElfEnd();
		uint32_t alignment = 32;
		for (const Elf32_Phdr& segment : elf.Segments())
			alignment = std::max<uint32_t>(alignment, segment.p_align);
		fAlignment = alignment;
		// Rounds up to the next multiple: with an alignment of 0x1000, an end at 0x1234 gives
		// 0x2000, and an end already on a boundary stays.
		fBlockOffset = (fElfEnd + alignment - 1) / alignment * alignment;
		ASSERT_LT(fBlockOffset, fFile.size()) << "the image carries no resources";
		fBlock.assign(fFile.begin() + fBlockOffset, fFile.end());
	}

	// Parses the block afresh on each call and returns a reference into fResources, so a result is
	// valid just until the next call. If nothing matches, the test is marked failed and an empty
	// static resource is returned, which lets the caller go on.
	const Resource& Find(uint32_t type, int32_t id)
	{
		static Resource none;
		std::string error;
		fResources.clear();
		EXPECT_TRUE(ParseResourceBlock(fBlock.data(), fBlock.size(), &fResources, NULL,
			&error)) << error;
		for (const Resource& resource : fResources) {
			if (resource.type == type && resource.id == id)
				return resource;
		}
		ADD_FAILURE() << "no resource " << TypeCodeString(type) << " " << id;
		return none;
	}

	std::vector<uint8_t> fFile;
	std::vector<uint8_t> fBlock;
	uint64_t fElfEnd = 0;
	uint32_t fAlignment = 0;
	uint64_t fBlockOffset = 0;
	std::vector<Resource> fResources;
};

TEST_F(ImageResources, OurReaderListsExactlyTheSix)
{
	std::vector<Resource> resources;
	ResourceBlockInfo info;
	std::string error;
	ASSERT_TRUE(ParseResourceBlock(fBlock.data(), fBlock.size(), &resources, &info, &error))
		<< error;
	// Fatal, because the loop uses the same index for both lists.
	ASSERT_EQ(resources.size(), std::size(kExpected));
	for (size_t i = 0; i < resources.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(resources[i].type, kExpected[i].type);
		EXPECT_EQ(resources[i].id, kExpected[i].id);
		EXPECT_TRUE(resources[i].hasName);
		EXPECT_EQ(resources[i].name, kExpected[i].name);
		EXPECT_EQ(resources[i].data.size(), kExpected[i].size);
	}
	EXPECT_EQ(info.blockSize, fBlock.size());
}

// Every byte of the block, checked against the format without the tools'
// code: placement, header, index, filler, data, info table, checksum.
TEST_F(ImageResources, RawBytesFollowTheFormat)
{
	// Placement: the segments' alignment here is 0x1000; zeros in between.
	EXPECT_EQ(fAlignment, 0x1000u);
	// Together these three checks allow one place only: the first boundary at or after the ELF
	// end.
	EXPECT_EQ(fBlockOffset % 0x1000, 0u);
	EXPECT_GE(fBlockOffset, fElfEnd);
	EXPECT_LT(fBlockOffset - fElfEnd, 0x1000u);
	for (uint64_t i = fElfEnd; i < fBlockOffset; i++)
		ASSERT_EQ(fFile[i], 0) << "at " << i;

	const std::vector<uint8_t>& b = fBlock;
	const uint32_t count = 6;
	const uint32_t indexSize = 0x600;  // 132 + 12 * 6, rounded up
	EXPECT_EQ(LE32(b, 0), 0x444F1000u);
	EXPECT_EQ(LE32(b, 4), count);
	EXPECT_EQ(LE32(b, 8), 68u);
	// 68 + 0x600 = 1604, the first byte after the index section.
	EXPECT_EQ(LE32(b, 12), 68 + indexSize);
	for (size_t offset = 16; offset < 68; offset += 4)
		EXPECT_EQ(LE32(b, offset), 0u) << "header word at " << offset;

	const size_t index = 68;
	EXPECT_EQ(LE32(b, index + 0), 68u);
	EXPECT_EQ(LE32(b, index + 4), indexSize);
	EXPECT_EQ(LE32(b, index + 8), Filler(index + 8));
	EXPECT_EQ(LE32(b, index + 12), 68 + indexSize);
	EXPECT_EQ(LE32(b, index + 16), 0x168u);
	// Words 5 to 29 are filler. Words 30 and 31, at 120 and 124, hold the info table's offset and
	// size and are checked once those are known.
	for (size_t word = 5; word < 30; word++)
		EXPECT_EQ(LE32(b, index + 4 * word), Filler(index + 4 * word)) << "word " << word;
	EXPECT_EQ(LE32(b, index + 128), Filler(index + 128));

	// 68 + 1536 + 360 = 1964, where the first resource's data begins.
	size_t dataOffset = 68 + indexSize + 0x168;
	size_t offset = dataOffset;
	for (uint32_t i = 0; i < count; i++) {
		size_t entry = index + 132 + 12 * i;
		EXPECT_EQ(LE32(b, entry), offset) << "resource " << i;
		EXPECT_EQ(LE32(b, entry + 4), kExpected[i].size) << "resource " << i;
		EXPECT_EQ(LE32(b, entry + 8), 0u);
		// Data follows without gaps: the first resource has 18 bytes, so the second starts at
		// 1982.
		offset += kExpected[i].size;
	}
	// The filler runs from the last entry's end, 68 + 132 + 72 = 272, past the end of the index
	// section and up to the data.
	for (size_t o = index + 132 + 12 * count; o < dataOffset; o += 4)
		ASSERT_EQ(LE32(b, o), Filler(o)) << "filler at " << o;

	// The info table, rebuilt by hand: runs of one type, each closed by two
	// 0xFFFFFFFF words, then the checksum and a zero word.
	size_t infoOffset = offset;
	EXPECT_EQ(LE32(b, index + 120), infoOffset);
	std::vector<uint8_t> table;
	auto word = [&](uint32_t value) {
		for (int i = 0; i < 4; i++)
			table.push_back((uint8_t)(value >> (8 * i)));
	};
	for (uint32_t i = 0; i < count; i++) {
		// A type is written once, at the start of its run. The two 'MIMS' resources therefore
		// share one heading, and the pair of end words comes before the next type.
		if (i == 0 || kExpected[i - 1].type != kExpected[i].type) {
			if (i != 0) {
				word(0xFFFFFFFF);
				word(0xFFFFFFFF);
			}
			word(kExpected[i].type);
		}
		word((uint32_t)kExpected[i].id);
		// Resources are numbered from 1 here, though the index entries are counted from 0.
		word(i + 1);
		// The length includes the NUL and is stored in two bytes, low byte first: "BEOS:TYPE"
		// gives 0A 00.
		size_t length = strlen(kExpected[i].name) + 1;
		table.push_back((uint8_t)length);
		table.push_back((uint8_t)(length >> 8));
		table.insert(table.end(), kExpected[i].name, kExpected[i].name + length);
	}
	// Closes the last run, which no following type did.
	word(0xFFFFFFFF);
	word(0xFFFFFFFF);
	// The sum is computed before its word is appended, so it covers the runs and their end words
	// but not itself.
	word(BigEndianSum(table, 0, table.size()));
	word(0);
	EXPECT_EQ(LE32(b, index + 124), table.size());
	// Fatal, because the comparison below needs infoOffset to lie within the block.
	ASSERT_EQ(b.size(), infoOffset + table.size()) << "the block ends the file";
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + infoOffset, b.end()), table);
}

TEST_F(ImageResources, SupportedTypesAreTheEmptyMessage)
{
	const Resource& types = Find(B_MESSAGE_TYPE, 1);
	ASSERT_EQ(types.data, std::vector<uint8_t>(kEmptyMessage, kEmptyMessage + 18));
	BMessage message(1234);
	ASSERT_EQ(message.Unflatten(reinterpret_cast<const char*>(types.data.data()),
		types.data.size()), B_OK);
	EXPECT_EQ(message.what, 0u);
	EXPECT_TRUE(message.IsEmpty());
	EXPECT_EQ(message.CountNames(B_ANY_TYPE), 0);
}

TEST_F(ImageResources, SignatureAndTypeAreNulTerminatedStrings)
{
	const Resource& signature = Find(B_MIME_STRING_TYPE, 1);
	std::string expected(kSignature);
	EXPECT_EQ(signature.data, std::vector<uint8_t>(expected.c_str(),
		expected.c_str() + expected.size() + 1));
	// This call rebuilds the list that signature refers into, so signature must not be used from
	// here on.
	const Resource& type = Find(B_MIME_STRING_TYPE, 2);
	const char kType[] = "application/x-vnd.Be-elfexecutable";
	EXPECT_EQ(type.data, std::vector<uint8_t>(kType, kType + sizeof(kType)));
}

TEST_F(ImageResources, VersionIsOneZeroZeroDevelopmentThenAnEmptySystemRecord)
{
	const std::vector<uint8_t>& version = Find(B_VERSION_INFO_TYPE, 1).data;
	// Two records of 340 bytes: five words, then texts of 64 and 256 bytes.
	ASSERT_EQ(version.size(), 680u);
	EXPECT_EQ(LE32(version, 0), 1u);   // major
	EXPECT_EQ(LE32(version, 4), 0u);   // middle
	EXPECT_EQ(LE32(version, 8), 0u);   // minor
	EXPECT_EQ(LE32(version, 12), 0u);  // variety: development
	EXPECT_EQ(LE32(version, 16), 0u);  // internal

	// Each text is NUL-terminated and NUL-filled to its field's width.
	for (auto [start, width] : { std::pair<size_t, size_t>(20, 64), { 84, 256 } }) {
		const char* text = reinterpret_cast<const char*>(version.data() + start);
		size_t length = strnlen(text, width);
		// A NUL within the field's width is what ends the strings built from these texts further
		// down.
		ASSERT_LT(length, width);
		EXPECT_GT(length, 0u);
		for (size_t i = length; i < width; i++)
			ASSERT_EQ(version[start + i], 0) << "field at " << start;
		for (size_t i = 0; i < length; i++)
			EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x7F) << "plain ASCII";
	}
	std::string shortInfo(reinterpret_cast<const char*>(version.data() + 20));
	std::string longInfo(reinterpret_cast<const char*>(version.data() + 84));
	EXPECT_NE(shortInfo.find("Mossvane"), std::string::npos) << shortInfo;
	EXPECT_NE(longInfo.find("Tracker add-on"), std::string::npos) << longInfo;
	EXPECT_NE(longInfo.find("icon"), std::string::npos) << longInfo;
	EXPECT_EQ(longInfo.find('\n'), std::string::npos) << "one line";

	for (size_t i = 340; i < 680; i++)
		ASSERT_EQ(version[i], 0) << "system record byte " << i - 340;
}

// Checks an icon: the drawing is one piece (8-connected), everything
// around it is 0xFF, and it holds a red, a green and a blue shape.
void
CheckIcon(const std::vector<uint8_t>& pixels, int size)
{
	ASSERT_EQ(pixels.size(), (size_t)size * size);
	std::vector<bool> reached(pixels.size(), false);
	std::vector<int> stack;
	int opaque = 0;
	for (int i = 0; i < size * size; i++) {
		if (pixels[i] != 0xFF) {
			opaque++;
			// Nothing is popped in this loop, so just the first pixel that is not 0xFF becomes the
			// starting point.
			if (stack.empty() && !reached[i]) {
				stack.push_back(i);
				reached[i] = true;
			}
		}
	}
	int connected = 0;
	while (!stack.empty()) {
		int p = stack.back();
		stack.pop_back();
		connected++;
		for (int dy = -1; dy <= 1; dy++) {
			for (int dx = -1; dx <= 1; dx++) {
				int x = p % size + dx;
				int y = p / size + dy;
				// Tested before x and y are joined into an index; x = -1 would otherwise land on
				// the last pixel of the row above.
				if (x < 0 || y < 0 || x >= size || y >= size)
					continue;
				int q = y * size + x;
				if (pixels[q] != 0xFF && !reached[q]) {
					// Marked when pushed, not when popped, so a pixel with several neighbours is
					// counted once.
					reached[q] = true;
					stack.push_back(q);
				}
			}
		}
	}
	// A pixel the fill could not reach from the start makes connected smaller than opaque.
	EXPECT_EQ(connected, opaque) << "stray pixels outside the drawing";
	// For 32 by 32 pixels the bounds are 256 and 921, for 16 by 16 they are 64 and 230, both
	// exclusive.
	EXPECT_GT(opaque, size * size / 4);
	EXPECT_LT(opaque, size * size * 9 / 10) << "transparent around the drawing";
	for (int corner : { 0, size - 1, size * (size - 1), size * size - 1 })
		EXPECT_EQ(pixels[corner], 0xFF) << "corner " << corner;

	bool red = false, green = false, blue = false;
	for (uint8_t index : pixels) {
		const palette_color& c = kSystemPalette[index];
		// 0xFF marks transparency, so whatever colour the palette has there must not count.
		if (index == 0xFF)
			continue;
		// One pixel within the limits is enough for a colour. Blue tolerates more green than the
		// other two tolerate of their foreign parts.
		red |= c.red > 180 && c.green < 80 && c.blue < 80;
		green |= c.green > 180 && c.red < 80 && c.blue < 80;
		blue |= c.blue > 180 && c.red < 80 && c.green < 150;
	}
	EXPECT_TRUE(red && green && blue) << "the three shapes' colours";
}

TEST_F(ImageResources, IconsAreOneDrawingOnTransparency)
{
	{
		SCOPED_TRACE("large");
		CheckIcon(Find(B_LARGE_ICON_TYPE, 101).data, 32);
	}
	{
		SCOPED_TRACE("mini");
		CheckIcon(Find(B_MINI_ICON_TYPE, 101).data, 16);
	}
}

TEST(ImageBuild, ImageIsTheLinkedElfWithTheBlockBehindIt)
{
	std::vector<uint8_t> linked = ReadBytes(kLinkedImage);
	std::vector<uint8_t> image = ReadBytes(MOSSVANE_IMAGE);
	ASSERT_FALSE(linked.empty());
	// Also keeps std::equal within the image, as it takes the second range to be at least as long
	// as the first.
	ASSERT_GT(image.size(), linked.size());
	EXPECT_TRUE(std::equal(linked.begin(), linked.end(), image.begin()))
		<< "the ELF part is the linked image, unchanged";
}

} // namespace
