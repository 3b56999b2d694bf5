// The runtime that images built for the platform rely on: the allocation
// calls of the platform's compiler and what its start-up glue stores and
// calls. On this host the C library beneath is glibc, already started by
// the time an image runs, so the start-up calls have nothing left to do.
//
// Images built for the platform keep the stack aligned to 4 bytes only:
// every entry realigns it before any of our code can rely on more.
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LIBROOT_ENTRY extern "C" __attribute__((visibility("default"), \
	force_align_arg_pointer))

typedef int thread_id;

// The platform's names for its kinds of error.
static const int kNameNotFound = (int)0x80000007;   // B_NAME_NOT_FOUND

LIBROOT_ENTRY void* __builtin_new(size_t size);
LIBROOT_ENTRY void __builtin_delete(void* pointer);
LIBROOT_ENTRY thread_id find_thread(const char* name);
LIBROOT_ENTRY void _init_c_library_(int argc, char** argv, char** environment);
LIBROOT_ENTRY void _call_init_routines_(void);

// Stored by the start-up glue.
extern "C" {
__attribute__((visibility("default"))) char** argv_save = NULL;
__attribute__((visibility("default"))) thread_id __main_thread_id = -1;
}

// libbe's count of the times memory ran out for the platform's code, where
// libbe is loaded (libroot comes first and cannot link it).
namespace BPrivate {
__attribute__((weak)) void NoteMemoryShortage();
}

// operator new: NULL when memory runs out, as the platform's compiler
// expects (its code tests the result and throws nothing).
void*
__builtin_new(size_t size)
{
	void* memory = malloc(size == 0 ? 1 : size);
	if (memory == NULL && BPrivate::NoteMemoryShortage != NULL)
		BPrivate::NoteMemoryShortage();
	return memory;
}

void
__builtin_delete(void* pointer)
{
	free(pointer);
}

// The calling thread for NULL; threads are not looked up by name here.
thread_id
find_thread(const char* name)
{
	if (name != NULL)
		return kNameNotFound;
	return (thread_id)syscall(SYS_gettid);
}

void
_init_c_library_(int, char**, char**)
{
}

void
_call_init_routines_(void)
{
}
