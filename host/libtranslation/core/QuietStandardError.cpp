// Standard error set aside around a decode: see QuietStandardError.h.
#include "QuietStandardError.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define MOSSVANE_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOSSVANE_SANITIZER_REPORTS 1
#endif
#endif
#ifdef MOSSVANE_SANITIZER_REPORTS
#include <sanitizer/common_interface_defs.h>
#endif

namespace BPrivate {

namespace {

std::mutex sLock;

// A new file no one else can open, or -1.
int
OpenUnlinkedFile()
{
	const char* folder = getenv("TMPDIR");
	if (folder == NULL || folder[0] == '\0')
		folder = "/tmp";
	int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0)
		return fd;
	// File systems without O_TMPFILE: made, then unlinked at once.
	char path[4096];
	if (snprintf(path, sizeof(path), "%s/mossvane-XXXXXX", folder)
			>= (int)sizeof(path))
		return -1;
	fd = mkostemp(path, O_CLOEXEC);
	if (fd >= 0)
		unlink(path);
	return fd;
}

} // namespace

QuietStandardError::QuietStandardError()
	:
	fSaved(-1)
{
	sLock.lock();
	int file = OpenUnlinkedFile();
	if (file < 0)
		return;
	// What the process wrote before stays its own.
	fflush(stderr);
	fSaved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
	if (fSaved >= 0 && dup2(file, STDERR_FILENO) < 0) {
		close(fSaved);
		fSaved = -1;
	}
	close(file);
#ifdef MOSSVANE_SANITIZER_REPORTS
	// A fault found meanwhile is still reported where it can be seen.
	if (fSaved >= 0)
		__sanitizer_set_report_fd(reinterpret_cast<void*>((intptr_t)fSaved));
#endif
}

QuietStandardError::~QuietStandardError()
{
	if (fSaved >= 0) {
		fflush(stderr);
		dup2(fSaved, STDERR_FILENO);
		close(fSaved);
#ifdef MOSSVANE_SANITIZER_REPORTS
		__sanitizer_set_report_fd(
			reinterpret_cast<void*>((intptr_t)STDERR_FILENO));
#endif
	}
	sLock.unlock();
}

} // namespace BPrivate
