// The stand-in's entries under the platform's names, called as code built by
// the platform's compiler calls them (PlatformCall.S): the symbols looked up
// by name in the libraries, arguments and objects laid out from the
// platform's facts (platform/ABI.md), not from the product's headers.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StandIn.h"
#include "TestFiles.h"

extern "C" {

struct platform_call {
	const void* function;
	uint32_t misalign;
	uint32_t count;
	const uint32_t* args;
	void* hidden;
	void* object;
	uint32_t tableOffset;
	uint32_t slot;
	// What came back.
	uint32_t eax;
	uint32_t edx;
	int32_t popped;
	uint32_t preserved;
	uint32_t controlWord;
	void* thisPassed;
};

void PlatformCall(platform_call* call);

} // extern "C"

static_assert(offsetof(platform_call, eax) == 32 && offsetof(platform_call, thisPassed) == 52,
	"the layout PlatformCall.S reads");

namespace {

// The platform's values (PLATFORM-FACTS.md, "Constants").
const uint32_t kOk = 0;
const uint32_t kNoInit = 0x8000000D;
const uint32_t kBadIndex = 0x80000003;
const uint32_t kBadValue = 0x80000005;
const uint32_t kNameNotFound = 0x80000007;
const uint32_t kCmap8 = 0x0004;
const uint32_t kRgb32 = 0x0008;
const uint32_t kRgba32 = 0x2008;
const uint32_t kLargeIcon = 32;
const uint32_t kMiniIcon = 16;
const uint32_t kWillDraw = 0x20000000;

// bool slots as the platform's callers leave them: only the low byte set.
const uint32_t kTrue = 0xABCD0001;
const uint32_t kFalse = 0xABCD0000;

// Destructor flags: 2 for an object on the stack, 3 for a delete.
const uint32_t kDestroy = 2;
const uint32_t kDelete = 3;

const std::string kLibDir = MOSSVANE_LIB_DIR;

const void*
Symbol(const char* library, const char* name)
{
	static std::map<std::string, void*> handles;
	void*& handle = handles[library];
	if (handle == nullptr)
		handle = dlopen((kLibDir + "/" + library).c_str(), RTLD_NOW | RTLD_GLOBAL);
	return handle != nullptr ? dlsym(handle, name) : nullptr;
}

const void*
Be(const char* name)
{
	return Symbol("libbe.so", name);
}

uint32_t
Word(const void* pointer)
{
	return (uint32_t)(uintptr_t)pointer;
}

void*
Pointer(uint32_t word)
{
	return (void*)(uintptr_t)word;
}

struct Rect {
	float left, top, right, bottom;
	bool operator==(const Rect& other) const
	{
		return memcmp(this, &other, sizeof(Rect)) == 0;
	}
};

// A table entry as the platform lays it out.
struct TableEntry {
	int16_t delta;
	int16_t index;
	const void* function;
};

const TableEntry*
TableOf(const void* object, uint32_t tableOffset)
{
	const TableEntry* table;
	memcpy(&table, static_cast<const char*>(object) + tableOffset, sizeof(table));
	return table;
}

// A case's name: how far the stack is misaligned, "4Bytes".
std::string
MisalignmentName(const ::testing::TestParamInfo<uint32_t>& info)
{
	return std::to_string(info.param) + "Bytes";
}

// The calls of one test, all made on a stack misaligned by the test's
// parameter; each checks what every platform call must keep.
class PlatformCalls : public ::testing::TestWithParam<uint32_t> {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fFolder.IsValid());
		fBitmaps = StandIn::LiveBitmaps();
		fViews = StandIn::LiveViews();
	}

	void TearDown() override
	{
		EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps) << "a bitmap left alive";
		EXPECT_EQ(StandIn::LiveViews(), fViews) << "a view left alive";
	}

	// Calls function with args; popped is what the callee must take off
	// the stack (4 for a hidden result pointer).
	platform_call Run(const void* function, std::vector<uint32_t> args,
		void* hidden = nullptr, void* object = nullptr, uint32_t tableOffset = 0,
		uint32_t slot = 0)
	{
		platform_call call {};
		call.function = function;
		call.misalign = GetParam();
		call.count = args.size();
		call.args = args.data();
		call.hidden = hidden;
		call.object = object;
		call.tableOffset = tableOffset;
		call.slot = slot;
		EXPECT_TRUE(function != nullptr || object != nullptr) << "no such symbol";
		if (function == nullptr && object == nullptr)
			return call;
		PlatformCall(&call);
		EXPECT_EQ(call.preserved, 1u) << "%ebx, %esi or %edi not preserved";
		EXPECT_EQ(call.controlWord, 0x037Fu) << "the x87 control word changed";
		EXPECT_EQ(call.popped, hidden != nullptr ? 4 : 0) << "the stack not left as it was";
		return call;
	}

	uint32_t Call(const char* name, std::vector<uint32_t> args)
	{
		return Run(Be(name), args).eax;
	}

	// A virtual call through the object's table, as gcc 2.95 makes it.
	uint32_t Virtual(void* object, uint32_t tableOffset, uint32_t slot,
		std::vector<uint32_t> args)
	{
		platform_call call = Run(nullptr, args, nullptr, object, tableOffset, slot);
		EXPECT_EQ(call.thisPassed, object) << "single inheritance: a delta of 0";
		return call.eax;
	}

	void* New(uint32_t size)
	{
		return Pointer(Run(Symbol("libroot.so", "__builtin_new"), { size }).eax);
	}

	// new BBitmap(bounds, space, acceptsViews, false)
	void* NewBitmap(Rect bounds, uint32_t space, uint32_t acceptsViews = kFalse)
	{
		void* object = New(76);
		EXPECT_NE(object, nullptr);
		Rect copy = bounds;
		uint32_t result = Call("__7BBitmapG5BRect11color_spacebT3",
			{ Word(object), Word(&copy), space, acceptsViews, kFalse });
		EXPECT_EQ(Pointer(result), object) << "a constructor returns this";
		return object;
	}

	void DeleteBitmap(void* bitmap)
	{
		Virtual(bitmap, 8, 0x08, { kDelete });
	}

	std::string WriteFile(const std::string& name)
	{
		std::string path = fFolder / name;
		std::ofstream(path) << "picture";
		return path;
	}

	TemporaryDirectory fFolder;
	int32_t fBitmaps = 0;
	int32_t fViews = 0;
};

INSTANTIATE_TEST_SUITE_P(StackMisalignedBy, PlatformCalls, ::testing::Values(0u, 4u, 8u, 12u),
	MisalignmentName);

// entry_ref: 16 bytes, device at 0, directory at 4, name at 12; copied
// deep, destroyed with 2 on the stack and 3 from the heap.
TEST_P(PlatformCalls, EntryRefConstructsCopiesAndDestroys)
{
	alignas(4) uint8_t empty[16];
	memset(empty, 0xA5, sizeof(empty));
	EXPECT_EQ(Pointer(Call("__9entry_ref", { Word(empty) })), empty);
	char* name;
	memcpy(&name, empty + 12, sizeof(name));
	EXPECT_EQ(name, nullptr);
	Call("_._9entry_ref", { Word(empty), kDestroy });

	alignas(4) uint8_t ref[16];
	ASSERT_EQ(StandIn::MakeRef(WriteFile("leaf.png"), ref), 0);
	void* copy = New(16);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(Pointer(Call("__9entry_refRC9entry_ref", { Word(copy), Word(ref) })), copy);
	EXPECT_EQ(memcmp(copy, ref, 12), 0) << "device and directory";
	char* names[2];
	memcpy(&names[0], ref + 12, sizeof(char*));
	memcpy(&names[1], static_cast<uint8_t*>(copy) + 12, sizeof(char*));
	ASSERT_NE(names[1], nullptr);
	EXPECT_NE(names[0], names[1]) << "the copy has its own name";
	EXPECT_STREQ(names[1], "leaf.png");
	// Both names are freed (a leak fails the sanitizer build), the copy
	// from the heap too.
	Call("_._9entry_ref", { Word(copy), kDelete });
	Call("_._9entry_ref", { Word(ref), kDestroy });
}

// A BEntry on the stack: SetTo with a ref, the bool read from its low byte
// only, then destroyed with 2 (which must not free it).
TEST_P(PlatformCalls, EntrySetToReadsTheBoolsLowByte)
{
	std::string target = WriteFile("target.png");
	std::string link = fFolder / "link.png";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	alignas(4) uint8_t ref[16];
	ASSERT_EQ(StandIn::MakeRef(link, ref), 0);

	const struct {
		uint32_t traverse;
		std::string path;
	} kCases[] = { { kTrue, target }, { kFalse, link } };
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.path);
		// Room past the platform's 48 bytes shows a constructor that
		// writes beyond them.
		alignas(4) uint8_t entry[48 + 16];
		memset(entry, 0xA5, sizeof(entry));
		EXPECT_EQ(Pointer(Call("__6BEntry", { Word(entry) })), entry);
		EXPECT_EQ(Call("InitCheck__C6BEntry", { Word(entry) }), kNoInit);
		EXPECT_EQ(Call("SetTo__6BEntryPC9entry_refb", { Word(entry), Word(ref),
			test.traverse }), kOk);
		EXPECT_EQ(Call("InitCheck__C6BEntry", { Word(entry) }), kOk);

		alignas(4) uint8_t path[28];
		EXPECT_EQ(Pointer(Call("__5BPath", { Word(path) })), path);
		EXPECT_EQ(Call("SetTo__5BPathPC6BEntry", { Word(path), Word(entry) }), kOk);
		EXPECT_EQ(Call("InitCheck__C5BPath", { Word(path) }), kOk);
		const char* text = static_cast<const char*>(
			Pointer(Call("Path__C5BPath", { Word(path) })));
		ASSERT_NE(text, nullptr);
		EXPECT_EQ(text, test.path);
		Call("_._5BPath", { Word(path), kDestroy });

		Call("_._6BEntry", { Word(entry), kDestroy });
		for (size_t i = 48; i < sizeof(entry); i++)
			EXPECT_EQ(entry[i], 0xA5) << "written past the object at " << i;
	}
	Call("_._9entry_ref", { Word(ref), kDestroy });
}

TEST_P(PlatformCalls, BitmapAnswersThroughThePlatformsConventions)
{
	const struct {
		Rect bounds;
		uint32_t space;
		uint32_t bitsLength;
	} kCases[] = {
		{ { 0, 0, 31, 31 }, kCmap8, 1024 },
		{ { 0, 0, 2, 1 }, kCmap8, 8 },      // rows padded to 4 bytes
		{ { 0, 0, 2, 0 }, kRgb32, 12 },
		{ { 10, 20, 25, 35 }, kRgba32, 1024 },
	};
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.bitsLength);
		void* bitmap = NewBitmap(test.bounds, test.space);
		EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps + 1);
		EXPECT_EQ(Call("IsValid__C7BBitmap", { Word(bitmap) }) & 0xFF, 1u);

		Rect bounds { -7, -7, -7, -7 };
		Run(Be("Bounds__C7BBitmap"), { Word(bitmap) }, &bounds);
		EXPECT_TRUE(bounds == test.bounds) << bounds.left << "," << bounds.top << ","
			<< bounds.right << "," << bounds.bottom;

		EXPECT_EQ(Call("BitsLength__C7BBitmap", { Word(bitmap) }), test.bitsLength);
		uint8_t* bits = static_cast<uint8_t*>(Pointer(Call("Bits__C7BBitmap", { Word(bitmap) })));
		ASSERT_NE(bits, nullptr);
		memset(bits, 0x3C, test.bitsLength);  // all of it is the bitmap's

		EXPECT_EQ(Call("Lock__7BBitmap", { Word(bitmap) }) & 0xFF, 1u);
		Call("Unlock__7BBitmap", { Word(bitmap) });

		// delete through the table, which must free it: a leak fails the
		// sanitizer build.
		DeleteBitmap(bitmap);
		EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps);
	}
}

TEST_P(PlatformCalls, BitmapThatCannotBeMadeIsNotValid)
{
	void* bitmap = NewBitmap({ 0, 0, 15, 15 }, 0xDEAD);
	EXPECT_EQ(Call("IsValid__C7BBitmap", { Word(bitmap) }) & 0xFF, 0u);
	DeleteBitmap(bitmap);
}

// A bitmap on the stack, destroyed with 2: its pixels go, its memory is
// the caller's (freeing it would fail under the sanitizer and glibc both).
TEST_P(PlatformCalls, StackBitmapDestroyedWithTwoIsNotFreed)
{
	alignas(4) uint8_t bitmap[76];
	Rect bounds { 0, 0, 15, 15 };
	EXPECT_EQ(Pointer(Call("__7BBitmapG5BRect11color_spacebT3",
		{ Word(bitmap), Word(&bounds), kCmap8, kFalse, kFalse })), bitmap);
	EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps + 1);
	Virtual(bitmap, 8, 0x08, { kDestroy });
	EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps);
}

// A view made with a pointer to a BRect copy, added to and removed from a
// bitmap through the bitmap's table; acceptsViews read from its low byte.
TEST_P(PlatformCalls, ViewsGoOnBitmapsThroughTheTable)
{
	const struct {
		uint32_t acceptsViews;
		uint32_t removed;
	} kCases[] = { { kTrue, 1 }, { kFalse, 0 } };
	for (const auto& test : kCases) {
		SCOPED_TRACE(test.acceptsViews);
		void* bitmap = NewBitmap({ 0, 0, 31, 31 }, kCmap8, test.acceptsViews);
		void* view = New(176);
		Rect frame { 0, 0, 31, 31 };
		EXPECT_EQ(Pointer(Call("__5BViewG5BRectPCcUlUl", { Word(view), Word(&frame),
			Word("icon"), 0, kWillDraw })), view);
		EXPECT_EQ(StandIn::LiveViews(), fViews + 1);

		Virtual(bitmap, 8, 0x38, { Word(view) });
		EXPECT_EQ(Virtual(bitmap, 8, 0x40, { Word(view) }) & 0xFF, test.removed);
		EXPECT_EQ(Virtual(bitmap, 8, 0x40, { Word(view) }) & 0xFF, 0u);

		Virtual(view, 8, 0x08, { kDelete });
		EXPECT_EQ(StandIn::LiveViews(), fViews);
		DeleteBitmap(bitmap);
	}
}

// BEntry, BNode and BNodeInfo on the stack; the icon set through the
// BNodeInfo's table and read back from the file's attribute.
TEST_P(PlatformCalls, SetIconThroughTheNodeInfoTableStoresTheIcon)
{
	std::string file = WriteFile("picture.png");
	alignas(4) uint8_t ref[16];
	ASSERT_EQ(StandIn::MakeRef(file, ref), 0);
	alignas(4) uint8_t entry[48];
	alignas(4) uint8_t node[48];
	alignas(4) uint8_t info[20];
	Call("__6BEntry", { Word(entry) });
	ASSERT_EQ(Call("SetTo__6BEntryPC9entry_refb", { Word(entry), Word(ref), kTrue }), kOk);
	EXPECT_EQ(Pointer(Call("__5BNodePC6BEntry", { Word(node), Word(entry) })), node);
	EXPECT_EQ(Pointer(Call("__9BNodeInfoP5BNode", { Word(info), Word(node) })), info);
	EXPECT_EQ(Call("InitCheck__C9BNodeInfo", { Word(info) }), kOk);

	void* icon = NewBitmap({ 0, 0, 31, 31 }, kCmap8);
	uint8_t* bits = static_cast<uint8_t*>(Pointer(Call("Bits__C7BBitmap", { Word(icon) })));
	ASSERT_NE(bits, nullptr);
	for (int i = 0; i < 1024; i++)
		bits[i] = (uint8_t)(i * 7 + i / 32);

	// A large bitmap for the mini icon is refused; then the large icon.
	EXPECT_EQ(Virtual(info, 16, 0x28, { Word(icon), kMiniIcon }), kBadValue);
	EXPECT_EQ(Virtual(info, 16, 0x28, { Word(icon), kLargeIcon }), kOk);

	uint8_t stored[4 + 1024 + 1];
	ssize_t size = getxattr(file.c_str(), "user.haiku.BEOS:L:STD_ICON", stored,
		sizeof(stored));
	ASSERT_EQ(size, 4 + 1024);
	const uint8_t kIconType[4] = { 0x4E, 0x4F, 0x43, 0x49 };  // 'ICON'
	EXPECT_EQ(memcmp(stored, kIconType, 4), 0);
	EXPECT_EQ(memcmp(stored + 4, bits, 1024), 0);
	EXPECT_LT(getxattr(file.c_str(), "user.haiku.BEOS:M:STD_ICON", NULL, 0), 0);

	DeleteBitmap(icon);
	Virtual(info, 16, 0x08, { kDestroy });
	Virtual(node, 16, 0x30, { kDestroy });
	Virtual(entry, 16, 0x30, { kDestroy });
	Call("_._9entry_ref", { Word(ref), kDestroy });
}

// Tracker's message as the add-on reads it.
TEST_P(PlatformCalls, MessageFindRefFillsAPlatformRef)
{
	StandIn::RefsMessage message({ WriteFile("one.png"), WriteFile("two.png") });
	alignas(4) uint8_t ref[16];
	Call("__9entry_ref", { Word(ref) });
	const char* const kFindRef = "FindRef__C8BMessagePCclP9entry_ref";
	EXPECT_EQ(Call(kFindRef, { Word(message.Object()), Word("refs"), 1, Word(ref) }), kOk);
	char* name;
	memcpy(&name, ref + 12, sizeof(name));
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "two.png");
	EXPECT_EQ(Call(kFindRef, { Word(message.Object()), Word("refs"), 2, Word(ref) }),
		kBadIndex);
	EXPECT_EQ(Call(kFindRef, { Word(message.Object()), Word("none"), 0, Word(ref) }),
		kNameNotFound);
	Call("_._9entry_ref", { Word(ref), kDestroy });
}

// The Translation Kit hands over a platform bitmap that the caller deletes
// through its table.
TEST_P(PlatformCalls, GetBitmapFileGivesAPlatformBitmap)
{
	const void* get = Symbol("libtranslation.so",
		"GetBitmapFile__17BTranslationUtilsPCcP17BTranslatorRoster");
	std::string path = MOSSVANE_SOURCE_DIR "/samples/leaf.png";
	void* bitmap = Pointer(Run(get, { Word(path.c_str()), 0 }).eax);
	ASSERT_NE(bitmap, nullptr);
	EXPECT_EQ(StandIn::LiveBitmaps(), fBitmaps + 1);
	EXPECT_EQ(Call("IsValid__C7BBitmap", { Word(bitmap) }) & 0xFF, 1u);
	Rect bounds {};
	Run(Be("Bounds__C7BBitmap"), { Word(bitmap) }, &bounds);
	EXPECT_EQ(bounds.left, 0.0f);
	EXPECT_GT(bounds.right, 0.0f);
	DeleteBitmap(bitmap);

	std::string missing = fFolder / "missing.png";
	EXPECT_EQ(Run(get, { Word(missing.c_str()), 0 }).eax, 0u);
}

// Every class of the platform's object table that has virtual functions
// carries, at the platform's offset, a table whose entry 0 is the
// type-information entry and whose named slots hold the named functions.
struct ClassTable {
	const char* name;
	uint32_t size;
	uint32_t tableOffset;
	std::vector<std::pair<uint32_t, const char*>> slots;  // offset, symbol
};

const ClassTable kClassTables[] = {
	{ "BEntry", 48, 16, { { 0x30, "_._6BEntry" } } },
	{ "BPath", 28, 0, { { 0x38, "_._5BPath" } } },
	{ "BNode", 48, 16, { { 0x30, "_._5BNode" } } },
	{ "BNodeInfo", 20, 16, { { 0x08, "_._9BNodeInfo" },
		{ 0x28, "SetIcon__9BNodeInfoPC7BBitmap9icon_size" } } },
	{ "BMessage", 72, 68, { { 0x08, "_._8BMessage" } } },
	{ "BApplication", 264, 8, { { 0x08, "_._12BApplication" } } },
	{ "BBitmap", 76, 8, { { 0x08, "_._7BBitmap" }, { 0x38, "AddChild__7BBitmapP5BView" },
		{ 0x40, "RemoveChild__7BBitmapP5BView" } } },
	{ "BView", 176, 8, { { 0x08, "_._5BView" } } },
	{ "BAlert", 432, 8, { { 0x08, "_._6BAlert" } } },
};

class PlatformTables : public PlatformCalls {
protected:
	// Constructs one of class's objects at object; false where the class has
	// no constructor under the platform's name.
	bool Construct(const std::string& name, void* object)
	{
		Rect frame { 0, 0, 15, 15 };
		uint32_t result = 0;
		if (name == "BEntry")
			result = Call("__6BEntry", { Word(object) });
		else if (name == "BPath")
			result = Call("__5BPath", { Word(object) });
		else if (name == "BNode")
			result = Call("__5BNodePC6BEntry", { Word(object), 0 });
		else if (name == "BNodeInfo")
			result = Call("__9BNodeInfoP5BNode", { Word(object), 0 });
		else if (name == "BApplication")
			result = Call("__12BApplicationPCc", { Word(object),
				Word("application/x-vnd.mossvane-test") });
		else if (name == "BBitmap")
			result = Call("__7BBitmapG5BRect11color_spacebT3", { Word(object), Word(&frame),
				kCmap8, kTrue, kFalse });
		else if (name == "BView")
			result = Call("__5BViewG5BRectPCcUlUl", { Word(object), Word(&frame),
				Word("view"), 0, kWillDraw });
		else if (name == "BAlert")
			result = Call("__6BAlertPCcN4112button_width10alert_type", { Word(object),
				Word("Title"), Word("Text"), Word("OK"), 0, 0, 0, 1 });
		else
			return false;
		EXPECT_EQ(Pointer(result), object) << "a constructor returns this";
		return true;
	}

	void CheckTable(const ClassTable& expected, void* object)
	{
		const TableEntry* table = TableOf(object, expected.tableOffset);
		ASSERT_NE(table, nullptr) << "no table at " << expected.tableOffset;
		// Entry 0: the delta back to the whole object and __tf<class>, or
		// nothing without run-time type information.
		EXPECT_EQ(table[0].index, 0);
		if (table[0].function != nullptr) {
			Dl_info info {};
			ASSERT_NE(dladdr(table[0].function, &info), 0);
			EXPECT_STREQ(info.dli_sname, ("__tf" + std::to_string(strlen(expected.name))
				+ expected.name).c_str());
			EXPECT_EQ(table[0].delta, -(int16_t)expected.tableOffset);
		} else {
			EXPECT_EQ(table[0].delta, 0);
		}
		for (const auto& slot : expected.slots) {
			SCOPED_TRACE(slot.second);
			const TableEntry& entry = table[slot.first / 8];
			EXPECT_EQ(entry.delta, 0);
			EXPECT_EQ(entry.index, 0);
			EXPECT_NE(entry.function, nullptr);
			EXPECT_EQ(entry.function, Be(slot.second));
		}
	}
};

INSTANTIATE_TEST_SUITE_P(StackMisalignedBy, PlatformTables, ::testing::Values(4u),
	MisalignmentName);

TEST_P(PlatformTables, EveryClassCarriesItsTableAtThePlatformsOffset)
{
	for (const ClassTable& expected : kClassTables) {
		SCOPED_TRACE(expected.name);
		if (std::string(expected.name) == "BMessage") {
			// Only the kit makes messages, to hand them over.
			StandIn::RefsMessage message({});
			CheckTable(expected, message.Object());
			continue;
		}
		// Room past the platform's size shows a constructor that writes
		// beyond it.
		std::vector<uint32_t> storage(expected.size / 4 + 4, 0xA5A5A5A5);
		void* object = storage.data();
		ASSERT_TRUE(Construct(expected.name, object));
		for (size_t i = expected.size / 4; i < storage.size(); i++)
			EXPECT_EQ(storage[i], 0xA5A5A5A5u) << "written past the object";
		CheckTable(expected, object);
		// The destructor's slot is the first named one.
		Virtual(object, expected.tableOffset, expected.slots[0].first, { kDestroy });
	}
}

// A slot the stand-in does not fill stops the process, naming it.
TEST_P(PlatformTables, UnnamedSlotStopsWithAMessage)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	alignas(4) uint8_t entry[48];
	Call("__6BEntry", { Word(entry) });
	EXPECT_DEATH(Virtual(entry, 16, 0x08, {}), "BEntry has no virtual function at slot 0x08");
	Virtual(entry, 16, 0x30, { kDestroy });
}

} // namespace
