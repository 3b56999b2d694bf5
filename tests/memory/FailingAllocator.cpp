// Preloaded into tracker run: makes one allocation fail while the add-on
// runs, as when memory runs out at that very point. Counting starts when
// the stand-in hands the selection to the add-on (BPrivate::CallProcessRefs,
// which this library interposes) and stops when the add-on returns.
//   MOSSVANE_FAIL_ALLOCATION=N   the N-th allocation fails (from 1); unset
//                                or 0: none fails, they are only counted
//   MOSSVANE_ALLOCATION_COUNT=F  the number of allocations made is written
//                                to the file F when the add-on returns
// Every allocation call counts once: the C library's (malloc and its
// kin) and C++'s operator new in all its forms (the throwing ones throw
// std::bad_alloc, the nothrow ones return NULL). The platform compiler's
// __builtin_new, which the image calls, is libroot's own over malloc, so
// it fails here as it would with memory gone, and libroot sees it fail.
// The memory comes from glibc beneath, so that the C library's free
// releases it.
// Allocations made while a library is being loaded (inside dlopen) are
// left alone and not counted: the decoder libraries that the translators
// open on first use run C++ static constructors there, and one that
// throws std::bad_alloc ends the process (nothing can catch it on the
// loader's side), as it would with memory really gone. No program can
// survive that, so the runs cover everything else: the add-on, the
// platform's code and the decodes themselves.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> sArmed(false);
std::atomic<unsigned long> sCount(0);
unsigned long sFailing = 0;
// How deep this thread is in dlopen. Static TLS: a dynamic one could
// allocate on first use, from within malloc.
__attribute__((tls_model("initial-exec"))) thread_local int tLoading = 0;

// Whether this allocation is the one to fail.
bool
Fails()
{
	if (!sArmed.load(std::memory_order_relaxed) || tLoading != 0)
		return false;
	unsigned long number = sCount.fetch_add(1, std::memory_order_relaxed) + 1;
	return number == sFailing;
}

void*
Aligned(size_t alignment, size_t size)
{
	if (Fails()) {
		errno = ENOMEM;
		return NULL;
	}
	return __libc_memalign(alignment, size);
}

// operator new's loop: the new handler, if any, may make room.
void*
NewOrNull(size_t size, size_t alignment)
{
	if (size == 0)
		size = 1;
	for (;;) {
		void* memory = alignment != 0 ? Aligned(alignment, size) : malloc(size);
		if (memory != NULL)
			return memory;
		std::new_handler handler = std::get_new_handler();
		if (handler == NULL)
			return NULL;
		handler();
	}
}

void*
New(size_t size, size_t alignment)
{
	void* memory = NewOrNull(size, alignment);
	if (memory == NULL)
		throw std::bad_alloc();
	return memory;
}

void*
NewNoThrow(size_t size, size_t alignment) noexcept
{
	try {
		return NewOrNull(size, alignment);
	} catch (...) {
		return NULL;
	}
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void*
malloc(size_t size)
{
	if (Fails()) {
		errno = ENOMEM;
		return NULL;
	}
	return __libc_malloc(size);
}

__attribute__((visibility("default"))) void*
calloc(size_t count, size_t size)
{
	if (Fails()) {
		errno = ENOMEM;
		return NULL;
	}
	return __libc_calloc(count, size);
}

// realloc to 0 bytes frees, and is no allocation.
__attribute__((visibility("default"))) void*
realloc(void* memory, size_t size)
{
	if ((memory == NULL || size != 0) && Fails()) {
		errno = ENOMEM;
		return NULL;
	}
	return __libc_realloc(memory, size);
}

__attribute__((visibility("default"))) void*
reallocarray(void* memory, size_t count, size_t size)
{
	size_t total;
	if (__builtin_mul_overflow(count, size, &total)) {
		errno = ENOMEM;
		return NULL;
	}
	return realloc(memory, total);
}

__attribute__((visibility("default"))) int
posix_memalign(void** _memory, size_t alignment, size_t size)
{
	if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
		return EINVAL;
	void* memory = Aligned(alignment, size);
	if (memory == NULL)
		return ENOMEM;
	*_memory = memory;
	return 0;
}

__attribute__((visibility("default"))) void*
aligned_alloc(size_t alignment, size_t size)
{
	return Aligned(alignment, size);
}

__attribute__((visibility("default"))) void*
memalign(size_t alignment, size_t size)
{
	return Aligned(alignment, size);
}

__attribute__((visibility("default"))) void*
valloc(size_t size)
{
	return Aligned(sysconf(_SC_PAGESIZE), size);
}

__attribute__((visibility("default"))) void*
pvalloc(size_t size)
{
	size_t page = sysconf(_SC_PAGESIZE);
	return Aligned(page, (size + page - 1) & ~(page - 1));
}

// The C library's dlopen, with allocations left alone while it runs. It is
// called from here, so the loader takes this library for the caller: the
// translators open their libraries by soname from the system's folders,
// which no caller's run path changes.
__attribute__((visibility("default"))) void*
dlopen(const char* file, int mode)
{
	typedef void* (*Open)(const char*, int);
	static Open next = NULL;
	if (next == NULL) {
		void* symbol = dlsym(RTLD_NEXT, "dlopen");
		if (symbol == NULL)
			abort();
		memcpy(&next, &symbol, sizeof(next));
	}
	tLoading++;
	void* handle = next(file, mode);
	tLoading--;
	return handle;
}

} // extern "C"

void* operator new(size_t size) { return New(size, 0); }
void* operator new[](size_t size) { return New(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{ return NewNoThrow(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{ return NewNoThrow(size, 0); }
void* operator new(size_t size, std::align_val_t alignment)
{ return New(size, (size_t)alignment); }
void* operator new[](size_t size, std::align_val_t alignment)
{ return New(size, (size_t)alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{ return NewNoThrow(size, (size_t)alignment); }
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{ return NewNoThrow(size, (size_t)alignment); }

// The deletes that go with them: all memory here is the C library's.
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{ free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{ free(memory); }

// The stand-in's call of the add-on's process_refs.
struct entry_ref;
class BMessage;
namespace BPrivate {
__attribute__((visibility("default"))) void CallProcessRefs(void* processRefs,
	const entry_ref& folder, const BMessage* refs);
}

void
BPrivate::CallProcessRefs(void* processRefs, const entry_ref& folder,
	const BMessage* refs)
{
	typedef void (*Call)(void*, const entry_ref&, const BMessage*);
	void* next = dlsym(RTLD_NEXT, "_ZN8BPrivate15CallProcessRefsEPvRK9entry_refPK8BMessage");
	if (next == NULL)
		abort();
	Call call;
	memcpy(&call, &next, sizeof(call));

	const char* failing = getenv("MOSSVANE_FAIL_ALLOCATION");
	sFailing = failing != NULL ? strtoul(failing, NULL, 10) : 0;
	const char* countFile = getenv("MOSSVANE_ALLOCATION_COUNT");
	sCount.store(0);
	sArmed.store(true);
	call(processRefs, folder, refs);
	sArmed.store(false);

	if (countFile != NULL) {
		char text[32];
		int length = snprintf(text, sizeof(text), "%lu\n", sCount.load());
		int fd = open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (fd >= 0) {
			ssize_t ignored = write(fd, text, length);
			(void)ignored;
			close(fd);
		}
	}
}
