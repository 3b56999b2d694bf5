// WebP through libwebp: lossy, lossless and alpha; an animation gives its
// first frame on its canvas.
#include <string.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "Translators.h"

namespace BPrivate {

namespace {

// The first frame on its canvas, decoded straight into the picture: on a
// canvas that starts transparent, the first frame composed is the frame
// itself at its offset, whatever its blending, so no canvas of the
// animation's own is needed beside the picture.
status_t
DecodeFirstFrame(const uint8* data, size_t size, BBitmap** _picture)
{
	WebPData input = {data, size};
	WebPDemuxer* demuxer = WebPDemux(&input);
	if (demuxer == NULL)
		return B_BAD_DATA;
	uint32 width = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH);
	uint32 height = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT);
	WebPIterator frame;
	status_t status = B_BAD_DATA;
	if (WebPDemuxGetFrame(demuxer, 1, &frame)) {
		status = CheckLoadMemory(size, width, height, 0);
		if (status == B_OK && (frame.x_offset < 0 || frame.y_offset < 0
				|| frame.width <= 0 || frame.height <= 0
				|| (uint64)frame.x_offset + frame.width > width
				|| (uint64)frame.y_offset + frame.height > height)) {
			status = B_BAD_DATA;
		}
		BBitmap* picture = NULL;
		if (status == B_OK)
			status = NewPicture(width, height, &picture);
		if (status == B_OK) {
			int32 bytesPerRow = picture->BytesPerRow();
			uint8* origin = static_cast<uint8*>(picture->Bits())
				+ (size_t)frame.y_offset * bytesPerRow
				+ (size_t)frame.x_offset * 4;
			size_t room = (size_t)(frame.height - 1) * bytesPerRow
				+ (size_t)frame.width * 4;
			if (WebPDecodeBGRAInto(frame.fragment.bytes, frame.fragment.size,
					origin, room, bytesPerRow) == NULL) {
				delete picture;
				status = B_BAD_DATA;
			} else
				*_picture = picture;
		}
		WebPDemuxReleaseIterator(&frame);
	}
	WebPDemuxDelete(demuxer);
	return status;
}

// The ICCP chunk's profile, which points into the file's bytes.
void
ReadProfile(const uint8* data, size_t size, color_description* colour)
{
	WebPData input = {data, size};
	WebPDemuxer* demuxer = WebPDemux(&input);
	if (demuxer == NULL)
		return;
	WebPChunkIterator chunk;
	if ((WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0
		&& WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
		colour->SetProfile(chunk.chunk.bytes, chunk.chunk.size);
		WebPDemuxReleaseChunkIterator(&chunk);
	}
	WebPDemuxDelete(demuxer);
}

} // namespace

bool
IdentifyWebP(const uint8* data, size_t size)
{
	return size >= 12 && memcmp(data, "RIFF", 4) == 0
		&& memcmp(data + 8, "WEBP", 4) == 0;
}

status_t
DecodeWebP(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	WebPBitstreamFeatures features;
	if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
		return B_BAD_DATA;
	status_t status = CheckPictureSize((uint64)features.width,
		(uint64)features.height);
	if (status != B_OK)
		return status;
	if (features.has_animation) {
		status = DecodeFirstFrame(data, size, _picture);
		if (status == B_OK)
			ReadProfile(data, size, _colour);
		return status;
	}

	// libwebp decodes into the picture; its own working memory is a few
	// rows, and the alpha plane of a lossy file.
	status = CheckLoadMemory(size, features.width, features.height,
		(uint64)features.width * features.height);
	if (status != B_OK)
		return status;
	BBitmap* picture;
	status = NewPicture(features.width, features.height, &picture);
	if (status != B_OK)
		return status;
	if (WebPDecodeBGRAInto(data, size, static_cast<uint8*>(picture->Bits()),
			picture->BitsLength(), picture->BytesPerRow()) == NULL) {
		delete picture;
		return B_BAD_DATA;
	}
	ReadProfile(data, size, _colour);
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
