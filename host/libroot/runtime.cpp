// The C++ runtime support that images built for the platform rely on.
//
// On the platform, operator new returns NULL when memory runs out instead
// of throwing: images are built without exceptions and test the result.
// These definitions carry libroot's own symbol version, so the image binds
// to them even where the host's C++ library is loaded first.
#include <stdlib.h>

#include <new>

// Under the address sanitizer, its own allocator must see every new and
// delete to match them up, so the sanitizer build leaves these to it.
#ifndef MOSSVANE_SANITIZE

#define LIBROOT_EXPORT __attribute__((visibility("default")))

LIBROOT_EXPORT void* operator new(size_t size) noexcept(false)
{
	return malloc(size == 0 ? 1 : size);
}

LIBROOT_EXPORT void* operator new[](size_t size) noexcept(false)
{
	return malloc(size == 0 ? 1 : size);
}

LIBROOT_EXPORT void operator delete(void* pointer) noexcept
{
	free(pointer);
}

LIBROOT_EXPORT void operator delete[](void* pointer) noexcept
{
	free(pointer);
}

LIBROOT_EXPORT void operator delete(void* pointer, size_t) noexcept
{
	free(pointer);
}

LIBROOT_EXPORT void operator delete[](void* pointer, size_t) noexcept
{
	free(pointer);
}

#endif // MOSSVANE_SANITIZE

extern "C" __attribute__((visibility("default"))) void __cxa_pure_virtual()
{
	abort();
}
