// BTranslationUtils: reading a picture file. Only its first bytes are read
// until a translator claims it, so a file that is no picture (a video, an
// archive) costs a few KiB, not its size.
#include "Kits.h"

#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeferredPixels.h"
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
// the size it had when it was opened (at most kMaxFileSize); a file that
// shrinks meanwhile is read as far as it goes.
status_t
ReadClaimedFile(int fd, const uint8* head, size_t headSize, uint64 fileSize,
	uint8** _data, size_t* _size)
{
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

// A picture decoded reduced keeps the file's bytes, so that its whole
// decode does not depend on the file any more.
class FilePixels : public DeferredPixels {
public:
	FilePixels(BBitmap* reduced, const reduced_axis& x, const reduced_axis& y,
		const translator_info* translator, uint8* data, size_t size)
		:
		DeferredPixels(reduced, x, y),
		fTranslator(translator),
		fData(data),
		fSize(size)
	{
	}

	~FilePixels() override
	{
		free(fData);
	}

	status_t MakeWhole(BBitmap** _whole) override
	{
		return DecodeClaimedBytes(fTranslator, fData, fSize, _whole);
	}

private:
	const translator_info* fTranslator;
	uint8* fData;
	size_t fSize;
};

// One axis of a reduced picture, or false when the reader's reduced
// pixels cannot cover it. The remainder of the stored picture's last
// column or row ends up first where the orientation mirrors that axis.
bool
ReducedAxis(uint32 count, int32 reducedCount, uint32 step, uint32 first,
	bool horizontal, int32 orientation, reduced_axis* _axis)
{
	bool mirrored = horizontal
		? orientation == 2 || orientation == 3 || orientation == 6
			|| orientation == 7
		: orientation == 3 || orientation == 4 || orientation == 7
			|| orientation == 8;
	if (step == 0) {
		if (reducedCount < 1 || (uint32)reducedCount > count)
			return false;
	} else if (first == 0) {
		if ((uint32)reducedCount != (count + step - 1) / step)
			return false;
		first = mirrored ? count - step * (reducedCount - 1) : step;
	} else if (mirrored || reducedCount < 2 || first >= count
		|| first + (uint64)step * (reducedCount - 2) >= count) {
		return false;
	}
	*_axis = {(int32)count, reducedCount, (int32)step, (int32)first};
	return true;
}

// The picture of a reduced decode, whose whole pixels are decoded from
// data when they are asked for, or the whole picture; takes data.
status_t
DeferWholePixels(const translator_info* translator, uint8* data, size_t size,
	BBitmap* picture, const reduction& reduced, BBitmap** _picture)
{
	int32 width = picture->Bounds().IntegerWidth() + 1;
	int32 height = picture->Bounds().IntegerHeight() + 1;
	if (reduced.step == 1) {
		free(data);
		*_picture = picture;
		return B_OK;
	}
	reduced_axis x, y;
	if (!ReducedAxis(reduced.width, width, reduced.step, reduced.firstColumns,
			true, reduced.orientation, &x)
		|| !ReducedAxis(reduced.height, height, reduced.step,
			reduced.firstRows, false, reduced.orientation, &y)) {
		free(data);
		delete picture;
		return B_BAD_DATA;
	}
	FilePixels* pixels = new (std::nothrow) FilePixels(picture, x, y,
		translator, data, size);
	if (pixels == NULL) {
		free(data);
		delete picture;
		return B_NO_MEMORY;
	}
	*_picture = DeferredPixels::NewBitmap(pixels);
	return *_picture != NULL ? B_OK : B_NO_MEMORY;
}

} // namespace

status_t
LoadPictureFile(const char* path, BBitmap** _picture, BTranslatorRoster*)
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
	ForgetLimitHit();
	int fd = OpenRegularFile(path, &info);
	if (fd >= 0 || fd == kNotRegularFile) {
		sLastDevice = PlatformDevice((uint64)info.st_dev);
		sLastInode = (int64)info.st_ino;
	}
	if (fd == kNotRegularFile)
		return B_BAD_TYPE;
	if (fd < 0) {
		// A file that may not be read still has an identity to report the
		// load by.
		int error = errno;
		if (stat(path, &info) == 0) {
			sLastDevice = PlatformDevice((uint64)info.st_dev);
			sLastInode = (int64)info.st_ino;
		}
		return StatusForErrno(error);
	}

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

	if ((uint64)info.st_size > kMaxFileSize) {
		close(fd);
		NoteLimitHit(B_FILE_SIZE_LIMIT, (uint64)info.st_size, kMaxFileSize);
		return B_NOT_ALLOWED;
	}
	if (translator->decodeFile != NULL) {
		status_t status = DecodeClaimedStream(translator, fd,
			(uint64)info.st_size, _picture);
		close(fd);
		return status;
	}

	uint8* data;
	size_t size;
	status_t status = ReadClaimedFile(fd, head, (size_t)headSize,
		(uint64)info.st_size, &data, &size);
	close(fd);
	if (status != B_OK)
		return status;
	// Read from a file, a picture is mostly drawn as an icon: it may be
	// decoded reduced, and whole when its pixels are asked for.
	BBitmap* picture = NULL;
	reduction reduced = {1, 1, 0, 0, 0, 0};
	status = DecodeClaimedBytes(translator, data, size, &picture, &reduced);
	if (status != B_OK) {
		free(data);
		return status;
	}
	return DeferWholePixels(translator, data, size, picture, reduced, _picture);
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
	BPrivate::sLastStatus = BPrivate::LoadPictureFile(path, &picture, roster);
	BPrivate::picture_load load = {BPrivate::sLastDevice,
		BPrivate::sLastInode, BPrivate::sLastStatus,
		{BPrivate::B_NO_PICTURE_LIMIT, 0, 0}};
	if (load.status == B_NOT_ALLOWED)
		BPrivate::GetLastLimitHit(&load.limit);
	BPrivate::RecordPictureLoad(load);
	return picture;
}
