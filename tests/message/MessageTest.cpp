// BMessage fields and the old (R5) flattened form.
#include "Kits.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises BMessage through its add, find, info and remove calls, and through the bytes it
// flattens to and reads back. Two helpers carry messages to and from byte vectors, and another
// pair patches words and the header checksum, so that a test can damage one spot and leave the
// rest consistent. A filled message and its matching checker serve the round-trip, copy,
// truncation and damage tests. The expected layouts are written as literal bytes or sums, so
// writer and reader cannot agree on a shared mistake there.
typedef std::vector<unsigned char> Bytes;

// Gives Flatten a buffer of exactly FlattenedSize() bytes, so a size reported too small shows up
// as a failed status. The check is an EXPECT because a fatal gtest assertion cannot be used in a
// function that returns a value.
Bytes
Flatten(const BMessage& message)
{
	Bytes bytes((size_t)message.FlattenedSize());
	EXPECT_EQ(B_OK, message.Flatten(reinterpret_cast<char*>(bytes.data()),
		(ssize_t)bytes.size()));
	return bytes;
}

// Unflattens from a heap block of exactly the bytes given, so that a read
// past them is caught by the address sanitizer.
status_t
Unflatten(BMessage* message, const Bytes& bytes)
{
	std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
	// data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
	if (!bytes.empty())
		memcpy(exact.get(), bytes.data(), bytes.size());
	// For empty input the block is one byte long and the pointer passed is its end: not null, yet
	// reading even one byte from it leaves the block.
	return message->Unflatten(bytes.empty() ? exact.get() + 1 : exact.get(),
		(ssize_t)bytes.size());
}

// Overwrites four existing bytes, low byte first: 46 becomes 2E 00 00 00. The vector is not grown,
// so offset + 4 must lie within it.
void
PutWord(Bytes* bytes, size_t offset, uint32 value)
{
	for (int i = 0; i < 4; i++)
		(*bytes)[offset + i] = (unsigned char)(value >> (8 * i));
}

// The header checksum, recomputed after a test changed the header.
void
FixChecksum(Bytes* bytes, size_t headerSize)
{
	uint32 sum = 0;
	// The sum starts after the magic (0 to 3) and the checksum itself (4 to 7), which therefore do
	// not count in it.
	size_t i = 8;
	for (; i + 4 <= headerSize; i += 4) {
		// Words are read high byte first, though the header stores its numbers low byte first. The
		// sum wraps at 32 bits.
		sum += ((uint32)(*bytes)[i] << 24) | ((uint32)(*bytes)[i + 1] << 16)
			| ((uint32)(*bytes)[i + 2] << 8) | (*bytes)[i + 3];
	}
	uint32 rest = 0;
	// Up to three bytes left over form one last, shorter number. A 17-byte header leaves byte 16;
	// one of 21 bytes leaves byte 20.
	for (; i < headerSize; i++)
		rest = (rest << 8) | (*bytes)[i];
	PutWord(bytes, 4, sum + rest);
}

// A message with every kind of field, mini and full-size ones among them.
void
FillMessage(BMessage* message)
{
	// ExpectFilled checks these same values, so change the two together. A failed ASSERT leaves
	// just this helper, and the calling test goes on with a partly filled message.
	message->what = 0x52524356;
	entry_ref first(3, 0x123456789abcLL, "picture.png");
	// A 255-character name and a negative device, then a ref without any name, cover the edges of
	// a ref's variable part.
	entry_ref second(-7, 2, std::string(255, 'x').c_str());
	entry_ref unnamed(1, 1, NULL);
	ASSERT_EQ(B_OK, message->AddRef("refs", &first));
	ASSERT_EQ(B_OK, message->AddRef("refs", &second));
	ASSERT_EQ(B_OK, message->AddRef("refs", &unnamed));
	ASSERT_EQ(B_OK, message->AddString("empty", ""));
	ASSERT_EQ(B_OK, message->AddString("long", std::string(1000, 'l').c_str()));
	ASSERT_EQ(B_OK, message->AddString("long", "short"));
	ASSERT_EQ(B_OK, message->AddInt32("one", -42));
	// 300 items and their 1200 bytes both exceed 255, so neither the count nor the size fits in
	// the single byte a mini field has.
	for (int32 i = 0; i < 300; i++)
		ASSERT_EQ(B_OK, message->AddInt32("many", i * 1000));
	// The data begins with a NUL, so its length has to be given; anything treating it as a string
	// would see it as empty.
	ASSERT_EQ(B_OK, message->AddData("raw", B_RAW_TYPE, "\0\1\2", 3, false));
}

// Looks up every item FillMessage added, and one index past the last ref. Callers use it on the
// original as well as on copies, so a failure on the original points at adding or finding rather
// than at flattening.
void
ExpectFilled(const BMessage& message)
{
	EXPECT_EQ(0x52524356u, message.what);
	entry_ref ref;
	ASSERT_EQ(B_OK, message.FindRef("refs", 0, &ref));
	EXPECT_TRUE(ref == entry_ref(3, 0x123456789abcLL, "picture.png"));
	ASSERT_EQ(B_OK, message.FindRef("refs", 1, &ref));
	EXPECT_TRUE(ref == entry_ref(-7, 2, std::string(255, 'x').c_str()));
	ASSERT_EQ(B_OK, message.FindRef("refs", 2, &ref));
	EXPECT_TRUE(ref == entry_ref(1, 1, NULL));
	EXPECT_EQ(B_BAD_INDEX, message.FindRef("refs", 3, &ref));

	const char* string;
	ASSERT_EQ(B_OK, message.FindString("empty", &string));
	EXPECT_STREQ("", string);
	ASSERT_EQ(B_OK, message.FindString("long", 0, &string));
	EXPECT_EQ(std::string(1000, 'l'), string);
	ASSERT_EQ(B_OK, message.FindString("long", 1, &string));
	EXPECT_STREQ("short", string);

	int32 value;
	ASSERT_EQ(B_OK, message.FindInt32("one", &value));
	EXPECT_EQ(-42, value);
	for (int32 i = 0; i < 300; i++) {
		ASSERT_EQ(B_OK, message.FindInt32("many", i, &value));
		EXPECT_EQ(i * 1000, value);
	}
	const void* data;
	ssize_t size;
	ASSERT_EQ(B_OK, message.FindData("raw", B_RAW_TYPE, 0, &data, &size));
	ASSERT_EQ(3, size);
	EXPECT_EQ(0, memcmp("\0\1\2", data, 3));
	// Fields are counted, not items: refs, empty, long, one, many and raw make six, however many
	// items they hold. A field left over from before an assignment would show here.
	EXPECT_EQ(6, message.CountNames(B_ANY_TYPE));
}

TEST(MessageTest, TheEmptyMessageFlattensToEighteenBytes)
{
	// A 17-byte header and the closing zero. Read high byte first, the size gives 0x12000000, what
	// gives 0 and the flag byte gives 1; their sum 0x12000001 is stored low byte first as 01 00 00
	// 12.
	const Bytes expected = {0x31, 0x42, 0x4F, 0x46, 0x01, 0x00, 0x00, 0x12,
		0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
	BMessage empty;
	EXPECT_EQ(18, empty.FlattenedSize());
	EXPECT_EQ(expected, Flatten(empty));

	// Starts with a nonzero what, so that the 0 expected below must have come from the bytes.
	BMessage back(1234);
	ASSERT_EQ(B_OK, Unflatten(&back, expected));
	EXPECT_EQ(0u, back.what);
	EXPECT_TRUE(back.IsEmpty());
}

// Written out by hand from the format: a fixed-size mini field with one
// item, then a variable-size one whose item is padded to 8 bytes.
TEST(MessageTest, FieldsFlattenInTheOldFormat)
{
	// The size 0x2E is 46: 17 for the header, 12 for the int32 field, 16 for the string field and
	// 1 for the end. The string's item size, 3, counts "hi" and its NUL but no padding, while the
	// field's data size, 8, counts the 4-byte item size, the 3 bytes and one byte of padding. The
	// checksum is 0x2E000000 + 0x64636261 + 1 = 0x92636262.
	const Bytes expected = {
		0x31, 0x42, 0x4F, 0x46, 0x62, 0x62, 0x63, 0x92,     // magic, checksum
		0x2E, 0x00, 0x00, 0x00, 0x64, 0x63, 0x62, 0x61,     // size, 'abcd'
		0x01,                                               // flags
		0x0F, 0x47, 0x4E, 0x4F, 0x4C, 0x04, 0x01, 'a',      // 'LONG' "a"
		0x07, 0x00, 0x00, 0x00,
		0x0B, 0x52, 0x54, 0x53, 0x43, 0x08, 0x01, 's',      // 'CSTR' "s"
		0x03, 0x00, 0x00, 0x00, 'h', 'i', 0x00, 0x00,
		0x00};                                              // end
	BMessage message(0x61626364);
	ASSERT_EQ(B_OK, message.AddInt32("a", 7));
	ASSERT_EQ(B_OK, message.AddString("s", "hi"));
	EXPECT_EQ(expected, Flatten(message));

	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, expected));
	EXPECT_EQ(0x61626364u, back.what);
	int32 value;
	const char* string;
	ASSERT_EQ(B_OK, back.FindInt32("a", &value));
	EXPECT_EQ(7, value);
	ASSERT_EQ(B_OK, back.FindString("s", &string));
	EXPECT_STREQ("hi", string);
}

TEST(MessageTest, AFlattenedMessageComesBackEqual)
{
	BMessage message;
	FillMessage(&message);
	ExpectFilled(message);
	Bytes flat = Flatten(message);

	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, flat));
	ExpectFilled(back);
	// Comparing the bytes also catches a changed field order or encoding, which the lookups by
	// name would not notice.
	EXPECT_EQ(flat, Flatten(back));

	BMessage copy(message);
	ExpectFilled(copy);
	BMessage assigned;
	// Assignment has to replace what was there; if this field survived, ExpectFilled would count
	// seven names.
	assigned.AddInt32("gone", 1);
	assigned = message;
	ExpectFilled(assigned);
	// Changing the copy must leave the source alone, so "one" in message still has a single item
	// and index 1 is out of range.
	ASSERT_EQ(B_OK, copy.AddInt32("one", 5));
	int32 value;
	EXPECT_EQ(B_BAD_INDEX, message.FindInt32("one", 1, &value));

	// One byte too few is refused. The null buffer below comes with an ample size, so there the
	// size cannot be the reason for the refusal.
	Bytes small(flat.size() - 1);
	EXPECT_EQ(B_BAD_VALUE, message.Flatten(reinterpret_cast<char*>(small.data()),
		(ssize_t)small.size()));
	EXPECT_EQ(B_BAD_VALUE, message.Flatten(NULL, 1000000));
}

// Many fields, each with several items, come back whole and in order; a
// duplicated name among them is refused.
TEST(MessageTest, AMessageOfManyFieldsComesBackWhole)
{
	const int32 kFields = 3000;
	BMessage message;
	for (int32 i = 0; i < kFields; i++) {
		std::string name = "field " + std::to_string(i);
		ASSERT_EQ(B_OK, message.AddInt32(name.c_str(), i));
		// A second item under the same name joins the existing field, so the message has 3000
		// fields and 6000 items.
		ASSERT_EQ(B_OK, message.AddInt32(name.c_str(), -i));
	}
	Bytes flat = Flatten(message);

	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, flat));
	EXPECT_EQ(kFields, back.CountNames(B_ANY_TYPE));
	// A stride of 97 samples the fields. Item 1 must be the second value added, and GetInfo by
	// index must give the name added at that position.
	for (int32 i = 0; i < kFields; i += 97) {
		std::string name = "field " + std::to_string(i);
		int32 value;
		ASSERT_EQ(B_OK, back.FindInt32(name.c_str(), 1, &value));
		EXPECT_EQ(-i, value);
		const char* found;
		type_code type;
		ASSERT_EQ(B_OK, back.GetInfo(B_INT32_TYPE, i, &found, &type));
		EXPECT_EQ(name, found);
	}
	EXPECT_EQ(flat, Flatten(back));

	// The same bytes with the last field given the name of the one before.
	std::string last = "field " + std::to_string(kFields - 1);
	std::string twin = "field " + std::to_string(kFields - 2);
	Bytes duplicate = flat;
	// Finds "field 2999", which occurs once. "field 2998" is just as long, so overwriting the name
	// shifts no byte and alters no size; and the checksum covers just the header, so it still
	// holds. The repeated name is the one thing wrong.
	auto at = std::search(duplicate.begin(), duplicate.end(), last.begin(), last.end());
	ASSERT_NE(duplicate.end(), at);
	std::copy(twin.begin(), twin.end(), at);
	EXPECT_EQ(B_BAD_VALUE, Unflatten(&back, duplicate));
	// back held the 3000 fields of the earlier success; a refused buffer must leave it empty
	// rather than with its old contents.
	EXPECT_TRUE(back.IsEmpty());
}

TEST(MessageTest, FindAndAddGiveThePlatformsResults)
{
	BMessage message;
	entry_ref ref(1, 2, "name");
	ASSERT_EQ(B_OK, message.AddRef("refs", &ref));
	ASSERT_EQ(B_OK, message.AddString("text", "hello"));
	ASSERT_EQ(B_OK, message.AddInt32("number", 1));

	entry_ref foundRef;
	const char* string;
	int32 value;
	// The calls run while the table is being built, from top to bottom, and the loop afterwards
	// compares stored results. A new row can therefore affect the rows below it and the state
	// checked after the loop.
	struct Case {
		const char* what;
		status_t result;
		status_t expected;
	} cases[] = {
		{"ref", message.FindRef("refs", 0, &foundRef), B_OK},
		{"ref past the last", message.FindRef("refs", 1, &foundRef), B_BAD_INDEX},
		{"ref at -1", message.FindRef("refs", -1, &foundRef), B_BAD_INDEX},
		{"no such field", message.FindRef("selection", 0, &foundRef),
			B_NAME_NOT_FOUND},
		{"ref in a string field", message.FindRef("text", 0, &foundRef),
			B_BAD_TYPE},
		{"string in a ref field", message.FindString("refs", &string),
			B_BAD_TYPE},
		{"int32 in a string field", message.FindInt32("text", &value),
			B_BAD_TYPE},
		{"no name", message.FindRef(NULL, 0, &foundRef), B_BAD_VALUE},
		{"nowhere to put it", message.FindRef("refs", 0, NULL), B_BAD_VALUE},
		{"string", message.FindString("text", 0, &string), B_OK},
		{"int32", message.FindInt32("number", 0, &value), B_OK},
		{"int32 past the last", message.FindInt32("number", 1, &value),
			B_BAD_INDEX},
		{"int32 to a ref field", message.AddInt32("refs", 3), B_BAD_TYPE},
		{"string to an int32 field", message.AddString("number", "x"),
			B_BAD_TYPE},
		{"null string", message.AddString("text", NULL), B_BAD_VALUE},
		{"null ref", message.AddRef("refs", NULL), B_BAD_VALUE},
		{"null name", message.AddInt32(NULL, 3), B_BAD_VALUE},
		{"name too long to flatten",
			message.AddInt32(std::string(256, 'n').c_str(), 3), B_BAD_VALUE},
		{"fixed item of another size",
			message.AddData("number", B_INT32_TYPE, "12345678", 8, true),
			B_BAD_VALUE},
		{"unterminated string",
			message.AddData("text", B_STRING_TYPE, "abc", 3, false), B_BAD_VALUE},
		{"malformed ref", message.AddData("refs", B_REF_TYPE, "abc", 3, false),
			B_BAD_VALUE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.expected, c.result);
	}
	// Several failing finds were handed foundRef after the one that succeeded, and value was
	// handed to one; these checks show that a failed find leaves its output as it was.
	EXPECT_TRUE(foundRef == ref);
	EXPECT_STREQ("hello", string);
	EXPECT_EQ(1, value);

	// Nothing of the refused additions was kept.
	type_code type;
	int32 count;
	ASSERT_EQ(B_OK, message.GetInfo("refs", &type, &count));
	EXPECT_EQ((type_code)B_REF_TYPE, type);
	EXPECT_EQ(1, count);
	EXPECT_EQ(3, message.CountNames(B_ANY_TYPE));
	EXPECT_EQ(1, message.CountNames(B_STRING_TYPE));

	const char* name;
	// Indexes follow the order of addition: refs 0, text 1, number 2.
	ASSERT_EQ(B_OK, message.GetInfo(B_ANY_TYPE, 2, &name, &type, &count));
	EXPECT_STREQ("number", name);
	// An index past the last field is a bad index, but a type that no field has is a bad type,
	// even at index 0.
	EXPECT_EQ(B_BAD_INDEX, message.GetInfo(B_ANY_TYPE, 3, &name, &type));
	EXPECT_EQ(B_BAD_TYPE, message.GetInfo(B_RAW_TYPE, 0, &name, &type));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.GetInfo("missing", &type));

	ASSERT_EQ(B_OK, message.RemoveName("text"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.RemoveName("text"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.FindString("text", &string));
	// A name added again after its removal goes to the end: number has moved up to 1 and text is
	// now 2.
	ASSERT_EQ(B_OK, message.AddString("text", "again"));
	ASSERT_EQ(B_OK, message.GetInfo(B_ANY_TYPE, 2, &name, &type));
	EXPECT_STREQ("text", name);
	message.MakeEmpty();
	EXPECT_TRUE(message.IsEmpty());
}

// Every prefix of a good flattened message is refused, and no damaged
// buffer is read past its end.
TEST(MessageTest, TruncatedBuffersAreRefused)
{
	BMessage message;
	FillMessage(&message);
	Bytes flat = Flatten(message);
	for (size_t size = 0; size < flat.size(); size++) {
		Bytes prefix(flat.begin(), flat.begin() + size);
		BMessage back;
		// From 12 bytes on, a prefix still states the full message size, which is more than it
		// holds. Which of the two errors comes back is left open.
		status_t status = Unflatten(&back, prefix);
		ASSERT_TRUE(status == B_BAD_VALUE || status == B_BAD_DATA)
			<< "size " << size << ": " << status;
		ASSERT_TRUE(back.IsEmpty());
	}

	// A buffer longer than the message is fine: the size field tells.
	Bytes longer = flat;
	longer.resize(flat.size() + 10, 0xEE);
	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, longer));
	ExpectFilled(back);
}

TEST(MessageTest, InconsistentBuffersAreRefused)
{
	BMessage message(0x61626364);
	ASSERT_EQ(B_OK, message.AddInt32("a", 7));
	ASSERT_EQ(B_OK, message.AddString("s", "hi"));
	const Bytes good = Flatten(message);
	// The offsets in the table below hold for this exact layout, so a change of length must stop
	// the test here.
	ASSERT_EQ(46u, good.size());
	// Offsets into good: the int32 field starts at 17, the string field at
	// 29; its data size at 34, its item size at 37.
	struct Case {
		const char* what;
		size_t offset;
		unsigned char value;
		// Set where the changed byte is covered by the checksum, so that the refusal comes from
		// the byte's meaning and not from a stale sum. The magic lies before the summed range and
		// the fields after it, so those rows need no repair.
		bool fixChecksum;
		status_t expected;
	} cases[] = {
		{"magic", 0, 0x32, false, B_BAD_DATA},
		{"checksum", 4, 0x63, false, B_BAD_VALUE},
		{"size beyond the buffer", 8, 0x2F, true, B_BAD_VALUE},
		{"size short of the fields", 8, 0x2D, true, B_BAD_VALUE},
		{"size below the header", 8, 0x05, true, B_BAD_VALUE},
		{"message not valid", 16, 0x00, true, B_BAD_VALUE},
		{"unknown message flag", 16, 0x11, true, B_BAD_VALUE},
		{"field not valid", 17, 0x0E, false, B_BAD_VALUE},
		{"unknown field flag", 17, 0x1F, false, B_BAD_VALUE},
		{"fixed data not a whole item", 22, 0x03, false, B_BAD_VALUE},
		{"int32 of 8 bytes", 22, 0x08, false, B_BAD_VALUE},
		{"name runs over", 23, 0xF0, false, B_BAD_VALUE},
		{"data runs over", 34, 0xF0, false, B_BAD_VALUE},
		{"item runs over its field", 37, 0x05, false, B_BAD_VALUE},
		{"item leaves data over", 37, 0x01, false, B_BAD_VALUE},
		{"string loses its NUL", 43, 'x', false, B_BAD_VALUE},
		{"same name twice", 36, 'a', false, B_BAD_VALUE},
		{"no end mark", 45, 0x01, false, B_BAD_VALUE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Bytes bad = good;
		bad[c.offset] = c.value;
		// The true header length is used even when the damaged size field claims less.
		if (c.fixChecksum)
			FixChecksum(&bad, 17);
		BMessage back;
		EXPECT_EQ(c.expected, Unflatten(&back, bad));
		EXPECT_TRUE(back.IsEmpty());
	}

	// The last item may end without its padding; flattened again, it has
	// all of it.
	Bytes unpadded = good;
	// Takes out the padding byte at 44, then lowers the string field's data size from 8 to 7 and
	// the message size from 46 to 45, so that all the numbers agree again.
	unpadded.erase(unpadded.begin() + 44);
	unpadded[34] = 7;
	PutWord(&unpadded, 8, (uint32)unpadded.size());
	FixChecksum(&unpadded, 17);
	BMessage shortened;
	ASSERT_EQ(B_OK, Unflatten(&shortened, unpadded));
	EXPECT_EQ((ssize_t)good.size(), shortened.FlattenedSize());
	EXPECT_EQ(good, Flatten(shortened));

	// A target after the header counts in the checksum and is skipped.
	Bytes targeted(good.begin(), good.begin() + 17);
	// Bit 0x02 announces the four target bytes inserted next. They lengthen the header to 21 bytes
	// and the message to 50, and the fields move back by four.
	targeted[16] = 0x03;
	targeted.insert(targeted.end(), {0x11, 0x22, 0x33, 0x44});
	targeted.insert(targeted.end(), good.begin() + 17, good.end());
	PutWord(&targeted, 8, (uint32)targeted.size());
	FixChecksum(&targeted, 21);
	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, targeted));
	int32 value;
	ASSERT_EQ(B_OK, back.FindInt32("a", &value));
	EXPECT_EQ(7, value);
	EXPECT_EQ(B_BAD_VALUE, back.Unflatten(NULL, 18));
}

// Whatever one changed byte makes of a message, Unflatten stays inside the
// buffer, and what it accepts can be used.
TEST(MessageTest, DamagedBytesNeverLeadOutOfTheBuffer)
{
	BMessage message;
	FillMessage(&message);
	const Bytes good = Flatten(message);
	// Zero, one, and the values around the sign bit and at the top of a byte: likely to upset
	// sizes, counts and flags wherever they land.
	const unsigned char values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
	for (size_t offset = 0; offset < good.size(); offset++) {
		for (unsigned char value : values) {
			Bytes bad = good;
			bad[offset] = value;
			BMessage back;
			// Refusal is a fine outcome here. Damage to plain content, such as a letter of a
			// string, may well be accepted.
			if (Unflatten(&back, bad) != B_OK)
				continue;
			Bytes again = Flatten(back);
			BMessage third;
			// An accepted message has to flatten into something that is accepted in turn.
			ASSERT_EQ(B_OK, Unflatten(&third, again)) << "offset " << offset;
			entry_ref ref;
			// The walk itself is the check: it takes every ref apart until the first find that
			// fails, which is at once if the damage hit the field's name.
			for (int32 i = 0; back.FindRef("refs", i, &ref) == B_OK; i++) {
			}
		}
	}
}

} // namespace

namespace {

// Fields are found by name after every way a message changes: removal,
// emptying, copying and assignment.
TEST(MessageTest, FieldsAreFoundByNameAfterEveryChange)
{
	BMessage message;
	ASSERT_EQ(B_OK, message.AddInt32("a", 1));
	ASSERT_EQ(B_OK, message.AddInt32("b", 2));
	ASSERT_EQ(B_OK, message.AddString("c", "three"));
	// Removes the middle field, so c moves from index 1 to 0 + 1 behind a only after b is gone; a
	// lookup using remembered positions would now go wrong.
	ASSERT_EQ(B_OK, message.RemoveName("b"));
	EXPECT_EQ(B_NAME_NOT_FOUND, message.RemoveName("b"));
	int32 value;
	EXPECT_EQ(B_NAME_NOT_FOUND, message.FindInt32("b", &value));
	ASSERT_EQ(B_OK, message.AddInt32("b", 20));
	ASSERT_EQ(B_OK, message.AddInt32("b", 21));

	// b is a new field, added last.
	const char* name;
	type_code type;
	int32 count;
	ASSERT_EQ(B_OK, message.GetInfo(B_ANY_TYPE, 2, &name, &type, &count));
	EXPECT_STREQ("b", name);
	EXPECT_EQ(2, count);
	EXPECT_EQ(B_BAD_TYPE, message.AddString("a", "not a number"));

	// The source is on the heap so that it can be destroyed before the checks; assigned must own
	// all it needs.
	std::unique_ptr<BMessage> source(new BMessage(message));
	BMessage assigned;
	ASSERT_EQ(B_OK, assigned.AddInt32("gone", 0));
	assigned = *source;
	source.reset();
	// Checks the original as well, since copying from it must not have disturbed it.
	for (const BMessage* copy : { &message, &assigned }) {
		ASSERT_EQ(B_OK, copy->FindInt32("a", &value));
		EXPECT_EQ(1, value);
		ASSERT_EQ(B_OK, copy->FindInt32("b", 1, &value));
		EXPECT_EQ(21, value);
		EXPECT_EQ(B_NAME_NOT_FOUND, copy->FindInt32("gone", &value));
		EXPECT_EQ(3, copy->CountNames(B_ANY_TYPE));
	}

	ASSERT_EQ(B_OK, assigned.MakeEmpty());
	EXPECT_EQ(B_NAME_NOT_FOUND, assigned.FindInt32("a", &value));
	// Reuses a name the message held before it was emptied; a stale entry for it would give the
	// old value or a second field.
	ASSERT_EQ(B_OK, assigned.AddInt32("a", 5));
	ASSERT_EQ(B_OK, assigned.FindInt32("a", &value));
	EXPECT_EQ(5, value);
	EXPECT_EQ(1, assigned.CountNames(B_ANY_TYPE));
}

// Items of one field share a buffer, yet each comes out whole and at the
// alignment of its size, as a reader of its type needs it; so after a
// round trip through the flattened form.
TEST(MessageTest, ItemsOfOneFieldComeOutWholeAndAligned)
{
	// Odd sizes stand before larger ones on purpose: packed end to end, the 8-byte item would
	// start at offset 1. 255 and 256 lie on both sides of what one byte can count.
	const size_t kSizes[] = { 1, 8, 3, 16, 4, 2, 1, 12, 7, 255, 256, 5 };
	BMessage message;
	for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); i++) {
		// Filled with the item's own number, so bytes taken from a neighbour show.
		Bytes item(kSizes[i], (unsigned char)(i + 1));
		ASSERT_EQ(B_OK, message.AddData("items", B_RAW_TYPE, item.data(),
			(ssize_t)item.size(), false));
	}
	BMessage back;
	ASSERT_EQ(B_OK, Unflatten(&back, Flatten(message)));
	for (const BMessage* m : { &message, &back }) {
		for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); i++) {
			SCOPED_TRACE(i);
			const void* data;
			ssize_t size;
			ASSERT_EQ(B_OK, m->FindData("items", B_RAW_TYPE, (int32)i, &data, &size));
			ASSERT_EQ((ssize_t)kSizes[i], size);
			EXPECT_EQ(Bytes(kSizes[i], (unsigned char)(i + 1)),
				Bytes((const unsigned char*)data, (const unsigned char*)data + size));
			// The largest power of two not above the size, up to 8: a 3-byte item needs 2, a
			// 7-byte item 4 and a 12-byte item 8.
			size_t alignment = kSizes[i] >= 8 ? 8 : kSizes[i] >= 4 ? 4
				: kSizes[i] >= 2 ? 2 : 1;
			EXPECT_EQ(0u, (uintptr_t)data % alignment);
		}
	}
}

// Many one-byte items in a field, fixed-size and not: each comes back, and
// the flattened form is the same again.
TEST(MessageTest, AFieldOfManySmallItemsComesBackWhole)
{
	const int32 kItems = 100000;
	for (bool fixedSize : { true, false }) {
		SCOPED_TRACE(fixedSize ? "fixed size" : "variable size");
		BMessage message;
		for (int32 i = 0; i < kItems; i++) {
			// The value is cut to a byte. As 7 is odd, 256 items in a row all differ, so an item
			// read from the wrong place nearby is noticed.
			unsigned char byte = (unsigned char)(i * 7);
			ASSERT_EQ(B_OK, message.AddData("bytes", B_RAW_TYPE, &byte, 1, fixedSize));
		}
		Bytes flat = Flatten(message);
		// 17 for the header, 1 for flags, 4 each for type, item count and data size, 1 for the
		// name's length, 5 for "bytes", the items and the end byte. A fixed-size item takes 1
		// byte, a variable one 8: a 4-byte size, the byte itself and 3 of padding. That makes
		// 100037 and 800037.
		EXPECT_EQ(fixedSize ? 17u + 1 + 4 + 4 + 4 + 1 + 5 + kItems + 1
			: 17u + 1 + 4 + 4 + 4 + 1 + 5 + 8 * kItems + 1, flat.size());
		BMessage back;
		ASSERT_EQ(B_OK, Unflatten(&back, flat));
		type_code type;
		int32 count;
		ASSERT_EQ(B_OK, back.GetInfo("bytes", &type, &count));
		EXPECT_EQ(kItems, count);
		for (int32 i = 0; i < kItems; i += 999) {
			const void* data;
			ssize_t size;
			ASSERT_EQ(B_OK, back.FindData("bytes", B_RAW_TYPE, i, &data, &size));
			ASSERT_EQ(1, size);
			EXPECT_EQ((unsigned char)(i * 7), *(const unsigned char*)data);
		}
		EXPECT_EQ(flat, Flatten(back));
		// A fixed-size item of another size does not join the field.
		EXPECT_EQ(fixedSize ? B_BAD_VALUE : B_OK,
			back.AddData("bytes", B_RAW_TYPE, "ab", 2, fixedSize));
	}
}

} // namespace
