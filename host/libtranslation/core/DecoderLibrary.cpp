// Decoder libraries opened on first use: see DecoderLibrary.h.
#include "DecoderLibrary.h"

#include <dlfcn.h>

namespace BPrivate {

// Bound at once and kept to itself: a library with a symbol it cannot
// resolve fails here rather than in the middle of a decode, and its
// symbols do not stand in for anyone else's.
DecoderLibrary::DecoderLibrary(const char* soname)
	:
	fHandle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)),
	fMissing(false)
{
}

DecoderLibrary::~DecoderLibrary()
{
	if (fHandle != NULL && fMissing)
		dlclose(fHandle);
}

bool
DecoderLibrary::Complete() const
{
	return fHandle != NULL && !fMissing;
}

void*
DecoderLibrary::Symbol(const char* name)
{
	void* symbol = fHandle != NULL ? dlsym(fHandle, name) : NULL;
	if (symbol == NULL)
		fMissing = true;
	return symbol;
}

} // namespace BPrivate
