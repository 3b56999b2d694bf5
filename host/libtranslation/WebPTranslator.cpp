// WebP through libwebp: lossy, lossless and alpha; an animation gives its
// first frame on its canvas.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "TransferFunctions.h"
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

// A reduced decode: a quarter of each side, averaged from the whole
// picture in linear light. libwebp's own scaling averages encoded values
// (fine detail turns grey), so the picture is decoded whole, but as its
// Y, U and V planes (a byte and a half a pixel where the picture would
// take four), and reduced here.
constexpr uint32 kReducedStep = 4;

struct yuv_planes {
	uint8* y;
	uint8* u;
	uint8* v;
	int32 yStride;
	int32 uvStride;
};

// The conversion from Y, U and V (BT.601 video range, as VP8 codes them)
// to linear light, by tables: each channel's encoded value is the sum of a
// term of Y and terms of U and V in 1/64 levels, and a table of linear
// light indexed by that sum also clamps it to 0..255. Then the way back.
constexpr int kFraction = 6;
constexpr int kLow = -384;      // the lowest sum, in levels
constexpr int kHigh = 640;

struct yuv_tables {
	int32 y[256];
	int32 redV[256];
	int32 greenU[256];
	int32 greenV[256];
	int32 blueU[256];
	float linear[kHigh - kLow];
	SRGB8Table encoded;

	yuv_tables()
	{
		constexpr float kOne = 1 << kFraction;
		for (int i = 0; i < 256; i++) {
			// The offset moves every sum into the linear table's range.
			y[i] = (int32)lrintf(1.164f * (i - 16) * kOne)
				- kLow * (1 << kFraction)
				+ (1 << (kFraction - 1));
			redV[i] = (int32)lrintf(1.596f * (i - 128) * kOne);
			greenU[i] = (int32)lrintf(-0.391f * (i - 128) * kOne);
			greenV[i] = (int32)lrintf(-0.813f * (i - 128) * kOne);
			blueU[i] = (int32)lrintf(2.018f * (i - 128) * kOne);
		}
		for (int i = 0; i < kHigh - kLow; i++) {
			int level = i + kLow;
			level = level < 0 ? 0 : level > 255 ? 255 : level;
			linear[i] = SRGBToLinear(level / 255.0f);
		}
	}

	// Every sum of the terms lies within the table: Y's from -19 to 278
	// levels, U's and V's together within 257 of it.
	float Linear(int32 sum) const
	{
		return linear[sum >> kFraction];
	}

	uint8 Encoded(float value) const { return encoded.Encoded(value); }
};

// Averages the planes' pixels in linear light over each 4 x 4 area into
// the reduced picture.
void
ReducePlanes(const yuv_planes& planes, int32 width, int32 height,
	BBitmap* picture, float* sums)
{
	static const yuv_tables table;
	int32 reducedWidth = (width + kReducedStep - 1) / kReducedStep;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	for (int32 top = 0; top < height; top += kReducedStep) {
		memset(sums, 0, (size_t)reducedWidth * 3 * sizeof(float));
		int32 bottom = top + (int32)kReducedStep < height
			? top + (int32)kReducedStep : height;
		for (int32 y = top; y < bottom; y++) {
			const uint8* luma = planes.y + (size_t)y * planes.yStride;
			const uint8* u = planes.u + (size_t)(y / 2) * planes.uvStride;
			const uint8* v = planes.v + (size_t)(y / 2) * planes.uvStride;
			// A reduced column at a time, its sums in registers; each
			// pair of pixels shares its U and V.
			for (int32 column = 0; column < reducedWidth; column++) {
				int32 left = column * kReducedStep;
				int32 right = left + (int32)kReducedStep < width
					? left + (int32)kReducedStep : width;
				float blue = 0.0f, green = 0.0f, red = 0.0f;
				for (int32 x = left; x < right; x++) {
					int32 l = table.y[luma[x]];
					int32 cb = u[x / 2];
					int32 cr = v[x / 2];
					blue += table.Linear(l + table.blueU[cb]);
					green += table.Linear(l + table.greenU[cb]
						+ table.greenV[cr]);
					red += table.Linear(l + table.redV[cr]);
				}
				float* sum = sums + 3 * column;
				sum[0] += blue;
				sum[1] += green;
				sum[2] += red;
			}
		}
		uint8* out = bits + (size_t)(top / kReducedStep) * bytesPerRow;
		for (int32 column = 0; column < reducedWidth; column++) {
			int32 left = column * kReducedStep;
			int32 right = left + (int32)kReducedStep < width
				? left + (int32)kReducedStep : width;
			float area = (float)((right - left) * (bottom - top));
			const float* sum = sums + 3 * column;
			out[4 * column] = table.Encoded(sum[0] / area);
			out[4 * column + 1] = table.Encoded(sum[1] / area);
			out[4 * column + 2] = table.Encoded(sum[2] / area);
			out[4 * column + 3] = 255;
		}
	}
}

// B_OK and the reduced picture, or the reason.
status_t
DecodeReduced(const uint8* data, size_t size, int32 width, int32 height,
	BBitmap** _picture)
{
	int32 uvWidth = (width + 1) / 2;
	int32 uvHeight = (height + 1) / 2;
	size_t lumaSize = (size_t)width * height;
	size_t chromaSize = (size_t)uvWidth * uvHeight;
	int32 reducedWidth = (width + kReducedStep - 1) / kReducedStep;
	int32 reducedHeight = (height + kReducedStep - 1) / kReducedStep;
	// The sums first, where malloc's alignment holds; the planes after.
	size_t sumsSize = (size_t)reducedWidth * 3 * sizeof(float);
	uint8* memory = static_cast<uint8*>(malloc(sumsSize + lumaSize
		+ 2 * chromaSize));
	if (memory == NULL)
		return B_NO_MEMORY;
	float* sums = reinterpret_cast<float*>(memory);
	uint8* luma = memory + sumsSize;
	yuv_planes planes = {luma, luma + lumaSize, luma + lumaSize + chromaSize,
		width, uvWidth};
	BBitmap* picture = NULL;
	status_t status = NewPicture(reducedWidth, reducedHeight, &picture);
	// The in-loop filter smooths the edges of VP8's blocks, far finer than
	// a quarter of the picture: the reduced pixels are made without it.
	WebPDecoderConfig config;
	if (status == B_OK && !WebPInitDecoderConfig(&config))
		status = B_NO_MEMORY;
	if (status == B_OK) {
		config.options.bypass_filtering = 1;
		config.output.colorspace = MODE_YUV;
		config.output.is_external_memory = 1;
		WebPYUVABuffer& buffer = config.output.u.YUVA;
		buffer.y = planes.y;
		buffer.y_stride = width;
		buffer.y_size = lumaSize;
		buffer.u = planes.u;
		buffer.v = planes.v;
		buffer.u_stride = buffer.v_stride = uvWidth;
		buffer.u_size = buffer.v_size = chromaSize;
		if (WebPDecode(data, size, &config) != VP8_STATUS_OK)
			status = B_BAD_DATA;
		WebPFreeDecBuffer(&config.output);
	}
	if (status == B_OK) {
		ReducePlanes(planes, width, height, picture, sums);
		*_picture = picture;
	} else
		delete picture;
	free(memory);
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

status_t
DecodeWebPReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _colour)
{
	WebPBitstreamFeatures features;
	if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
		return B_BAD_DATA;
	uint32 width = (uint32)features.width;
	uint32 height = (uint32)features.height;
	*_reduction = {1, 1, width, height};
	// Pictures with alpha or frames, lossless ones (not coded as Y, U and
	// V) and small ones are decoded whole.
	if (features.has_alpha || features.has_animation || features.format != 1
		|| (width + kReducedStep - 1) / kReducedStep < minimumSide
		|| (height + kReducedStep - 1) / kReducedStep < minimumSide) {
		return DecodeWebP(data, size, _picture, _colour);
	}
	// Checked for the whole picture, which a caller may still ask for.
	status_t status = CheckLoadMemory(size, width, height,
		(uint64)width * height);
	if (status != B_OK)
		return status;
	status = DecodeReduced(data, size, (int32)width, (int32)height,
		_picture);
	if (status == B_OK) {
		_reduction->step = kReducedStep;
		// The reduced pixels are the picture's own colours, as the whole
		// decode's are: both are converted alike.
		ReadProfile(data, size, _colour);
	}
	return status;
}

} // namespace BPrivate
