// The Translation Kit's call under the platform's name, for code built for
// the platform: the picture comes as a platform BBitmap, which that code
// deletes as its own.
#include "Kits.h"

#include "KitsPrivate.h"

extern "C" __attribute__((visibility("default"), force_align_arg_pointer)) void*
PlatformGetBitmapFile(const char* path, void* roster)
	__asm__("GetBitmapFile__17BTranslationUtilsPCcP17BTranslatorRoster");

// The stand-in has one roster, the installed translators, whichever the
// caller names.
void*
PlatformGetBitmapFile(const char* path, void*)
{
	return BPrivate::NewPlatformBitmap(BTranslationUtils::GetBitmapFile(path, NULL));
}
