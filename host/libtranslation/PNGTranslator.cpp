// PNG through libpng's simplified reader, which expands palettes, gray,
// tRNS and interlacing and converts 16-bit samples, all to 8-bit sRGB with
// straight alpha, and keeps its messages to itself.
#include <png.h>
#include <string.h>

#include "Translators.h"

namespace BPrivate {

bool
IdentifyPNG(const uint8* data, size_t size)
{
	static constexpr uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n',
		0x1A, '\n'};
	return size >= sizeof(kSignature)
		&& memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

status_t
DecodePNG(const uint8* data, size_t size, BBitmap** _picture)
{
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&image, data, size))
		return B_BAD_DATA;

	status_t status = CheckPictureSize(image.width, image.height);
	BBitmap* picture = NULL;
	if (status == B_OK)
		status = NewPicture(image.width, image.height, &picture);
	if (status != B_OK) {
		png_image_free(&image);
		return status;
	}

	// 16-bit files without colour information are sRGB in practice, not
	// the linear data the reader would otherwise assume.
	image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
	image.format = PNG_FORMAT_BGRA;
	if (!png_image_finish_read(&image, NULL, picture->Bits(),
			picture->BytesPerRow(), NULL)) {
		png_image_free(&image);
		delete picture;
		return B_BAD_DATA;
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
