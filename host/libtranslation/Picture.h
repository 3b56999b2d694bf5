// What every translator shares: the limits on what it may allocate, making
// the B_RGBA32 picture it hands over, and turning a picture upright.
#ifndef MOSSVANE_PICTURE_H
#define MOSSVANE_PICTURE_H

#include "Kits.h"

namespace BPrivate {

// Largest picture read, in pixels (256 MiB as B_RGBA32): the i386 address
// space is 4 GiB, and a decoder needs room beside the picture.
constexpr uint64 kMaxPicturePixels = (uint64)1 << 26;
// Longest side: bitmap bounds are floats, exact only up to 2^24.
constexpr uint32 kMaxPictureSide = (uint32)1 << 24;
// Largest file read into memory.
constexpr uint64 kMaxFileSize = (uint64)256 * 1024 * 1024;

// The translator interface, one pair of functions per format: Identify
// looks only at the content; Decode returns B_OK and a new B_RGBA32
// picture whose first pixel is at (0, 0), or B_BAD_DATA (corrupt or
// truncated), B_NOT_ALLOWED (over the size limits), B_UNSUPPORTED (a
// variant of the format that is not read), B_NO_MEMORY.
typedef bool (*identify_function)(const uint8* data, size_t size);
typedef status_t (*decode_function)(const uint8* data, size_t size,
	BBitmap** _picture);

struct translator_info {
	const char* name;
	identify_function identify;
	decode_function decode;
};

// B_OK, B_BAD_DATA (an empty side), B_NOT_ALLOWED (beyond the limits).
// Asked before anything of the picture's size is allocated.
status_t CheckPictureSize(uint64 width, uint64 height);

// A new, fully transparent B_RGBA32 picture. B_OK, B_BAD_DATA,
// B_NOT_ALLOWED, B_NO_MEMORY.
status_t NewPicture(uint32 width, uint32 height, BBitmap** _picture);

// Applies an EXIF/TIFF orientation (1 to 8; anything else is left as it
// is): 2 to 4 mirror in place, 5 to 8 replace the picture by a transposed
// one. B_OK, B_NO_MEMORY (the picture is then left as it was).
status_t OrientPicture(BBitmap** picture, int32 orientation);

// The orientation in an APP1 "Exif" block, 1 when it has none.
int32 ExifOrientation(const uint8* data, size_t size);

// Straight alpha from premultiplied B, G, R, A pixels, in place.
void UnpremultiplyPicture(BBitmap* picture);

} // namespace BPrivate

#endif // MOSSVANE_PICTURE_H
