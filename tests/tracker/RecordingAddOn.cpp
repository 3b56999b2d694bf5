// A test add-on built as add-ons for the platform are (the platform's
// classes and calls, process_refs taking the folder's ref as the platform's
// compiler passes it): writes down what Tracker handed it to the file
// named by MOSSVANE_RECORD, gives every selected file whose name starts
// with "paint" a large icon, and says on stdout when it is unloaded.
#include "Kits.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void
paint(const entry_ref& ref)
{
	BEntry entry;
	entry.SetTo(&ref, false);
	BNode node(&entry);
	BNodeInfo info(&node);
	BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
	if (icon.Bits() == NULL)
		return;
	memset(icon.Bits(), 42, icon.BitsLength());
	info.SetIcon(&icon, B_LARGE_ICON);
}

// The entry's path, or what to write instead.
void
write_path(FILE* record, const char* what, const entry_ref& ref, const char* otherwise)
{
	BEntry entry;
	entry.SetTo(&ref, false);
	BPath path;
	path.SetTo(&entry);
	fprintf(record, "%s %s\n", what, path.InitCheck() == B_OK ? path.Path() : otherwise);
}

__attribute__((destructor)) void
unloaded()
{
	printf("[add-on unloaded]\n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
process_refs(entry_ref directory, BMessage* message, void* reserved)
{
	BPlatform::HandedOver<entry_ref> folder(directory);
	const char* recordPath = getenv("MOSSVANE_RECORD");
	FILE* record = recordPath != NULL ? fopen(recordPath, "w") : NULL;
	if (record == NULL)
		return;

	write_path(record, "folder", directory, "(none)");
	fprintf(record, "reserved %s\n", reserved == NULL ? "null" : "set");
	fprintf(record, "what %08x\n", (unsigned)message->what);

	entry_ref ref;
	int32 index = 0;
	for (; message->FindRef("refs", index, &ref) == B_OK; index++) {
		write_path(record, "ref", ref, "(unresolved)");
		if (strncmp(ref.name, "paint", 5) == 0)
			paint(ref);
	}
	fprintf(record, "refs %d\n", (int)index);
	fclose(record);
}
