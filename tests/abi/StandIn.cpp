// The stand-in's side of the caller-side tests (StandIn.h).
#include "StandIn.h"

#include <new>

#include "Kits.h"
#include "KitsPrivate.h"

int32_t
StandIn::MakeRef(const std::string& path, void* ref)
{
	// Constructed in the caller's memory before the lookup, so there is an entry_ref to destroy
	// even when the returned status is an error.
	entry_ref* made = new (ref) entry_ref();
	return get_ref_for_path(path.c_str(), made);
}

int32_t
StandIn::LiveBitmaps()
{
	return BPrivate::LiveBitmapCount();
}

int32_t
StandIn::LiveViews()
{
	return BPrivate::LiveViewCount();
}

struct StandIn::RefsMessage::Data {
	explicit Data(const std::vector<std::string>& paths)
		:
		message(B_REFS_RECEIVED),
		platform((AddRefs(&message, paths), &message))
	{
	}

	static void AddRefs(BMessage* message, const std::vector<std::string>& paths)
	{
		for (const std::string& path : paths) {
			entry_ref ref;
			// A path that yields no ref is skipped, so the message can hold fewer refs than there
			// are paths.
			if (get_ref_for_path(path.c_str(), &ref) == B_OK)
				message->AddRef("refs", &ref);
		}
	}

	// Must stay declared before platform, whose initializer first adds the refs to this message
	// and then passes on its address.
	BMessage message;
	BPrivate::PlatformMessage platform;
};

StandIn::RefsMessage::RefsMessage(const std::vector<std::string>& paths)
	:
	fData(new Data(paths))
{
}

StandIn::RefsMessage::~RefsMessage()
{
	delete fData;
}

void*
StandIn::RefsMessage::Object() const
{
	return fData->platform.Object();
}
