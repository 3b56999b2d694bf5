// The Application Kit's calls under the platform's names, for code built
// for the platform: BMessage (made by the stand-in to hand one of its own
// messages over) and BApplication.
#include "PlatformObject.h"

#include "KitsPrivate.h"

#include <new>

using namespace BPrivate;

namespace {

// what, the one public member of the platform's BMessage, is its first word.
struct PlatformMessageClass : platform_layout<72, 68, 4> {
	static constexpr const char* kName = "BMessage";
	static const platform_slot kSlots[1];
};

struct PlatformApplication : platform_layout<264, 8, 0> {
	static constexpr const char* kName = "BApplication";
	static const platform_slot kSlots[1];
};

typedef PlatformObject<PlatformMessageClass, BMessage> MessageObject;
typedef PlatformObject<PlatformApplication, BApplication> ApplicationObject;

static_assert(sizeof(PlatformMessage) == PlatformMessageClass::kSize,
	"PlatformMessage is the platform's size");

} // namespace

PLATFORM_ENTRY void MessageDestroy(void* self, int flags) __asm__("_._8BMessage");
PLATFORM_ENTRY status_t MessageFindRef(const void* self, const char* name, int32 index,
	entry_ref* ref) __asm__("FindRef__C8BMessagePCclP9entry_ref");

PLATFORM_ENTRY void* ApplicationConstruct(void* self, const char* signature)
	__asm__("__12BApplicationPCc");
PLATFORM_ENTRY void ApplicationDestroy(void* self, int flags) __asm__("_._12BApplication");

namespace {

const platform_slot PlatformMessageClass::kSlots[1] = {
	{ 0x08, reinterpret_cast<void*>(&MessageDestroy) } };
const platform_slot PlatformApplication::kSlots[1] = {
	{ 0x08, reinterpret_cast<void*>(&ApplicationDestroy) } };

} // namespace

BPrivate::PlatformMessage::PlatformMessage(const BMessage* message)
{
	MessageObject::Attach(fObject, const_cast<BMessage*>(message), false);
	uint32 what = message != NULL ? message->what : 0;
	memcpy(fObject, &what, sizeof(what));
}

BPrivate::PlatformMessage::~PlatformMessage()
{
	MessageObject::Destroy(fObject, 0);
}

void
BPrivate::CallProcessRefs(void* processRefs, const entry_ref& folder,
	const BMessage* refs)
{
	// The platform's compiler passes a class with a copy constructor as a
	// pointer to the caller's copy, which the callee destroys.
	typedef void (*PlatformProcessRefs)(entry_ref* folder, void* refs, void* reserved);
	PlatformProcessRefs function;
	memcpy(&function, &processRefs, sizeof(function));

	alignas(entry_ref) uint8 copy[sizeof(entry_ref)];
	entry_ref* folderCopy = new (copy) entry_ref(folder);
	if (refs == NULL) {
		function(folderCopy, NULL, NULL);
		return;
	}
	PlatformMessage message(refs);
	function(folderCopy, message.Object(), NULL);
}

// BMessage

void
MessageDestroy(void* self, int flags)
{
	MessageObject::Destroy(self, flags);
}

// B_BAD_VALUE for a message that stands for none of ours; else
// BMessage::FindRef's.
status_t
MessageFindRef(const void* self, const char* name, int32 index, entry_ref* ref)
{
	BMessage* message = MessageObject::Of(self);
	return PlatformStatus(message != NULL ? message->FindRef(name, index, ref) : B_BAD_VALUE);
}

// BApplication

void*
ApplicationConstruct(void* self, const char* signature)
{
	return ApplicationObject::Attach(self, new (std::nothrow) BApplication(signature),
		true);
}

void
ApplicationDestroy(void* self, int flags)
{
	ApplicationObject::Destroy(self, flags);
}
