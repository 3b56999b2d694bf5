// BTranslationUtils: reading a picture file whole, then handing its bytes
// to the roster.
#include "Kits.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Picture.h"

namespace {

// Reads the regular file at path into a new buffer. Anything else (a
// FIFO, socket, device or directory) is refused from its status before it
// is opened, and the descriptor is checked again, without blocking, in
// case the path changed in between. B_OK, B_BAD_VALUE (not a regular
// file, empty or over the size limit), B_ENTRY_NOT_FOUND, B_IO_ERROR,
// B_NO_MEMORY.
status_t
ReadRegularFile(const char* path, uint8** _data, size_t* _size)
{
	struct stat before;
	if (stat(path, &before) != 0)
		return B_ENTRY_NOT_FOUND;
	if (!S_ISREG(before.st_mode) || before.st_size <= 0
		|| (uint64)before.st_size > BPrivate::kMaxFileSize) {
		return B_BAD_VALUE;
	}

	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return B_IO_ERROR;
	struct stat after;
	if (fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)
		|| after.st_dev != before.st_dev || after.st_ino != before.st_ino
		|| after.st_size <= 0
		|| (uint64)after.st_size > BPrivate::kMaxFileSize) {
		close(fd);
		return B_BAD_VALUE;
	}

	size_t capacity = (size_t)after.st_size;
	uint8* data = static_cast<uint8*>(malloc(capacity));
	if (data == NULL) {
		close(fd);
		return B_NO_MEMORY;
	}
	// A file that shrinks meanwhile is read as far as it goes; one that
	// grows is read up to the size it had.
	size_t size = 0;
	while (size < capacity) {
		ssize_t bytes = read(fd, data + size, capacity - size);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0) {
			free(data);
			close(fd);
			return B_IO_ERROR;
		}
		if (bytes == 0)
			break;
		size += (size_t)bytes;
	}
	close(fd);
	if (size == 0) {
		free(data);
		return B_BAD_VALUE;
	}
	*_data = data;
	*_size = size;
	return B_OK;
}

} // namespace

BBitmap*
BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* roster)
{
	if (path == NULL || path[0] == '\0')
		return NULL;
	if (roster == NULL)
		roster = BTranslatorRoster::Default();

	uint8* data;
	size_t size;
	if (ReadRegularFile(path, &data, &size) != B_OK)
		return NULL;
	BBitmap* picture = roster->_ReadPicture(data, size);
	free(data);
	return picture;
}
