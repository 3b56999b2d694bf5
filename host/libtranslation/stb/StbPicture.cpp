// stb_image gives R, G, B, A bytes; the picture wants B, G, R, A.
#include "StbPicture.h"

#include <limits.h>
#include <string.h>

#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace BPrivate {

status_t
DecodeWithStb(const uint8* data, size_t size, BBitmap** _picture)
{
	if (size > INT_MAX)
		return B_NOT_ALLOWED;
	int width, height, channels;
	if (!stbi_info_from_memory(data, (int)size, &width, &height, &channels))
		return B_BAD_DATA;
	// stb's BMP header reader reports a top-down file's height negative.
	// stb decodes into a buffer of its own, as large as the picture, which
	// is then copied: both count against the load's memory.
	uint64 columns = width > 0 ? (uint64)width : 0;
	uint64 rows = height < 0 ? (uint64)-(int64)height : (uint64)height;
	status_t status = CheckLoadMemory(size, columns, rows,
		columns * rows * 4);
	if (status != B_OK)
		return status;
	stbi_uc* pixels = stbi_load_from_memory(data, (int)size, &width, &height,
		&channels, 4);
	if (pixels == NULL)
		return B_BAD_DATA;
	BBitmap* picture;
	status = NewPicture(width, height, &picture);
	if (status != B_OK) {
		stbi_image_free(pixels);
		return status;
	}
	uint8* bits = static_cast<uint8*>(picture->Bits());
	size_t count = (size_t)width * height;
	for (size_t i = 0; i < count; i++) {
		bits[4 * i] = pixels[4 * i + 2];
		bits[4 * i + 1] = pixels[4 * i + 1];
		bits[4 * i + 2] = pixels[4 * i];
		bits[4 * i + 3] = pixels[4 * i + 3];
	}
	stbi_image_free(pixels);
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
