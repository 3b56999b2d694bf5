// An add-on image with its entry under another name.
#include "Kits.h"

extern "C" __attribute__((visibility("default"))) void
process_files(entry_ref, BMessage*, void*)
{
}
