// PlatformObject.h: the kits' objects as code built for the platform sees
// them (ABI.md in platform/).
//
// Code built by the platform's compiler allocates an object of the
// platform's size itself, on its stack or from __builtin_new, and hands its
// address to a constructor here. That object then holds, at the platform's
// offset, a pointer to a virtual table in the platform's format, through
// which such code calls the destructor and the kit's other virtual
// functions, and at a free offset the stand-in's own object, which does the
// work. A destructor deletes the stand-in's object (if this one made it)
// and frees the platform's with __builtin_delete when asked to.
#ifndef MOSSVANE_PLATFORM_OBJECT_H
#define MOSSVANE_PLATFORM_OBJECT_H

#include "Kits.h"
#include "KitsPrivate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <utility>

// An entry point for code built for the platform: exported under the
// platform's name (an asm label on its declaration), and safe on a stack
// aligned to 4 bytes only, which is all that code keeps.
#define PLATFORM_ENTRY extern "C" __attribute__((visibility("default"), \
	force_align_arg_pointer))

namespace BPrivate {

// The platform's runtime, in libroot.so.
extern "C" void* PlatformBuiltinNew(size_t size) __asm__("__builtin_new");
extern "C" void PlatformBuiltinDelete(void* pointer) __asm__("__builtin_delete");

// A status handed to the platform's code, which tells nobody when memory
// ran out: the shortage is counted (KitsPrivate.h) for those watching.
inline status_t
PlatformStatus(status_t status)
{
	if (status == B_NO_MEMORY)
		NoteMemoryShortage();
	return status;
}

// An object of ours made but left unusable for want of memory: the
// platform's code sees only that it is not usable, so it is counted too.
template<class Native>
Native*
Checked(Native* native)
{
	if (native != NULL)
		PlatformStatus(native->InitCheck());
	return native;
}

// A destructor's flags: free the object after destroying it.
constexpr int kPlatformFree = 1;

// A bool argument takes a 4-byte slot of which only the low byte counts.
inline bool
PlatformBool(uint32 slot)
{
	return (slot & 0xFF) != 0;
}

// One entry of a virtual table: the delta added to the object's address to
// give the function its this, an index (always 0), the function.
struct platform_table_entry {
	int16 delta;
	int16 index;
	void* function;
};

static_assert(sizeof(platform_table_entry) == 8, "the platform's table entry");

// The slots a table names: its entry's byte offset and the function.
struct platform_slot {
	size_t offset;
	void* function;
};

// Every table has this many function slots (after the type-information
// entry) and ends with one all-zero entry. A slot the stand-in does not
// fill stops the process with a message naming it.
constexpr size_t kPlatformTableSlots = 48;

template<size_t kOffset>
[[noreturn]] __attribute__((force_align_arg_pointer)) void
PlatformUnknownSlot(const char* className)
{
	fprintf(stderr, "libbe.so: %s has no virtual function at slot 0x%02zx in this "
		"stand-in\n", className, kOffset);
	abort();
}

// The stops can only learn the class from their table, so each table has
// its own: Class names the class (a type with a static kName).
template<class Class, size_t kOffset>
[[noreturn]] __attribute__((force_align_arg_pointer)) void
PlatformStop()
{
	PlatformUnknownSlot<kOffset>(Class::kName);
}

template<class Class, size_t... kIndex>
void
FillPlatformStops(platform_table_entry* table, std::index_sequence<kIndex...>)
{
	void* stops[] = { reinterpret_cast<void*>(&PlatformStop<Class, (kIndex + 1) * 8>)... };
	for (size_t i = 0; i < sizeof...(kIndex); i++)
		table[i + 1].function = stops[i];
}

// A class's table: stops everywhere but in the named slots.
template<class Class>
const platform_table_entry*
PlatformTable()
{
	static platform_table_entry* table = [] {
		static platform_table_entry entries[kPlatformTableSlots + 2] = {};
		FillPlatformStops<Class>(entries, std::make_index_sequence<kPlatformTableSlots>());
		for (const platform_slot& slot : Class::kSlots)
			entries[slot.offset / 8].function = slot.function;
		return entries;
	}();
	return table;
}

// The layout of a platform class: its size, the offset of its table pointer
// and of the stand-in's state in it.
template<size_t kObjectSize, size_t kObjectTableOffset, size_t kObjectStateOffset>
struct platform_layout {
	static constexpr size_t kSize = kObjectSize;
	static constexpr size_t kTableOffset = kObjectTableOffset;
	static constexpr size_t kStateOffset = kObjectStateOffset;
};

// A class of the platform as the stand-in lays it out: Class gives the
// platform's size (kSize), where its table pointer is (kTableOffset), where
// the stand-in keeps its state in it (kStateOffset: a place no public
// member of the platform's class takes), its name and named slots; Native is the stand-in's class, which Deleter
// deletes.
template<class Class, class Native, class Deleter = std::default_delete<Native>>
class PlatformObject {
public:
	// The stand-in's object and whether the platform's owns it.
	static constexpr size_t kStateOffset = Class::kStateOffset;
	static constexpr size_t kStateSize = 2 * sizeof(void*);
	static_assert(kStateOffset + kStateSize <= Class::kTableOffset
		|| kStateOffset >= Class::kTableOffset + sizeof(void*), "state beside the table");
	static_assert(kStateOffset + kStateSize <= Class::kSize, "state within the object");
	static_assert(Class::kTableOffset + sizeof(void*) <= Class::kSize, "table within");

	// Makes object (kSize bytes) stand for native; with owned, destroying
	// it deletes native.
	static void* Attach(void* object, Native* native, bool owned)
	{
		if (native == NULL)
			NoteMemoryShortage();
		memset(object, 0, Class::kSize);
		const platform_table_entry* table = PlatformTable<Class>();
		memcpy(static_cast<char*>(object) + Class::kTableOffset, &table, sizeof(table));
		void* state[2] = { native, reinterpret_cast<void*>((uintptr_t)owned) };
		memcpy(static_cast<char*>(object) + kStateOffset, state, sizeof(state));
		return object;
	}

	// The stand-in's object, NULL for NULL (or where it could not be made).
	static Native* Of(const void* object)
	{
		if (object == NULL)
			return NULL;
		void* native;
		memcpy(&native, static_cast<const char*>(object) + kStateOffset, sizeof(native));
		return static_cast<Native*>(native);
	}

	// The destructor's work: the stand-in's object goes (if owned), then,
	// with kPlatformFree in flags, the platform's memory.
	static void Destroy(void* object, int flags)
	{
		if (object == NULL)
			return;
		void* state[2];
		memcpy(state, static_cast<char*>(object) + kStateOffset, sizeof(state));
		if (state[1] != NULL && state[0] != NULL)
			Deleter()(static_cast<Native*>(state[0]));
		memset(static_cast<char*>(object) + kStateOffset, 0, sizeof(state));
		if ((flags & kPlatformFree) != 0)
			PlatformBuiltinDelete(object);
	}
};

// The stand-in's bitmap behind a platform BBitmap, NULL for NULL
// (InterfaceEntries.cpp).
BBitmap* PlatformBitmap(const void* object);

} // namespace BPrivate

#endif // MOSSVANE_PLATFORM_OBJECT_H
