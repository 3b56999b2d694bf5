// Opening a regular file for reading without blocking on anything that is
// not one (a FIFO, a socket, a device), and reading it to the end.
#ifndef MOSSVANE_REGULAR_FILE_H
#define MOSSVANE_REGULAR_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BPrivate {

// OpenRegularFile's result for a path that names something other than a
// regular file.
constexpr int kNotRegularFile = -2;

// Opens path read-only, without blocking and without becoming the
// controlling terminal, and checks on the descriptor that it is a regular
// file; info gets its status. The descriptor, -1 with errno set when the
// open or the status fails, or kNotRegularFile (nothing is left open).
inline int
OpenRegularFile(const char* path, struct stat* info)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	if (fstat(fd, info) != 0) {
		int error = errno;
		close(fd);
		errno = error;
		return -1;
	}
	if (!S_ISREG(info->st_mode)) {
		close(fd);
		return kNotRegularFile;
	}
	return fd;
}

// Reads up to size bytes, going on after interruptions and short reads
// until size bytes or the end of the file. The count read, or -1 with
// errno set.
inline ssize_t
ReadFully(int fd, void* buffer, size_t size)
{
	size_t done = 0;
	while (done < size) {
		ssize_t bytes = read(fd, static_cast<uint8_t*>(buffer) + done,
			size - done);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0)
			return -1;
		if (bytes == 0)
			break;
		done += (size_t)bytes;
	}
	return (ssize_t)done;
}

} // namespace BPrivate

#endif // MOSSVANE_REGULAR_FILE_H
