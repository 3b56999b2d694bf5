// Tracker's way into the image.
#include "Kits.h"

extern "C" void
process_refs(entry_ref, BMessage*, void*)
{
	// The walk over the selection is not built yet.
}
