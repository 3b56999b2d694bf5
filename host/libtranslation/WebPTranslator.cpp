// WebP through libwebp: lossy, lossless and alpha; an animation gives its
// first frame, composed on its canvas by libwebpdemux.
#include <string.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Translators.h"

namespace BPrivate {

namespace {

status_t
DecodeFirstFrame(const uint8* data, size_t size, BBitmap** _picture)
{
	WebPAnimDecoderOptions options;
	if (!WebPAnimDecoderOptionsInit(&options))
		return B_NO_MEMORY;
	options.color_mode = MODE_BGRA;
	options.use_threads = 0;
	WebPData input = {data, size};
	WebPAnimDecoder* decoder = WebPAnimDecoderNew(&input, &options);
	if (decoder == NULL)
		return B_BAD_DATA;
	WebPAnimInfo info;
	status_t status = B_BAD_DATA;
	BBitmap* picture = NULL;
	uint8* frame;
	int timestamp;
	if (WebPAnimDecoderGetInfo(decoder, &info)) {
		status = NewPicture(info.canvas_width, info.canvas_height, &picture);
		if (status == B_OK
			&& !WebPAnimDecoderGetNext(decoder, &frame, &timestamp)) {
			status = B_BAD_DATA;
		}
	}
	if (status == B_OK) {
		memcpy(picture->Bits(), frame, (size_t)info.canvas_width * 4
			* info.canvas_height);
		*_picture = picture;
	} else
		delete picture;
	WebPAnimDecoderDelete(decoder);
	return status;
}

} // namespace

bool
IdentifyWebP(const uint8* data, size_t size)
{
	return size >= 12 && memcmp(data, "RIFF", 4) == 0
		&& memcmp(data + 8, "WEBP", 4) == 0;
}

status_t
DecodeWebP(const uint8* data, size_t size, BBitmap** _picture)
{
	WebPBitstreamFeatures features;
	if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
		return B_BAD_DATA;
	status_t status = CheckPictureSize((uint64)features.width,
		(uint64)features.height);
	if (status != B_OK)
		return status;
	if (features.has_animation)
		return DecodeFirstFrame(data, size, _picture);

	BBitmap* picture;
	status = NewPicture(features.width, features.height, &picture);
	if (status != B_OK)
		return status;
	if (WebPDecodeBGRAInto(data, size, static_cast<uint8*>(picture->Bits()),
			picture->BitsLength(), picture->BytesPerRow()) == NULL) {
		delete picture;
		return B_BAD_DATA;
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
