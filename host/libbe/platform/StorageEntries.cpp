// The Storage Kit's calls under the platform's names, for code built for
// the platform: entry_ref (laid out as the platform's, so it is ours in
// place), BEntry, BPath, BNode and BNodeInfo (each standing for one of
// ours).
#include "PlatformObject.h"

#include <new>

using namespace BPrivate;

namespace {

struct PlatformEntry : platform_layout<48, 16, 0> {
	static constexpr const char* kName = "BEntry";
	// Only declared here: the table holds the address of a function declared further down, so it
	// is defined after those declarations.
	static const platform_slot kSlots[1];
};

struct PlatformPath : platform_layout<28, 0, 4> {
	static constexpr const char* kName = "BPath";
	static const platform_slot kSlots[1];
};

struct PlatformNode : platform_layout<48, 16, 0> {
	static constexpr const char* kName = "BNode";
	static const platform_slot kSlots[1];
};

struct PlatformNodeInfo : platform_layout<20, 16, 0> {
	static constexpr const char* kName = "BNodeInfo";
	static const platform_slot kSlots[2];
};

typedef PlatformObject<PlatformEntry, BEntry> EntryObject;
typedef PlatformObject<PlatformPath, BPath> PathObject;
typedef PlatformObject<PlatformNode, BNode> NodeObject;
typedef PlatformObject<PlatformNodeInfo, BNodeInfo> NodeInfoObject;

// entry_ref has no wrapper, so its fields are read where the platform's code put them: 4 bytes of
// device, 8 of directory from offset 4, and a 4-byte name pointer at 12 make 16. Padding before
// directory would break every ref passed in.
static_assert(sizeof(entry_ref) == 16 && offsetof(entry_ref, device) == 0
	&& offsetof(entry_ref, directory) == 4 && offsetof(entry_ref, name) == 12,
	"entry_ref is laid out as the platform's");

} // namespace

// The labels are the old g++ mangling that the platform's binaries link against. A number gives
// the length of the name after it, as 9 for entry_ref; "_._" marks a destructor. A changed label
// leaves its caller unresolved.
PLATFORM_ENTRY void* EntryRefConstruct(void* self) __asm__("__9entry_ref");
PLATFORM_ENTRY void* EntryRefCopy(void* self, const entry_ref* other)
	__asm__("__9entry_refRC9entry_ref");
PLATFORM_ENTRY void EntryRefDestroy(entry_ref* self, int flags) __asm__("_._9entry_ref");

PLATFORM_ENTRY void* EntryConstruct(void* self) __asm__("__6BEntry");
PLATFORM_ENTRY void EntryDestroy(void* self, int flags) __asm__("_._6BEntry");
// The final "b" of the symbol is a bool, taken here as a whole uint32 and narrowed by
// PlatformBool.
PLATFORM_ENTRY status_t EntrySetTo(void* self, const entry_ref* ref, uint32 traverse)
	__asm__("SetTo__6BEntryPC9entry_refb");
PLATFORM_ENTRY status_t EntryInitCheck(const void* self) __asm__("InitCheck__C6BEntry");

PLATFORM_ENTRY void* PathConstruct(void* self) __asm__("__5BPath");
PLATFORM_ENTRY void PathDestroy(void* self, int flags) __asm__("_._5BPath");
PLATFORM_ENTRY status_t PathSetTo(void* self, const void* entry)
	__asm__("SetTo__5BPathPC6BEntry");
PLATFORM_ENTRY status_t PathInitCheck(const void* self) __asm__("InitCheck__C5BPath");
PLATFORM_ENTRY const char* PathPath(const void* self) __asm__("Path__C5BPath");

PLATFORM_ENTRY void* NodeConstruct(void* self, const void* entry)
	__asm__("__5BNodePC6BEntry");
PLATFORM_ENTRY void NodeDestroy(void* self, int flags) __asm__("_._5BNode");

PLATFORM_ENTRY void* NodeInfoConstruct(void* self, void* node)
	__asm__("__9BNodeInfoP5BNode");
PLATFORM_ENTRY void NodeInfoDestroy(void* self, int flags) __asm__("_._9BNodeInfo");
PLATFORM_ENTRY status_t NodeInfoInitCheck(const void* self)
	__asm__("InitCheck__C9BNodeInfo");
PLATFORM_ENTRY status_t NodeInfoSetIcon(void* self, const void* icon, icon_size which)
	__asm__("SetIcon__9BNodeInfoPC7BBitmap9icon_size");

namespace {

const platform_slot PlatformEntry::kSlots[1] = {
	{ 0x30, reinterpret_cast<void*>(&EntryDestroy) } };
const platform_slot PlatformPath::kSlots[1] = {
	{ 0x38, reinterpret_cast<void*>(&PathDestroy) } };
const platform_slot PlatformNode::kSlots[1] = {
	{ 0x30, reinterpret_cast<void*>(&NodeDestroy) } };
// SetIcon has a slot besides its symbol, so both ways of calling it must lead to the same
// function.
const platform_slot PlatformNodeInfo::kSlots[2] = {
	{ 0x08, reinterpret_cast<void*>(&NodeInfoDestroy) },
	{ 0x28, reinterpret_cast<void*>(&NodeInfoSetIcon) } };

} // namespace

// entry_ref

void*
EntryRefConstruct(void* self)
{
	return new (self) entry_ref();
}

void*
EntryRefCopy(void* self, const entry_ref* other)
{
	// Builds into raw storage: a live ref already at self would not be destroyed first.
	return new (self) entry_ref(*other);
}

void
EntryRefDestroy(entry_ref* self, int flags)
{
	if (self == NULL)
		return;
	self->~entry_ref();
	// The flag separates a delete from the end of a local or member ref, whose storage is not ours
	// to free.
	if ((flags & kPlatformFree) != 0)
		PlatformBuiltinDelete(self);
}

// BEntry

void*
EntryConstruct(void* self)
{
	// A constructor can't return an error, so a failed allocation is attached as NULL and shows up
	// in later calls as B_NO_MEMORY.
	return EntryObject::Attach(self, new (std::nothrow) BEntry(), true);
}

void
EntryDestroy(void* self, int flags)
{
	EntryObject::Destroy(self, flags);
}

// B_NO_MEMORY where our entry could not be made; else BEntry::SetTo's.
status_t
EntrySetTo(void* self, const entry_ref* ref, uint32 traverse)
{
	BEntry* entry = EntryObject::Of(self);
	return PlatformStatus(entry != NULL ? entry->SetTo(ref, PlatformBool(traverse)) : B_NO_MEMORY);
}

status_t
EntryInitCheck(const void* self)
{
	BEntry* entry = EntryObject::Of(self);
	// B_NO_INIT until the first SetTo, then that call's result.
	return PlatformStatus(entry != NULL ? entry->InitCheck() : B_NO_MEMORY);
}

// BPath

void*
PathConstruct(void* self)
{
	return PathObject::Attach(self, new (std::nothrow) BPath(), true);
}

void
PathDestroy(void* self, int flags)
{
	PathObject::Destroy(self, flags);
}

status_t
PathSetTo(void* self, const void* entry)
{
	BPath* path = PathObject::Of(self);
	// An entry with no BEntry behind it reaches SetTo as NULL and gives B_BAD_VALUE, not
	// B_NO_MEMORY. A failed SetTo also drops the path held before.
	return PlatformStatus(path != NULL ? path->SetTo(EntryObject::Of(entry)) : B_NO_MEMORY);
}

status_t
PathInitCheck(const void* self)
{
	BPath* path = PathObject::Of(self);
	return PlatformStatus(path != NULL ? path->InitCheck() : B_NO_MEMORY);
}

const char*
PathPath(const void* self)
{
	BPath* path = PathObject::Of(self);
	// The string belongs to our BPath: the next SetTo or the destructor frees it. NULL too while
	// no path is set.
	return path != NULL ? path->Path() : NULL;
}

// BNode

void*
NodeConstruct(void* self, const void* entry)
{
	// Opening happens in the constructor; a failure stays in the BNode's status, which
	// BNodeInfo::SetTo checks.
	return NodeObject::Attach(self,
		Checked(new (std::nothrow) BNode(EntryObject::Of(entry))), true);
}

void
NodeDestroy(void* self, int flags)
{
	NodeObject::Destroy(self, flags);
}

// BNodeInfo

void*
NodeInfoConstruct(void* self, void* node)
{
	// BNodeInfo keeps the BNode's pointer and uses its descriptor in SetIcon, so the node must
	// outlive the last such call.
	return NodeInfoObject::Attach(self,
		Checked(new (std::nothrow) BNodeInfo(NodeObject::Of(node))), true);
}

void
NodeInfoDestroy(void* self, int flags)
{
	NodeInfoObject::Destroy(self, flags);
}

status_t
NodeInfoInitCheck(const void* self)
{
	BNodeInfo* info = NodeInfoObject::Of(self);
	return PlatformStatus(info != NULL ? info->InitCheck() : B_NO_MEMORY);
}

status_t
NodeInfoSetIcon(void* self, const void* icon, icon_size which)
{
	BNodeInfo* info = NodeInfoObject::Of(self);
	// B_NO_INIT matches what BNodeInfo::SetIcon returns when it has no usable node. A NULL bitmap
	// passed on removes the icon of that size, and removing one that isn't there still gives B_OK.
	return PlatformStatus(info != NULL ? info->SetIcon(PlatformBitmap(icon), which) : B_NO_INIT);
}
