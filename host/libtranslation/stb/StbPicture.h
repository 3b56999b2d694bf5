// Reading a picture with stb_image into a B_RGBA32 picture.
#ifndef MOSSVANE_STB_PICTURE_H
#define MOSSVANE_STB_PICTURE_H

#include "Picture.h"

namespace BPrivate {

// Asks stb for the size first, checks it and the memory stb will need
// beside the picture, then decodes. B_OK, B_BAD_DATA,
// B_NOT_ALLOWED, B_NO_MEMORY.
status_t DecodeWithStb(const uint8* data, size_t size, BBitmap** _picture);

} // namespace BPrivate

#endif // MOSSVANE_STB_PICTURE_H
