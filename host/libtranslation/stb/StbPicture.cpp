// stb_image gives R, G, B, A bytes in a buffer of its own.
#include "StbPicture.h"

#include <limits.h>

#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include "KitsPrivate.h"

namespace BPrivate {

uint64
StbWorkingBytes(uint64 width, uint64 height)
{
	// A side beyond the limit is refused before this counts.
	return width <= kMaxPictureSide && height <= kMaxPictureSide
		? width * height * 4 : 0;
}

status_t
DecodeWithStb(const uint8* data, size_t size, BBitmap* picture)
{
	if (size > INT_MAX) {
		NoteLimitHit(B_FILE_SIZE_LIMIT, size, INT_MAX);
		return B_NOT_ALLOWED;
	}
	int width, height, channels;
	stbi_uc* pixels = stbi_load_from_memory(data, (int)size, &width, &height,
		&channels, 4);
	if (pixels == NULL)
		return B_BAD_DATA;
	status_t status = B_BAD_DATA;
	if (width == picture->Bounds().IntegerWidth() + 1
		&& height == picture->Bounds().IntegerHeight() + 1) {
		CopyRGBAPixels(picture, pixels, (size_t)width * 4);
		status = B_OK;
	}
	stbi_image_free(pixels);
	return status;
}

} // namespace BPrivate
