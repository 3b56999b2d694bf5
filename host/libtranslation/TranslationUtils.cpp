// BTranslationUtils: reading a picture file. Only its first bytes are read
// until a translator claims it, so a file that is no picture (a video, an
// archive) costs a few KiB, not its size.
#include "Kits.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KitsPrivate.h"
#include "PictureFile.h"
#include "RegularFile.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// Per thread, as errno is: each caller sees the reason of its own last
// load.
thread_local status_t sLastStatus = B_NO_INIT;
// The identity of the file the calling thread's last load opened, for the
// record of loads; -1 when it opened none.
thread_local int32 sLastDevice = -1;
thread_local int64 sLastInode = -1;

status_t
StatusForErrno(int error)
{
	switch (error) {
		case ENOENT:
		case ENOTDIR:
			return B_ENTRY_NOT_FOUND;
		case EACCES:
		case EPERM:
			return B_PERMISSION_DENIED;
		case ENOMEM:
			return B_NO_MEMORY;
		case ENXIO:
		case ENODEV:
			return B_BAD_TYPE;
		default:
			return B_IO_ERROR;
	}
}

// Reads the rest of a claimed file after its first headSize bytes, up to
// the size it had when it was opened; a file that shrinks meanwhile is
// read as far as it goes.
status_t
ReadClaimedFile(int fd, const uint8* head, size_t headSize, uint64 fileSize,
	uint8** _data, size_t* _size)
{
	if (fileSize > kMaxFileSize)
		return B_NOT_ALLOWED;
	size_t capacity = (size_t)fileSize;
	if (capacity < headSize)
		capacity = headSize;
	uint8* data = static_cast<uint8*>(malloc(capacity));
	if (data == NULL)
		return B_NO_MEMORY;
	memcpy(data, head, headSize);
	ssize_t rest = ReadFully(fd, data + headSize, capacity - headSize);
	if (rest < 0) {
		free(data);
		return B_IO_ERROR;
	}
	*_data = data;
	*_size = headSize + (size_t)rest;
	return B_OK;
}

} // namespace

status_t
ReadPictureFile(const char* path, BBitmap** _picture, BTranslatorRoster*)
{
	if (_picture == NULL)
		return B_BAD_VALUE;
	*_picture = NULL;
	if (path == NULL || path[0] == '\0')
		return B_BAD_VALUE;

	// Opened without blocking, and checked on the descriptor, so that a
	// FIFO or a device is never read and a path changed meanwhile cannot
	// slip one in.
	struct stat info;
	sLastDevice = -1;
	sLastInode = -1;
	int fd = OpenRegularFile(path, &info);
	if (fd >= 0 || fd == kNotRegularFile) {
		sLastDevice = PlatformDevice((uint64)info.st_dev);
		sLastInode = (int64)info.st_ino;
	}
	if (fd == kNotRegularFile)
		return B_BAD_TYPE;
	if (fd < 0)
		return StatusForErrno(errno);

	uint8 head[kIdentifyBytes];
	ssize_t headSize = ReadFully(fd, head, sizeof(head));
	if (headSize < 0) {
		close(fd);
		return B_IO_ERROR;
	}
	const translator_info* translator = FindTranslator(head,
		(size_t)headSize);
	if (translator == NULL) {
		close(fd);
		return kNoTranslator;
	}

	uint8* data;
	size_t size;
	status_t status = ReadClaimedFile(fd, head, (size_t)headSize,
		(uint64)info.st_size, &data, &size);
	close(fd);
	if (status != B_OK)
		return status;
	status = DecodeClaimed(translator, data, size, _picture);
	free(data);
	return status;
}

status_t
LastBitmapFileStatus()
{
	return sLastStatus;
}

const char*
PictureStatusText(status_t status)
{
	switch (status) {
		case B_OK:
			return "read";
		case B_BAD_DATA:
			return "damaged or truncated";
		case B_NOT_ALLOWED:
			return "over a size or work limit";
		case B_NO_MEMORY:
			return "out of memory";
		case B_UNSUPPORTED:
			return "a variant of the format that is not read";
		case kNoTranslator:
			return "no reader for the format";
		case B_BAD_TYPE:
			return "not a regular file";
		case B_ENTRY_NOT_FOUND:
			return "not found";
		case B_PERMISSION_DENIED:
			return "permission denied";
		case B_BAD_VALUE:
			return "no path";
		default:
			return "could not be read";
	}
}

} // namespace BPrivate

BBitmap*
BTranslationUtils::GetBitmapFile(const char* path, BTranslatorRoster* roster)
{
	BBitmap* picture = NULL;
	BPrivate::sLastStatus = BPrivate::ReadPictureFile(path, &picture, roster);
	BPrivate::RecordPictureLoad(BPrivate::sLastDevice, BPrivate::sLastInode,
		BPrivate::sLastStatus);
	return picture;
}
