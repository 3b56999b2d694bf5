// A test add-on: writes down what Tracker handed it to the file named by
// MOSSVANE_RECORD, gives every selected file whose name starts with
// "paint" a large icon, and says on stdout when it is unloaded.
#include "Kits.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void
paint(const entry_ref& ref)
{
	BEntry entry(&ref, false);
	BNode node(&entry);
	BNodeInfo info(&node);
	BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
	memset(icon.Bits(), 42, icon.BitsLength());
	info.SetIcon(&icon, B_LARGE_ICON);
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
	const char* recordPath = getenv("MOSSVANE_RECORD");
	FILE* record = recordPath != NULL ? fopen(recordPath, "w") : NULL;
	if (record == NULL)
		return;

	BEntry folder(&directory);
	BPath folderPath(&folder);
	fprintf(record, "folder %s\n",
		folderPath.InitCheck() == B_OK ? folderPath.Path() : "(none)");
	fprintf(record, "reserved %s\n", reserved == NULL ? "null" : "set");
	fprintf(record, "what %08x\n", (unsigned)message->what);

	entry_ref ref;
	int32 index = 0;
	for (; message->FindRef("refs", index, &ref) == B_OK; index++) {
		BEntry entry(&ref, false);
		BPath path(&entry);
		fprintf(record, "ref %s\n",
			path.InitCheck() == B_OK ? path.Path() : "(unresolved)");
		if (strncmp(ref.name, "paint", 5) == 0)
			paint(ref);
	}
	fprintf(record, "refs %d\n", (int)index);
	fclose(record);
}
