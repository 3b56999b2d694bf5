// WebP through libwebp: lossy, lossless and alpha; an animation gives its
// first frame on its canvas.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>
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

// How far an area's light (as the variance of its red, green and blue
// from Y, in levels squared) and its U and V may vary for its mean to be
// corrected towards the linear-light average rather than made exactly.
constexpr float kLightSpread = 100.0f;
constexpr float kColourSpread = 2.0f;

// The exact reduced pixel of one area of the planes: each pixel converted
// to linear light (each pair of pixels sharing its U and V), averaged.
void
AverageExactly(const yuv_planes& planes, int32 left, int32 right, int32 top,
	int32 bottom, uint8* out)
{
	static const yuv_tables table;
	float blue = 0.0f, green = 0.0f, red = 0.0f;
	for (int32 y = top; y < bottom; y++) {
		const uint8* luma = planes.y + (size_t)y * planes.yStride;
		const uint8* u = planes.u + (size_t)(y / 2) * planes.uvStride;
		const uint8* v = planes.v + (size_t)(y / 2) * planes.uvStride;
		for (int32 x = left; x < right; x++) {
			int32 l = table.y[luma[x]];
			int32 cb = u[x / 2];
			int32 cr = v[x / 2];
			blue += table.Linear(l + table.blueU[cb]);
			green += table.Linear(l + table.greenU[cb] + table.greenV[cr]);
			red += table.Linear(l + table.redV[cr]);
		}
	}
	float area = (float)((right - left) * (bottom - top));
	out[0] = table.Encoded(blue / area);
	out[1] = table.Encoded(green / area);
	out[2] = table.Encoded(red / area);
	out[3] = 255;
}

// The sums of adjacent pairs of 32-bit lanes of a and b: a0 + a1, a2 + a3,
// b0 + b1, b2 + b3.
inline __m128i
PairSums(__m128i a, __m128i b)
{
	__m128 first = _mm_castsi128_ps(a);
	__m128 second = _mm_castsi128_ps(b);
	return _mm_add_epi32(
		_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))),
		_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four areas side by side (16 columns, 4 rows from left and top), from the
// means of their Y, U and V and the spread of their Y. Averaging encoded
// values darkens; over an area whose light varies little, the linear-light
// mean of a channel c with variance s is close to
// encode(linear(c) + linear''(c) s / 2), which is c + s (gamma - 1) / 2 /
// (c + 255 * 0.055) on sRGB's power segment. Writes the four pixels and
// returns a mask of those (bit i for the area i) this cannot tell well: a
// large spread of light, colour that varies within the area, or a spread
// that reaches past black or white, where each pixel is clamped.
int
AverageFourQuickly(const yuv_planes& planes, int32 left, int32 top,
	uint8* out)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i ones = _mm_set1_epi16(1);
	__m128i low = zero, high = zero, squaresLow = zero, squaresHigh = zero;
	const uint8* luma = planes.y + (size_t)top * planes.yStride + left;
	for (int row = 0; row < 4; row++) {
		__m128i values = _mm_loadu_si128(
			reinterpret_cast<const __m128i*>(luma + row * planes.yStride));
		__m128i first = _mm_unpacklo_epi8(values, zero);
		__m128i second = _mm_unpackhi_epi8(values, zero);
		low = _mm_add_epi16(low, first);
		high = _mm_add_epi16(high, second);
		squaresLow = _mm_add_epi32(squaresLow, _mm_madd_epi16(first, first));
		squaresHigh = _mm_add_epi32(squaresHigh,
			_mm_madd_epi16(second, second));
	}
	__m128i lumaSums = PairSums(_mm_madd_epi16(low, ones),
		_mm_madd_epi16(high, ones));
	__m128i lumaSquares = PairSums(squaresLow, squaresHigh);

	// Each area has 2 x 2 chroma samples.
	size_t chroma = (size_t)(top / 2) * planes.uvStride + left / 2;
	__m128i sums[2], squares[2];
	const uint8* planesUV[2] = {planes.u + chroma, planes.v + chroma};
	for (int c = 0; c < 2; c++) {
		__m128i first = _mm_unpacklo_epi8(_mm_loadl_epi64(
			reinterpret_cast<const __m128i*>(planesUV[c])), zero);
		__m128i second = _mm_unpacklo_epi8(_mm_loadl_epi64(
			reinterpret_cast<const __m128i*>(planesUV[c] + planes.uvStride)),
			zero);
		sums[c] = _mm_madd_epi16(_mm_add_epi16(first, second), ones);
		squares[c] = _mm_add_epi32(_mm_madd_epi16(first, first),
			_mm_madd_epi16(second, second));
	}

	const __m128 sixteenth = _mm_set1_ps(1.0f / 16);
	const __m128 quarter = _mm_set1_ps(0.25f);
	__m128 meanY = _mm_mul_ps(_mm_cvtepi32_ps(lumaSums), sixteenth);
	__m128 spreadY = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(lumaSquares),
		sixteenth), _mm_mul_ps(meanY, meanY));
	__m128 meanU = _mm_mul_ps(_mm_cvtepi32_ps(sums[0]), quarter);
	__m128 spreadU = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(squares[0]),
		quarter), _mm_mul_ps(meanU, meanU));
	__m128 meanV = _mm_mul_ps(_mm_cvtepi32_ps(sums[1]), quarter);
	__m128 spreadV = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(squares[1]),
		quarter), _mm_mul_ps(meanV, meanV));

	// BT.601 video range, as the exact tables.
	const __m128 half = _mm_set1_ps(128.0f);
	__m128 light = _mm_mul_ps(_mm_sub_ps(meanY, _mm_set1_ps(16.0f)),
		_mm_set1_ps(1.164f));
	__m128 u = _mm_sub_ps(meanU, half);
	__m128 v = _mm_sub_ps(meanV, half);
	__m128 channels[3] = {
		_mm_add_ps(light, _mm_mul_ps(u, _mm_set1_ps(2.018f))),
		_mm_sub_ps(light, _mm_add_ps(_mm_mul_ps(u, _mm_set1_ps(0.391f)),
			_mm_mul_ps(v, _mm_set1_ps(0.813f)))),
		_mm_add_ps(light, _mm_mul_ps(v, _mm_set1_ps(1.596f)))};
	__m128 spread = _mm_mul_ps(spreadY, _mm_set1_ps(1.164f * 1.164f));

	__m128 unclear = _mm_or_ps(_mm_cmpgt_ps(spread, _mm_set1_ps(kLightSpread)),
		_mm_or_ps(_mm_cmpgt_ps(spreadU, _mm_set1_ps(kColourSpread)),
			_mm_cmpgt_ps(spreadV, _mm_set1_ps(kColourSpread))));
	// Three standard deviations of a channel, squared.
	__m128 reach = _mm_mul_ps(spread, _mm_set1_ps(9.0f));
	const __m128 white = _mm_set1_ps(255.0f);
	const __m128 knee = _mm_set1_ps(255.0f * 0.04045f);
	const __m128 offset = _mm_set1_ps(255.0f * 0.055f);
	const __m128 curvature = _mm_set1_ps((2.4f - 1.0f) / 2);
	__m128i encoded[3];
	for (int c = 0; c < 3; c++) {
		__m128 value = channels[c];
		__m128 toWhite = _mm_sub_ps(white, value);
		unclear = _mm_or_ps(unclear, _mm_or_ps(
			_mm_cmplt_ps(_mm_mul_ps(value, value), reach),
			_mm_cmplt_ps(_mm_mul_ps(toWhite, toWhite), reach)));
		__m128 correction = _mm_div_ps(_mm_mul_ps(spread, curvature),
			_mm_add_ps(value, offset));
		correction = _mm_and_ps(correction, _mm_cmpgt_ps(value, knee));
		encoded[c] = _mm_cvtps_epi32(_mm_add_ps(value, correction));
	}
	__m128i blueGreen = _mm_packs_epi32(encoded[0], encoded[1]);
	__m128i redAlpha = _mm_packs_epi32(encoded[2], _mm_set1_epi32(255));
	__m128i blueRed = _mm_unpacklo_epi16(blueGreen, redAlpha);
	__m128i greenAlpha = _mm_unpackhi_epi16(blueGreen, redAlpha);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(
		_mm_unpacklo_epi16(blueRed, greenAlpha),
		_mm_unpackhi_epi16(blueRed, greenAlpha)));
	return _mm_movemask_ps(unclear);
}

// Reduces the planes to a quarter of each side, in linear light: the
// areas four at a time from their means and spreads where that tells them
// well, the others (and those at the right and bottom edges) exactly.
void
ReducePlanes(const yuv_planes& planes, int32 width, int32 height,
	BBitmap* picture)
{
	int32 reducedWidth = (width + kReducedStep - 1) / kReducedStep;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	for (int32 top = 0; top < height; top += kReducedStep) {
		int32 bottom = top + (int32)kReducedStep < height
			? top + (int32)kReducedStep : height;
		uint8* out = bits + (size_t)(top / kReducedStep) * bytesPerRow;
		int32 column = 0;
		if (bottom - top == (int32)kReducedStep) {
			for (; (column + 4) * (int32)kReducedStep <= width; column += 4) {
				int32 left = column * kReducedStep;
				int unclear = AverageFourQuickly(planes, left, top,
					out + 4 * column);
				for (int i = 0; unclear != 0; i++, unclear >>= 1) {
					if ((unclear & 1) != 0) {
						AverageExactly(planes, left + i * kReducedStep,
							left + (i + 1) * kReducedStep, top, bottom,
							out + 4 * (column + i));
					}
				}
			}
		}
		for (; column < reducedWidth; column++) {
			int32 left = column * kReducedStep;
			int32 right = left + (int32)kReducedStep < width
				? left + (int32)kReducedStep : width;
			AverageExactly(planes, left, right, top, bottom, out + 4 * column);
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
	uint8* luma = static_cast<uint8*>(malloc(lumaSize + 2 * chromaSize));
	if (luma == NULL)
		return B_NO_MEMORY;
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
		ReducePlanes(planes, width, height, picture);
		*_picture = picture;
	} else
		delete picture;
	free(luma);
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
