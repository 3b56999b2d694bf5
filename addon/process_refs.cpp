// Tracker's way into the image: every selected entry that resolves is
// converted, one after another; nothing is reported.
#include "Kits.h"
#include "IconConversion.h"

extern "C" void
process_refs(entry_ref directory, BMessage* refs, void*)
{
	// Tracker hands the folder's ref over: destroying it is ours.
	BPlatform::HandedOver<entry_ref> folder(directory);
	if (refs == NULL)
		return;

	entry_ref ref;
	BEntry entry;
	// An index that cannot be read ends the walk; later ones are not tried.
	for (int32 index = 0; refs->FindRef("refs", index, &ref) == B_OK; index++) {
		// Traversal off: a selected link is converted as the link itself.
		entry.SetTo(&ref, false);
		if (entry.InitCheck() == B_OK)
			ConvertToIcon(&entry);
	}
}
