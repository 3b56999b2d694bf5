// Large blocks of memory asked to be backed by huge pages where the system
// offers them, so that the kernel faults them in 2 MiB at a time rather than
// a page at a time.
#ifndef MOSSVANE_HUGE_PAGES_H
#define MOSSVANE_HUGE_PAGES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

// Advises the huge pages that lie wholly within the block; the rest of it,
// and a block too small to hold one, stays as it is.
inline void
AdviseHugePages(void* block, size_t length)
{
	constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
	uintptr_t start = ((uintptr_t)block + kHugePage - 1) & ~(kHugePage - 1);
	uintptr_t end = ((uintptr_t)block + length) & ~(kHugePage - 1);
	if (end > start)
		madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

#endif // MOSSVANE_HUGE_PAGES_H
