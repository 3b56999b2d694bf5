// WebP through libwebp: lossy, lossless and alpha; an animation gives its
// first frame on its canvas.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <atomic>

#include "HugePages.h"
#include "LosslessWebP.h"
#include "TransferFunctions.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// What libwebp allocates of its own to decode a still picture, or a
// frame, of these features into a picture of ours. A lossless picture is
// decoded whole as 32-bit pixels, with two bands of 16 rows of them
// beside; the alpha of a lossy one takes a plane, and as much again as a
// lossless picture of its size when the plane is coded losslessly (which
// the file's headers do not tell). Lossy colour takes a few rows of
// macroblocks, counted as a plane too.
uint64
DecoderMemory(const WebPBitstreamFeatures& features)
{
	uint64 width = (uint64)features.width;
	uint64 pixels = width * (uint64)features.height;
	uint64 lossless = (pixels + 2 * 16 * width) * 4;
	if (features.format == 2)
		return lossless;
	return features.has_alpha ? pixels + lossless : pixels;
}

// B_OK when the load fits with all libwebp holds to decode the picture, or
// the frame, in data: DecoderMemory, and for each lossless stream (the
// picture's own, or a lossy picture's alpha) its transforms' sub-images,
// its meta prefix image and the prefix code tables of every group that
// names, which libwebp allocates before it reads their codes. fileBytes,
// width and height are the load's. B_BAD_DATA, B_NOT_ALLOWED.
status_t
CheckDecoderMemory(const uint8* data, size_t size,
	const WebPBitstreamFeatures& features, uint64 fileBytes, uint32 width,
	uint32 height)
{
	uint64 decoder = DecoderMemory(features);
	// The pixels first, before the streams are read into memory of their
	// own.
	status_t status = CheckLoadMemory(fileBytes, width, height, decoder);
	uint64 streams = 0;
	if (status == B_OK) {
		status = LosslessDecoderMemory(data, size, (uint32)features.width,
			(uint32)features.height, &streams);
	}
	if (status == B_OK)
		status = CheckLoadMemory(fileBytes, width, height, decoder + streams);
	return status;
}

// B_OK with the still picture, or the frame, in data decoded as BGRA into
// bits; B_NO_MEMORY where libwebp ran out of memory, B_BAD_DATA otherwise.
status_t
DecodeBGRAInto(const uint8* data, size_t size, uint8* bits, size_t room,
	int32 bytesPerRow)
{
	WebPDecoderConfig config;
	if (!WebPInitDecoderConfig(&config))
		return B_NO_MEMORY;
	config.output.colorspace = MODE_BGRA;
	config.output.is_external_memory = 1;
	config.output.u.RGBA.rgba = bits;
	config.output.u.RGBA.stride = bytesPerRow;
	config.output.u.RGBA.size = room;
	VP8StatusCode code = WebPDecode(data, size, &config);
	WebPFreeDecBuffer(&config.output);
	if (code == VP8_STATUS_OUT_OF_MEMORY)
		return B_NO_MEMORY;
	return code == VP8_STATUS_OK ? B_OK : B_BAD_DATA;
}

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
		WebPBitstreamFeatures features;
		if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size,
				&features) == VP8_STATUS_OK) {
			status = CheckDecoderMemory(frame.fragment.bytes,
				frame.fragment.size, features, size, width, height);
		}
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
			status = DecodeBGRAInto(frame.fragment.bytes, frame.fragment.size,
				origin, room, bytesPerRow);
			if (status != B_OK)
				delete picture;
			else
				*_picture = picture;
		}
		WebPDemuxReleaseIterator(&frame);
	}
	WebPDemuxDelete(demuxer);
	return status;
}

// The ICCP chunk's profile, which points into the file's bytes.
void
ReadProfile(const uint8* data, size_t size, color_description* color)
{
	WebPData input = {data, size};
	WebPDemuxer* demuxer = WebPDemux(&input);
	if (demuxer == NULL)
		return;
	WebPChunkIterator chunk;
	if ((WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) != 0
		&& WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) {
		color->SetProfile(chunk.chunk.bytes, chunk.chunk.size);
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
	int32 width;        // of the Y plane
	int32 height;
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

	// The same for a channel in whole levels (within the same range).
	float LinearOfLevel(int32 level) const { return linear[level - kLow]; }

	uint8 Encoded(float value) const { return encoded.Encoded(value); }
};

const yuv_tables&
Tables()
{
	static const yuv_tables tables;
	return tables;
}

// How far a channel may vary over an area (its variance, in levels
// squared) for its mean to be corrected towards the linear-light average
// rather than the average made exactly: the corrected mean is then within
// a level of the exact one, even for an area of one colour and a single
// pixel far from it.
constexpr float kChannelSpread = 1600.0f;
// A spread across black or white, where each pixel is clamped, or across
// the knee between the curve's linear and power segments, moves the mean
// by at most half a standard deviation, or (at the knee) by the
// correction itself: within a level and a half near black (a small step
// in light there), a level near white, under a level at the knee. Wider
// spreads there have their clamped pixels counted (CorrectClamping), or
// at the knee are averaged exactly.
constexpr float kBlackSpread = 9.0f;
constexpr float kWhiteSpread = 4.0f;
constexpr float kKneeSpread = 25.0f;

// The exact reduced pixel of one area of the planes, from its left and
// top column and row (multiples of the step) to its right and bottom
// (excluded): each pixel converted to linear light, averaged. U and V are
// upsampled as libwebp's whole decode does: each pixel's are 9/16 of the
// sample it lies in, 3/16 of each of the nearest samples beside it and
// above or below it, and 1/16 of the one diagonally (the edge samples
// standing in for those past the edges), so that lines of colour as thin
// as a pixel keep their light.
void
AverageExactly(const yuv_planes& planes, int32 left, int32 right, int32 top,
	int32 bottom, uint8* out)
{
	static_assert(kReducedStep == 4, "an area spans 4 x 4 samples of U, V");
	const yuv_tables& table = Tables();
	// The samples around the area's 2 x 2, and from them the upsampled
	// ones in two steps: for each row of pixels, 3/4 of the nearer row of
	// samples and 1/4 of the other; then the same across.
	int32 lastColumn = (planes.width - 1) / 2;
	int32 lastRow = (planes.height - 1) / 2;
	size_t rows[4];
	int32 columns[4];
	for (int i = 0; i < 4; i++) {
		int32 row = top / 2 - 1 + i;
		int32 column = left / 2 - 1 + i;
		rows[i] = (size_t)(row < 0 ? 0 : row > lastRow ? lastRow : row)
			* planes.uvStride;
		columns[i] = column < 0 ? 0 : column > lastColumn ? lastColumn
			: column;
	}
	// Pixel i lies in sample 1 + i / 2, its other neighbour before it for
	// an even i, after it for an odd one.
	static const int kNear[4] = {1, 1, 2, 2};
	static const int kFar[4] = {0, 2, 1, 3};
	int32 blueU[4][4], greenUV[4][4], redV[4][4];
	for (int y = 0; y < 4; y++) {
		int32 u[4], v[4];
		for (int i = 0; i < 4; i++) {
			u[i] = 3 * planes.u[rows[kNear[y]] + columns[i]]
				+ planes.u[rows[kFar[y]] + columns[i]];
			v[i] = 3 * planes.v[rows[kNear[y]] + columns[i]]
				+ planes.v[rows[kFar[y]] + columns[i]];
		}
		for (int x = 0; x < 4; x++) {
			int32 cb = (3 * u[kNear[x]] + u[kFar[x]] + 8) >> 4;
			int32 cr = (3 * v[kNear[x]] + v[kFar[x]] + 8) >> 4;
			blueU[y][x] = table.blueU[cb];
			greenUV[y][x] = table.greenU[cb] + table.greenV[cr];
			redV[y][x] = table.redV[cr];
		}
	}
	float blue = 0.0f, green = 0.0f, red = 0.0f;
	for (int32 y = top; y < bottom; y++) {
		const uint8* luma = planes.y + (size_t)y * planes.yStride;
		for (int32 x = left; x < right; x++) {
			int32 l = table.y[luma[x]];
			blue += table.Linear(l + blueU[y - top][x - left]);
			green += table.Linear(l + greenUV[y - top][x - left]);
			red += table.Linear(l + redV[y - top][x - left]);
		}
	}
	float area = (float)((right - left) * (bottom - top));
	out[0] = table.Encoded(blue / area);
	out[1] = table.Encoded(green / area);
	out[2] = table.Encoded(red / area);
	out[3] = 255;
}

// The upsampled U or V of an area's 4 x 4 pixels, a row of four in each
// of upsampled[], from the 4 x 4 samples around the area's own 2 x 2 (in
// the low 16-bit lanes of samples[]), as AverageExactly makes them.
inline void
UpsampleArea(const __m128i samples[4], __m128 upsampled[4])
{
	static const int kNear[4] = {1, 1, 2, 2};
	static const int kFar[4] = {0, 2, 1, 3};
	const __m128i three = _mm_set1_epi16(3);
	for (int y = 0; y < 4; y++) {
		__m128i rows = _mm_add_epi16(_mm_mullo_epi16(samples[kNear[y]], three),
			samples[kFar[y]]);
		__m128i near = _mm_shufflelo_epi16(rows, _MM_SHUFFLE(2, 2, 1, 1));
		__m128i far = _mm_shufflelo_epi16(rows, _MM_SHUFFLE(3, 1, 2, 0));
		__m128i value = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(
			_mm_mullo_epi16(near, three), far), _mm_set1_epi16(8)), 4);
		upsampled[y] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(value,
			_mm_setzero_si128()));
	}
}

inline __m128i
LoadFour(const uint8* bytes)
{
	int32 word;
	memcpy(&word, bytes, sizeof(word));
	return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}

// The blue, green and red of four pixels in levels, unclamped, from a row
// of their Y and their U and V less 128.
inline void
FourPixels(const uint8* luma, __m128 u, __m128 v, __m128 channels[3])
{
	__m128 light = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(
		_mm_unpacklo_epi16(LoadFour(luma), _mm_setzero_si128())),
		_mm_set1_ps(16.0f)), _mm_set1_ps(1.164f));
	channels[0] = _mm_add_ps(light, _mm_mul_ps(u, _mm_set1_ps(2.018f)));
	channels[1] = _mm_sub_ps(light, _mm_add_ps(
		_mm_mul_ps(u, _mm_set1_ps(0.391f)), _mm_mul_ps(v, _mm_set1_ps(0.813f))));
	channels[2] = _mm_add_ps(light, _mm_mul_ps(v, _mm_set1_ps(1.596f)));
}

// AverageExactly for a whole area of 4 x 4 pixels with samples of U and V
// all around its own (none at the planes' edges), four pixels at a time.
void
AverageAreaExactly(const yuv_planes& planes, int32 left, int32 top,
	uint8* out)
{
	size_t corner = (size_t)(top / 2 - 1) * planes.uvStride + left / 2 - 1;
	__m128i samplesU[4], samplesV[4];
	for (int i = 0; i < 4; i++) {
		samplesU[i] = LoadFour(planes.u + corner + i * planes.uvStride);
		samplesV[i] = LoadFour(planes.v + corner + i * planes.uvStride);
	}
	__m128 u[4], v[4];
	UpsampleArea(samplesU, u);
	UpsampleArea(samplesV, v);
	// Each pixel's channels in whole levels, then in linear light by table.
	const __m128 half = _mm_set1_ps(128.0f);
	int32 levels[3][16];
	for (int y = 0; y < 4; y++) {
		__m128 channels[3];
		FourPixels(planes.y + (size_t)(top + y) * planes.yStride + left,
			_mm_sub_ps(u[y], half), _mm_sub_ps(v[y], half), channels);
		for (int c = 0; c < 3; c++) {
			_mm_storeu_si128(reinterpret_cast<__m128i*>(levels[c] + 4 * y),
				_mm_cvtps_epi32(channels[c]));
		}
	}
	const yuv_tables& table = Tables();
	for (int c = 0; c < 3; c++) {
		float sum = 0.0f;
		for (int i = 0; i < 16; i++)
			sum += table.LinearOfLevel(levels[c][i]);
		out[c] = table.Encoded(sum / 16);
	}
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

// The covariances of two values over four areas, from the sums of their
// products over each area, 1 / the count of the products and the means.
inline __m128
Covariance(__m128i productSums, __m128 scale, __m128 meanA, __m128 meanB)
{
	return _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(productSums), scale),
		_mm_mul_ps(meanA, meanB));
}

// a + b, a term whose weight is zero (with false) left out rather than
// added as a zero: the sum is the same, without the work.
inline __m128
SumOf(__m128 a, bool withA, __m128 b, bool withB)
{
	return withA && withB ? _mm_add_ps(a, b) : withA ? a : b;
}

// Four areas side by side (16 columns, 4 rows from left and top), from the
// means and covariances of their Y, U and V (each 2 x 2 pixels taken with
// the U and V of their sample; upsampled, they would vary a little more).
// Averaging encoded values darkens; over an area whose light varies
// little, the linear-light mean of a channel c with variance s is close to
// encode(linear(c) + linear''(c) s / 2), which is c + s (gamma - 1) / 2 /
// (c + 255 * 0.055) on sRGB's power segment and c on its linear one.
// Writes the four pixels, and their channels unrounded into
// unrounded[channel][area], and returns a mask of those (bit i for the
// area i) this cannot tell well: a channel that varies much, or whose
// spread reaches across the curve's knee (three standard deviations either
// side of its mean); and in bits 4 to 7 those of the others whose spread
// reaches across black or white, where each pixel is clamped (see
// CorrectClamping).
int
AverageFourQuickly(const yuv_planes& planes, int32 left, int32 top,
	uint8* out, float unrounded[3][4])
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i ones = _mm_set1_epi16(1);
	size_t chroma = (size_t)(top / 2) * planes.uvStride + left / 2;
	__m128i lumaLow = zero, lumaHigh = zero;
	__m128i lumaSquares = zero, lumaU = zero, lumaV = zero;
	__m128i sumU = zero, sumV = zero, squaresU = zero, squaresV = zero;
	__m128i productsUV = zero;
	for (int pair = 0; pair < 2; pair++) {
		const uint8* luma = planes.y + (size_t)(top + 2 * pair)
			* planes.yStride + left;
		__m128i pairLow = zero, pairHigh = zero;
		for (int row = 0; row < 2; row++) {
			__m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
				luma + row * planes.yStride));
			__m128i low = _mm_unpacklo_epi8(values, zero);
			__m128i high = _mm_unpackhi_epi8(values, zero);
			pairLow = _mm_add_epi16(pairLow, low);
			pairHigh = _mm_add_epi16(pairHigh, high);
			lumaSquares = _mm_add_epi32(lumaSquares, PairSums(
				_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
		}
		lumaLow = _mm_add_epi16(lumaLow, pairLow);
		lumaHigh = _mm_add_epi16(lumaHigh, pairHigh);
		// The sums of Y over each 2 x 2 pixels, which share a U and a V.
		__m128i groups = _mm_packs_epi32(_mm_madd_epi16(pairLow, ones),
			_mm_madd_epi16(pairHigh, ones));
		__m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(
			reinterpret_cast<const __m128i*>(planes.u + chroma
				+ pair * planes.uvStride)), zero);
		__m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(
			reinterpret_cast<const __m128i*>(planes.v + chroma
				+ pair * planes.uvStride)), zero);
		lumaU = _mm_add_epi32(lumaU, _mm_madd_epi16(groups, u));
		lumaV = _mm_add_epi32(lumaV, _mm_madd_epi16(groups, v));
		sumU = _mm_add_epi32(sumU, _mm_madd_epi16(u, ones));
		sumV = _mm_add_epi32(sumV, _mm_madd_epi16(v, ones));
		squaresU = _mm_add_epi32(squaresU, _mm_madd_epi16(u, u));
		squaresV = _mm_add_epi32(squaresV, _mm_madd_epi16(v, v));
		productsUV = _mm_add_epi32(productsUV, _mm_madd_epi16(u, v));
	}
	__m128i sumY = PairSums(_mm_madd_epi16(lumaLow, ones),
		_mm_madd_epi16(lumaHigh, ones));

	const __m128 sixteenth = _mm_set1_ps(1.0f / 16);
	const __m128 quarter = _mm_set1_ps(0.25f);
	__m128 meanY = _mm_mul_ps(_mm_cvtepi32_ps(sumY), sixteenth);
	__m128 meanU = _mm_mul_ps(_mm_cvtepi32_ps(sumU), quarter);
	__m128 meanV = _mm_mul_ps(_mm_cvtepi32_ps(sumV), quarter);
	__m128 yy = Covariance(lumaSquares, sixteenth, meanY, meanY);
	__m128 yu = Covariance(lumaU, sixteenth, meanY, meanU);
	__m128 yv = Covariance(lumaV, sixteenth, meanY, meanV);
	__m128 uu = Covariance(squaresU, quarter, meanU, meanU);
	__m128 vv = Covariance(squaresV, quarter, meanV, meanV);
	__m128 uv = Covariance(productsUV, quarter, meanU, meanV);

	// BT.601 video range, as the exact tables: each channel is
	// light * (Y - 16) + fromU * (U - 128) + fromV * (V - 128).
	constexpr float kLight = 1.164f;
	static constexpr float kFromU[3] = {2.018f, -0.391f, 0.0f};
	static constexpr float kFromV[3] = {0.0f, -0.813f, 1.596f};
	const __m128 light = _mm_set1_ps(kLight);
	__m128 base = _mm_mul_ps(_mm_sub_ps(meanY, _mm_set1_ps(16.0f)), light);
	__m128 u = _mm_sub_ps(meanU, _mm_set1_ps(128.0f));
	__m128 v = _mm_sub_ps(meanV, _mm_set1_ps(128.0f));
	__m128 lightSpread = _mm_mul_ps(yy, _mm_set1_ps(kLight * kLight));

	const __m128 limit = _mm_set1_ps(kChannelSpread);
	const __m128 blackLimit = _mm_set1_ps(kBlackSpread);
	const __m128 kneeLimit = _mm_set1_ps(kKneeSpread);
	const __m128 whiteLimit = _mm_set1_ps(kWhiteSpread);
	const __m128 white = _mm_set1_ps(255.0f);
	const __m128 knee = _mm_set1_ps(255.0f * 0.04045f);
	const __m128 offset = _mm_set1_ps(255.0f * 0.055f);
	const __m128 curvature = _mm_set1_ps((2.4f - 1.0f) / 2);
	const __m128 nine = _mm_set1_ps(9.0f);
	__m128 unclear = _mm_setzero_ps();
	__m128 clamped = _mm_setzero_ps();
	__m128i encoded[3];
	// Unrolled, so that the terms of a channel's zero weights (V for blue,
	// U for red) are left out (SumOf).
#pragma GCC unroll 3
	for (int c = 0; c < 3; c++) {
		const bool withU = kFromU[c] != 0.0f;
		const bool withV = kFromV[c] != 0.0f;
		__m128 fromU = _mm_set1_ps(kFromU[c]);
		__m128 fromV = _mm_set1_ps(kFromV[c]);
		__m128 value = _mm_add_ps(base, SumOf(_mm_mul_ps(u, fromU), withU,
			_mm_mul_ps(v, fromV), withV));
		// The variance of light * Y + fromU * U + fromV * V.
		__m128 spread = _mm_add_ps(lightSpread,
			SumOf(_mm_mul_ps(_mm_mul_ps(fromU, fromU), uu), withU,
				_mm_mul_ps(_mm_mul_ps(fromV, fromV), vv), withV));
		__m128 crossed = SumOf(
			SumOf(_mm_mul_ps(_mm_mul_ps(light, fromU), yu), withU,
				_mm_mul_ps(_mm_mul_ps(light, fromV), yv), withV), true,
			_mm_mul_ps(_mm_mul_ps(fromU, fromV), uv), withU && withV);
		spread = _mm_add_ps(spread, _mm_add_ps(crossed, crossed));
		__m128 reach = _mm_mul_ps(spread, nine);
		__m128 toKnee = _mm_sub_ps(value, knee);
		__m128 toWhite = _mm_sub_ps(white, value);
		__m128 blackUnclear = _mm_and_ps(_mm_cmpgt_ps(spread, blackLimit),
			_mm_cmplt_ps(_mm_mul_ps(value, value), reach));
		__m128 kneeUnclear = _mm_and_ps(_mm_cmpgt_ps(spread, kneeLimit),
			_mm_cmplt_ps(_mm_mul_ps(toKnee, toKnee), reach));
		__m128 whiteUnclear = _mm_and_ps(_mm_cmpgt_ps(spread, whiteLimit),
			_mm_cmplt_ps(_mm_mul_ps(toWhite, toWhite), reach));
		unclear = _mm_or_ps(unclear, _mm_or_ps(_mm_cmpgt_ps(spread, limit),
			kneeUnclear));
		clamped = _mm_or_ps(clamped, _mm_or_ps(blackUnclear, whiteUnclear));
		// The reciprocal's 12 bits are plenty for a correction of a few
		// levels.
		__m128 correction = _mm_mul_ps(_mm_mul_ps(spread, curvature),
			_mm_rcp_ps(_mm_add_ps(value, offset)));
		correction = _mm_and_ps(correction, _mm_cmpgt_ps(value, knee));
		value = _mm_add_ps(value, correction);
		_mm_storeu_ps(unrounded[c], value);
		encoded[c] = _mm_cvtps_epi32(value);
	}
	__m128i blueGreen = _mm_packs_epi32(encoded[0], encoded[1]);
	__m128i redAlpha = _mm_packs_epi32(encoded[2], _mm_set1_epi32(255));
	__m128i blueRed = _mm_unpacklo_epi16(blueGreen, redAlpha);
	__m128i greenAlpha = _mm_unpackhi_epi16(blueGreen, redAlpha);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(
		_mm_unpacklo_epi16(blueRed, greenAlpha),
		_mm_unpackhi_epi16(blueRed, greenAlpha)));
	return _mm_movemask_ps(unclear)
		| _mm_movemask_ps(_mm_andnot_ps(unclear, clamped)) << 4;
}

// An area of 4 x 4 pixels whose mean the quick average tells but for the
// pixels beyond black or white, which are clamped: each of those raises
// (below black, where the curve is a straight line) or lowers (beyond
// white, to first order) the mean by its distance from the limit over the
// area. Each pixel's channels are taken with the U and V of its sample, as
// the quick average takes them. unrounded holds the quick average's
// channels.
void
CorrectClamping(const yuv_planes& planes, int32 left, int32 top,
	const float unrounded[3], uint8* out)
{
	const __m128 zero = _mm_setzero_ps();
	const __m128 white = _mm_set1_ps(255.0f);
	__m128 below[3] = {zero, zero, zero};
	__m128 above[3] = {zero, zero, zero};
	for (int y = 0; y < 4; y++) {
		size_t chroma = (size_t)((top + y) / 2) * planes.uvStride + left / 2;
		float u0 = planes.u[chroma] - 128.0f;
		float u1 = planes.u[chroma + 1] - 128.0f;
		float v0 = planes.v[chroma] - 128.0f;
		float v1 = planes.v[chroma + 1] - 128.0f;
		__m128 channels[3];
		FourPixels(planes.y + (size_t)(top + y) * planes.yStride + left,
			_mm_set_ps(u1, u1, u0, u0), _mm_set_ps(v1, v1, v0, v0), channels);
		for (int c = 0; c < 3; c++) {
			below[c] = _mm_add_ps(below[c],
				_mm_max_ps(_mm_sub_ps(zero, channels[c]), zero));
			above[c] = _mm_add_ps(above[c],
				_mm_max_ps(_mm_sub_ps(channels[c], white), zero));
		}
	}
	for (int c = 0; c < 3; c++) {
		__m128 change = _mm_sub_ps(below[c], above[c]);
		change = _mm_add_ps(change, _mm_movehl_ps(change, change));
		change = _mm_add_ss(change, _mm_shuffle_ps(change, change, 1));
		float value = unrounded[c] + _mm_cvtss_f32(change) / 16;
		out[c] = value <= 0.0f ? 0 : value >= 255.0f ? 255
			: (uint8)(value + 0.5f);
	}
}

// Reduces the planes to a quarter of each side, in linear light: the
// areas four at a time from their means and spreads where that tells them
// well (with their pixels past black or white counted where those may
// be), the others (and those at the right and bottom edges) exactly.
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
		// Whether the areas of this row have samples of U and V above and
		// below their own.
		bool inside = top >= 2 && top / 2 + 2 <= (height - 1) / 2;
		if (bottom - top == (int32)kReducedStep) {
			for (; (column + 4) * (int32)kReducedStep <= width; column += 4) {
				int32 left = column * kReducedStep;
				float unrounded[3][4];
				int unclear = AverageFourQuickly(planes, left, top,
					out + 4 * column, unrounded);
				for (int i = 0; i < 4 && unclear != 0; i++, unclear >>= 1) {
					if ((unclear & 0x11) == 0)
						continue;
					int32 areaLeft = left + i * (int32)kReducedStep;
					if ((unclear & 1) == 0) {
						float channels[3] = {unrounded[0][i], unrounded[1][i],
							unrounded[2][i]};
						CorrectClamping(planes, areaLeft, top, channels,
							out + 4 * (column + i));
					} else if (inside && areaLeft >= 2
						&& areaLeft / 2 + 2 <= (width - 1) / 2) {
						AverageAreaExactly(planes, areaLeft, top,
							out + 4 * (column + i));
					} else {
						AverageExactly(planes, areaLeft,
							areaLeft + kReducedStep, top, bottom,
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

// The planes' memory: in pages of 2 MiB where the system gives them, since
// taking tens of MiB a small page at a time costs the decode noticeably.
// It comes from the allocator, which a caller converting one picture after
// another may have keep what the last one freed; the reduced picture is
// made first, so that the planes, freed when it is done, leave no hole
// below what lives on.
class plane_memory {
public:
	explicit plane_memory(size_t size)
		:
		fBytes(static_cast<uint8*>(malloc(size)))
	{
		if (fBytes != NULL)
			AdviseHugePages(fBytes, size);
	}

	~plane_memory() { free(fBytes); }

	plane_memory(const plane_memory&) = delete;
	plane_memory& operator=(const plane_memory&) = delete;

	uint8* Bytes() const { return fBytes; }

private:
	uint8* fBytes;
};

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
	BBitmap* picture = NULL;
	status_t status = NewPicture(reducedWidth, reducedHeight, &picture);
	if (status != B_OK)
		return status;
	plane_memory memory(lumaSize + 2 * chromaSize);
	uint8* luma = memory.Bytes();
	if (luma == NULL) {
		delete picture;
		return B_NO_MEMORY;
	}
	yuv_planes planes = {luma, luma + lumaSize, luma + lumaSize + chromaSize,
		width, uvWidth, width, height};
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
			VP8StatusCode code = WebPDecode(data, size, &config);
		if (code != VP8_STATUS_OK)
			status = code == VP8_STATUS_OUT_OF_MEMORY ? B_NO_MEMORY : B_BAD_DATA;
		WebPFreeDecBuffer(&config.output);
	}
	if (status == B_OK) {
		ReducePlanes(planes, width, height, picture);
		*_picture = picture;
	} else
		delete picture;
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
	color_description* _color)
{
	WebPBitstreamFeatures features;
	if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
		return B_BAD_DATA;
	// The picture beside the file, asked of the budget before the
	// demuxer reads an animation's frames.
	status_t status = CheckLoadMemory(size, (uint64)features.width,
		(uint64)features.height, 0);
	if (status != B_OK)
		return status;
	if (features.has_animation) {
		status = DecodeFirstFrame(data, size, _picture);
		if (status == B_OK)
			ReadProfile(data, size, _color);
		return status;
	}

	// libwebp decodes into the picture.
	status = CheckDecoderMemory(data, size, features, size, features.width,
		features.height);
	if (status != B_OK)
		return status;
	BBitmap* picture;
	status = NewPicture(features.width, features.height, &picture);
	if (status != B_OK)
		return status;
	status = DecodeBGRAInto(data, size, static_cast<uint8*>(picture->Bits()),
		picture->BitsLength(), picture->BytesPerRow());
	if (status != B_OK) {
		delete picture;
		return status;
	}
	ReadProfile(data, size, _color);
	*_picture = picture;
	return B_OK;
}

status_t
DecodeWebPReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _color)
{
	WebPBitstreamFeatures features;
	if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
		return B_BAD_DATA;
	uint32 width = (uint32)features.width;
	uint32 height = (uint32)features.height;
	*_reduction = {1, 1, width, height, 0, 0};
	// Pictures with alpha or frames, lossless ones (not coded as Y, U and
	// V) and small ones are decoded whole.
	if (features.has_alpha || features.has_animation || features.format != 1
		|| (width + kReducedStep - 1) / kReducedStep < minimumSide
		|| (height + kReducedStep - 1) / kReducedStep < minimumSide) {
		return DecodeWebP(data, size, _picture, _color);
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
		ReadProfile(data, size, _color);
	}
	return status;
}

} // namespace BPrivate

// libwebp's own allocation calls, which it makes through its exported
// WebPSafeMalloc and WebPSafeFree, are taken here, ahead of it. libwebp
// 1.2.4 (as Debian ships it) builds the table for a lossless stream's
// code lengths on the stack, and when the table's memory cannot be had,
// frees a chain of segments through a pointer it never set. That one
// request (128 entries of 4 bytes) is served from a few slots of a
// reserve here when the system has no memory left for it, so that the
// decode goes on to the next allocation, which fails cleanly. Every other
// request behaves as libwebp's own.
namespace {

const uint64_t kMaxWebPAllocation = SIZE_MAX > (1ULL << 34)
	? (1ULL << 34) : (1ULL << 31) - (1 << 16);
const size_t kReservedSize = 128 * 4;
const int kReservedSlots = 4;

alignas(16) uint8 sReserve[kReservedSlots][kReservedSize];
std::atomic<bool> sReserved[kReservedSlots];

void*
Reserved(uint64_t count, size_t size)
{
	if (count * size != kReservedSize)
		return NULL;
	for (int i = 0; i < kReservedSlots; i++) {
		if (!sReserved[i].exchange(true, std::memory_order_acquire))
			return sReserve[i];
	}
	return NULL;
}

bool
ReleaseReserved(void* memory)
{
	uint8* bytes = static_cast<uint8*>(memory);
	if (bytes < sReserve[0] || bytes >= sReserve[kReservedSlots])
		return false;
	sReserved[(bytes - sReserve[0]) / kReservedSize].store(false,
		std::memory_order_release);
	return true;
}

bool
Allowed(uint64_t count, size_t size)
{
	return count == 0 || (uint64_t)size <= kMaxWebPAllocation / count;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void*
WebPSafeMalloc(uint64_t count, size_t size)
{
	if (!Allowed(count, size))
		return NULL;
	void* memory = malloc((size_t)(count * size));
	return memory != NULL ? memory : Reserved(count, size);
}

__attribute__((visibility("default"))) void*
WebPSafeCalloc(uint64_t count, size_t size)
{
	if (!Allowed(count, size))
		return NULL;
	void* memory = calloc((size_t)count, size);
	if (memory == NULL) {
		memory = Reserved(count, size);
		if (memory != NULL)
			memset(memory, 0, kReservedSize);
	}
	return memory;
}

__attribute__((visibility("default"))) void
WebPSafeFree(void* memory)
{
	if (!ReleaseReserved(memory))
		free(memory);
}

} // extern "C"
