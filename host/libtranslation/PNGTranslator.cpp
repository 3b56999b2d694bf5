// PNG through libpng's simplified reader, which expands palettes, gray,
// tRNS and interlacing and converts 16-bit samples, all to 8-bit sRGB with
// straight alpha, and keeps its messages to itself.
#include <math.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include "Translators.h"

namespace BPrivate {

namespace {

// libpng takes sRGB for a power of 2.2 both ways; encoding with the same
// curve gives back the file's own values.
uint8
EncodeSRGB(float linear)
{
	if (!(linear > 0.0f))
		return 0;
	if (linear >= 1.0f)
		return 255;
	return (uint8)(powf(linear, 1.0f / 2.2f) * 255.0f + 0.5f);
}

// libpng's reduction of interlaced 16-bit samples with alpha to 8 bits
// scrambles them, so those files are read as 16-bit linear light
// (premultiplied, as the reader gives it) and reduced here.
bool
FinishWide(png_image* image, BBitmap* picture)
{
	image->format = PNG_FORMAT_LINEAR_RGB_ALPHA;
	size_t count = (size_t)image->width * image->height;
	uint16* wide = static_cast<uint16*>(malloc(count * 4 * sizeof(uint16)));
	if (wide == NULL)
		return false;
	if (!png_image_finish_read(image, NULL, wide, 0, NULL)) {
		free(wide);
		return false;
	}
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (size_t i = 0; i < count; i++) {
		const uint16* in = wide + 4 * i;
		uint8* out = bits + 4 * i;
		uint32 alpha = in[3];
		out[3] = (uint8)((alpha * 255 + 32767) / 65535);
		if (out[3] == 0)
			continue;
		out[0] = EncodeSRGB((float)in[2] / alpha);
		out[1] = EncodeSRGB((float)in[1] / alpha);
		out[2] = EncodeSRGB((float)in[0] / alpha);
	}
	free(wide);
	return true;
}

} // namespace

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
	bool wide = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0
		&& PNG_IMAGE_SAMPLE_COMPONENT_SIZE(image.format) == 2;
	bool done;
	if (wide)
		done = FinishWide(&image, picture);
	else {
		image.format = PNG_FORMAT_BGRA;
		done = png_image_finish_read(&image, NULL, picture->Bits(),
			picture->BytesPerRow(), NULL);
	}
	if (!done) {
		png_image_free(&image);
		delete picture;
		return B_BAD_DATA;
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
