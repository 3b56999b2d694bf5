// The stand-in's own side of the Translation Kit: reading a picture file
// with its reason kept. GetBitmapFile answers only with a picture or NULL,
// as on the platform; the stand-in's programs (the Tracker stand-in, the
// tests, the fuzz targets) learn from here why a file gave none.
#ifndef MOSSVANE_PICTURE_FILE_H
#define MOSSVANE_PICTURE_FILE_H

#include "Kits.h"

namespace BPrivate {

// The Translation Kit's own "no translator" code: no reader claims the
// file.
constexpr status_t kNoTranslator = B_GENERAL_ERROR_BASE + 0x4800;

// How much of a file the translators look at to claim it. A file no
// reader claims is read no further.
constexpr size_t kIdentifyBytes = 4096;

// The reasons a load gives:
//   B_OK               a whole picture
//   B_BAD_DATA         damaged or truncated
//   B_NOT_ALLOWED      over a size, work or memory limit
//   B_NO_MEMORY        out of memory
//   B_UNSUPPORTED      a variant of a known format that is not read
//   kNoTranslator      no reader claims the content
//   B_BAD_TYPE         not a regular file (folder, FIFO, device, socket)
//   B_ENTRY_NOT_FOUND, B_PERMISSION_DENIED, B_IO_ERROR, B_BAD_VALUE (no path)

// Reads the picture in the file at path with the roster's translators
// (NULL: the installed ones). *_picture gets a new B_RGBA32 bitmap, the
// caller's to delete, only with B_OK.
status_t LoadPictureFile(const char* path, BBitmap** _picture,
	BTranslatorRoster* roster = NULL);

// The same for a file's bytes already in memory.
status_t LoadPictureBytes(const uint8* data, size_t size, BBitmap** _picture,
	BTranslatorRoster* roster = NULL);

// The reason of the last GetBitmapFile call made by the calling thread
// (B_NO_INIT before the first), as errno is kept: the add-on asks the
// platform's call, the stand-in asks here afterwards.
status_t LastBitmapFileStatus();

// For a last load that gave B_NOT_ALLOWED, the limit it went over (the
// picture's pixels or side, the load's memory, the file's size, or a
// reader's own bound on its work) with the value asked for and the limit,
// per thread as LastBitmapFileStatus. limit_hit is declared in KitsPrivate.h, beside the
// record of loads that carries it.
struct limit_hit;
void GetLastLimitHit(limit_hit* hit);

// A short text for a reason, such as "damaged or truncated".
const char* PictureStatusText(status_t status);

} // namespace BPrivate

#endif // MOSSVANE_PICTURE_FILE_H
