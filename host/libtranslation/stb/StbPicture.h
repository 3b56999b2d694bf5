// Reading a picture with stb_image, for the readers built on it.
#ifndef MOSSVANE_STB_PICTURE_H
#define MOSSVANE_STB_PICTURE_H

#include "PictureReader.h"

namespace BPrivate {

// The memory stb decodes into beside the picture, a buffer as large as it.
uint64 StbWorkingBytes(uint64 width, uint64 height);

// Has stb decode the file's bytes and copies its pixels into the picture
// the roster made, of the size the format's header gave (stb must find
// the same). B_OK, B_BAD_DATA, B_NOT_ALLOWED, B_NO_MEMORY.
status_t DecodeWithStb(const uint8* data, size_t size, BBitmap* picture);

} // namespace BPrivate

#endif // MOSSVANE_STB_PICTURE_H
