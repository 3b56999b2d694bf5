// DrawingEngine: separable resampling. Each axis gets a table of taps (a
// source index and its weight) per destination pixel; a source row is
// reduced horizontally once, then the reduced rows are weighted into the
// destination row.
#include "DrawingEngine.h"

#include "ColorSpaces.h"

#include <emmintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "PaletteMap.h"
#include "SystemPalette.h"

namespace BPrivate {

namespace {

struct tap {
	int32 index;
	float weight;
};

// The taps of every destination pixel of one axis, from first to last.
class AxisTaps {
public:
	AxisTaps() : fTaps(NULL), fStarts(NULL), fCount(0) {}
	~AxisTaps() { free(fTaps); free(fStarts); }

	status_t Build(int32 sourceCount, double destStart, double destCount,
		int32 first, int32 last);

	int32 Count() const { return fCount; }
	const tap* Begin(int32 i) const { return fTaps + fStarts[i]; }
	const tap* End(int32 i) const { return fTaps + fStarts[i + 1]; }

private:
	AxisTaps(const AxisTaps&);
	AxisTaps& operator=(const AxisTaps&);

	tap* fTaps;
	int32* fStarts;     // fCount + 1 entries
	int32 fCount;
};

// Downscaling: destination pixel i (relative to destStart) covers the
// source interval [i * scale, (i + 1) * scale); each source pixel counts by
// the length it shares with it. Upscaling: the destination pixel's centre
// is mapped into the source and the two nearest source centres are blended.
// Weights of one pixel sum to one.
status_t
AxisTaps::Build(int32 sourceCount, double destStart, double destCount,
	int32 first, int32 last)
{
	fCount = last - first + 1;
	double scale = sourceCount / destCount;
	// Each source pixel meets at most two destination pixels when
	// downscaling; upscaling uses two taps per pixel.
	size_t capacity = (size_t)sourceCount + 2 * (size_t)fCount + 2;
	fTaps = static_cast<tap*>(malloc(capacity * sizeof(tap)));
	fStarts = static_cast<int32*>(malloc((fCount + 1) * sizeof(int32)));
	if (fTaps == NULL || fStarts == NULL)
		return B_NO_MEMORY;

	int32 used = 0;
	for (int32 k = 0; k < fCount; k++) {
		double position = (double)first + k - destStart;
		fStarts[k] = used;
		if (scale >= 1.0) {
			double from = position * scale;
			double to = (position + 1.0) * scale;
			if (from < 0.0)
				from = 0.0;
			if (to > sourceCount)
				to = sourceCount;
			int32 j0 = (int32)floor(from);
			int32 j1 = (int32)ceil(to) - 1;
			if (j0 > sourceCount - 1)
				j0 = sourceCount - 1;
			if (j1 > sourceCount - 1)
				j1 = sourceCount - 1;
			if (j1 < j0)
				j1 = j0;
			double sum = 0.0;
			int32 start = used;
			for (int32 j = j0; j <= j1 && used < (int32)capacity; j++) {
				double weight = fmin(to, j + 1.0) - fmax(from, (double)j);
				if (weight <= 0.0)
					continue;
				fTaps[used].index = j;
				fTaps[used].weight = (float)weight;
				sum += weight;
				used++;
			}
			if (used == start) {
				fTaps[used].index = j0;
				fTaps[used].weight = 1.0f;
				used++;
			} else {
				for (int32 t = start; t < used; t++)
					fTaps[t].weight = (float)(fTaps[t].weight / sum);
			}
		} else {
			double centre = (position + 0.5) * scale - 0.5;
			if (used + 2 > (int32)capacity)
				return B_NO_MEMORY;
			if (centre <= 0.0) {
				fTaps[used++] = {0, 1.0f};
			} else if (centre >= sourceCount - 1) {
				fTaps[used++] = {sourceCount - 1, 1.0f};
			} else {
				int32 j = (int32)floor(centre);
				float fraction = (float)(centre - j);
				fTaps[used++] = {j, 1.0f - fraction};
				if (fraction > 0.0f)
					fTaps[used++] = {j + 1, fraction};
			}
		}
	}
	fStarts[fCount] = used;
	return B_OK;
}

// sRGB 8-bit values in linear light, and 8-bit alpha as a fraction.
struct conversion_tables {
	float linear[256];
	float alpha[256];

	conversion_tables()
	{
		for (int i = 0; i < 256; i++) {
			float value = i / 255.0f;
			linear[i] = value <= 0.04045f ? value / 12.92f
				: powf((value + 0.055f) / 1.055f, 2.4f);
			alpha[i] = value;
		}
	}
};

const conversion_tables&
Tables()
{
	static const conversion_tables tables;
	return tables;
}

uint8
EncodeSRGB(float linear)
{
	if (!(linear > 0.0f))
		return 0;
	if (linear >= 1.0f)
		return 255;
	float value = linear <= 0.0031308f ? linear * 12.92f
		: 1.055f * powf(linear, 1.0f / 2.4f) - 0.055f;
	return (uint8)(value * 255.0f + 0.5f);
}

// Reading one source pixel as premultiplied linear red, green, blue, alpha,
// the four lanes of one vector.
struct rgba32_pixels {
	static constexpr int32 kSize = 4;
	static __m128 Read(const uint8* p, const conversion_tables& t)
	{
		__m128 color = _mm_setr_ps(t.linear[p[2]], t.linear[p[1]],
			t.linear[p[0]], 1.0f);
		uint8 a = p[3];
		if (a == 255)
			return color;
		return _mm_mul_ps(color, _mm_set1_ps(t.alpha[a]));
	}
};

struct rgb32_pixels {
	static constexpr int32 kSize = 4;
	static __m128 Read(const uint8* p, const conversion_tables& t)
	{
		return _mm_setr_ps(t.linear[p[2]], t.linear[p[1]], t.linear[p[0]],
			1.0f);
	}
};

struct gray8_pixels {
	static constexpr int32 kSize = 1;
	static __m128 Read(const uint8* p, const conversion_tables& t)
	{
		float value = t.linear[p[0]];
		return _mm_setr_ps(value, value, value, 1.0f);
	}
};

struct cmap8_pixels {
	static constexpr int32 kSize = 1;
	static __m128 Read(const uint8* p, const conversion_tables& t)
	{
		if (p[0] == kTransparentIndex)
			return _mm_setzero_ps();
		const palette_color& color = kSystemPalette[p[0]];
		return _mm_setr_ps(t.linear[color.red], t.linear[color.green],
			t.linear[color.blue], 1.0f);
	}
};

// Reduces one source row to the destination's columns. When downscaling,
// every tap between a pixel's first and last has the same weight (those
// source pixels lie wholly inside it), so they are summed first and
// weighted once. The sums stay in registers: one vector holds all four
// channels, and each lane adds in the same order as a scalar sum would.
template<typename Pixels>
void
ReduceRow(const uint8* row, const AxisTaps& columns, float* out)
{
	const conversion_tables& tables = Tables();
	int32 count = columns.Count();
	for (int32 x = 0; x < count; x++) {
		const tap* first = columns.Begin(x);
		const tap* last = columns.End(x) - 1;
		__m128 sum = _mm_mul_ps(
			Pixels::Read(row + first->index * Pixels::kSize, tables),
			_mm_set1_ps(first->weight));
		if (last != first) {
			if (last - first > 1) {
				__m128 inner = _mm_setzero_ps();
				const uint8* p = row + (first + 1)->index * Pixels::kSize;
				const uint8* end = row + last->index * Pixels::kSize;
				for (; p < end; p += Pixels::kSize)
					inner = _mm_add_ps(inner, Pixels::Read(p, tables));
				sum = _mm_add_ps(sum,
					_mm_mul_ps(inner, _mm_set1_ps((first + 1)->weight)));
			}
			sum = _mm_add_ps(sum, _mm_mul_ps(
				Pixels::Read(row + last->index * Pixels::kSize, tables),
				_mm_set1_ps(last->weight)));
		}
		_mm_storeu_ps(out + 4 * x, sum);
	}
}

typedef void (*reduce_function)(const uint8*, const AxisTaps&, float*);

// The alpha rules: colours were averaged premultiplied, so dividing by the
// averaged alpha gives the colour of what covers the pixel. For an 8-bit
// target a pixel is either transparent or opaque: under half covered is
// transparent.
void
WritePixel(const float* sum, color_space space, uint8* pixel,
	const PaletteMap* map)
{
	float alpha = sum[3];
	float red = 0.0f, green = 0.0f, blue = 0.0f;
	if (alpha > 0.0f) {
		red = sum[0] / alpha;
		green = sum[1] / alpha;
		blue = sum[2] / alpha;
	}
	switch (space) {
		case B_CMAP8:
			if (!(alpha >= 0.5f)) {
				pixel[0] = B_TRANSPARENT_MAGIC_CMAP8;
				return;
			}
			pixel[0] = map->IndexFor(EncodeSRGB(red), EncodeSRGB(green),
				EncodeSRGB(blue));
			return;
		case B_GRAY8:
			pixel[0] = EncodeSRGB(0.2126f * red + 0.7152f * green
				+ 0.0722f * blue);
			return;
		case B_RGB32:
		case B_RGBA32:
			pixel[0] = EncodeSRGB(blue);
			pixel[1] = EncodeSRGB(green);
			pixel[2] = EncodeSRGB(red);
			pixel[3] = space == B_RGB32 ? 255
				: (uint8)(fminf(fmaxf(alpha, 0.0f), 1.0f) * 255.0f + 0.5f);
			return;
		default:
			return;
	}
}

// The pixel size of a usable bitmap, after checking that its memory holds
// every row its bounds promise; 0 for anything else.
int32
CheckedPixelSize(const BBitmap* bitmap, int32* width, int32* height)
{
	if (bitmap == NULL || bitmap->InitCheck() != B_OK || bitmap->Bits() == NULL)
		return 0;
	int32 size = BytesPerPixel(bitmap->ColorSpace());
	BRect bounds = bitmap->Bounds();
	*width = bounds.IntegerWidth() + 1;
	*height = bounds.IntegerHeight() + 1;
	if (size == 0 || *width <= 0 || *height <= 0
		|| (int64)*width * size > bitmap->BytesPerRow()
		|| (int64)bitmap->BytesPerRow() * *height > bitmap->BitsLength()) {
		return 0;
	}
	return size;
}

double
PixelEdge(double coordinate)
{
	return floor(coordinate + 0.5);
}

// Row buffers of reduced source rows, keyed by source row: consecutive
// destination rows share their boundary rows, and upscaling reuses pairs.
class RowCache {
public:
	RowCache() : fBuffer(NULL), fFloats(0) { fRows[0] = fRows[1] = -1; }
	~RowCache() { free(fBuffer); }

	status_t Init(int32 floats)
	{
		fFloats = floats;
		fBuffer = static_cast<float*>(malloc(2 * (size_t)floats * sizeof(float)));
		return fBuffer != NULL ? B_OK : B_NO_MEMORY;
	}

	const float* Row(int32 row, const uint8* bits, int32 bytesPerRow,
		const AxisTaps& columns, reduce_function reduce)
	{
		for (int i = 0; i < 2; i++) {
			if (fRows[i] == row)
				return fBuffer + i * fFloats;
		}
		// Replace the lower row: rows are asked for in increasing order.
		int slot = fRows[0] < fRows[1] ? 0 : 1;
		fRows[slot] = row;
		float* out = fBuffer + slot * fFloats;
		reduce(bits + (size_t)row * bytesPerRow, columns, out);
		return out;
	}

private:
	RowCache(const RowCache&);
	RowCache& operator=(const RowCache&);

	float* fBuffer;
	int32 fFloats;
	int32 fRows[2];
};

} // namespace

status_t
DrawingEngine::DrawBitmap(const BBitmap* source, BBitmap* target, BRect frame,
	BRect destination)
{
	int32 sourceWidth, sourceHeight, targetWidth, targetHeight;
	if (source == target
		|| CheckedPixelSize(source, &sourceWidth, &sourceHeight) == 0)
		return B_BAD_VALUE;
	int32 targetPixelSize = CheckedPixelSize(target, &targetWidth,
		&targetHeight);
	if (targetPixelSize == 0)
		return B_BAD_VALUE;

	BRect bounds = target->Bounds();
	double values[] = {frame.left, frame.top, frame.right, frame.bottom,
		destination.left, destination.top, destination.right,
		destination.bottom, bounds.left, bounds.top};
	for (double value : values) {
		if (!isfinite(value))
			return B_BAD_VALUE;
	}
	if (!destination.IsValid() || !frame.IsValid())
		return B_OK;

	// Everything in the target's pixel columns and rows, counted from its
	// first pixel; the view's frame and the target's own extent clip.
	double originX = PixelEdge(bounds.left);
	double originY = PixelEdge(bounds.top);
	double frameLeft = PixelEdge(frame.left) - originX;
	double frameTop = PixelEdge(frame.top) - originY;
	double left = PixelEdge(frame.left + (double)destination.left) - originX;
	double top = PixelEdge(frame.top + (double)destination.top) - originY;
	double right = PixelEdge(frame.left + (double)destination.right) - originX;
	double bottom = PixelEdge(frame.top + (double)destination.bottom) - originY;
	double clipLeft = fmax(0.0, frameLeft);
	double clipTop = fmax(0.0, frameTop);
	double clipRight = fmin(targetWidth - 1.0,
		PixelEdge(frame.right) - originX);
	double clipBottom = fmin(targetHeight - 1.0,
		PixelEdge(frame.bottom) - originY);
	double firstX = fmax(left, clipLeft);
	double lastX = fmin(right, clipRight);
	double firstY = fmax(top, clipTop);
	double lastY = fmin(bottom, clipBottom);
	if (firstX > lastX || firstY > lastY)
		return B_OK;

	AxisTaps columns;
	AxisTaps rows;
	status_t status = columns.Build(sourceWidth, left, right - left + 1.0,
		(int32)firstX, (int32)lastX);
	if (status != B_OK)
		return status;
	status = rows.Build(sourceHeight, top, bottom - top + 1.0, (int32)firstY,
		(int32)lastY);
	if (status != B_OK)
		return status;

	reduce_function reduce;
	switch (source->ColorSpace()) {
		case B_RGBA32:
			reduce = ReduceRow<rgba32_pixels>;
			break;
		case B_RGB32:
			reduce = ReduceRow<rgb32_pixels>;
			break;
		case B_GRAY8:
			reduce = ReduceRow<gray8_pixels>;
			break;
		case B_CMAP8:
			reduce = ReduceRow<cmap8_pixels>;
			break;
		default:
			return B_BAD_VALUE;
	}

	int32 width = columns.Count();
	RowCache cache;
	float* sum = static_cast<float*>(malloc(4 * (size_t)width * sizeof(float)));
	if (sum == NULL || cache.Init(4 * width) != B_OK) {
		free(sum);
		return B_NO_MEMORY;
	}

	const PaletteMap* map = target->ColorSpace() == B_CMAP8
		? PaletteMap::Default() : NULL;
	const uint8* sourceBits = static_cast<const uint8*>(source->Bits());
	uint8* targetBits = static_cast<uint8*>(target->Bits());
	int32 sourceBytesPerRow = source->BytesPerRow();
	int32 targetBytesPerRow = target->BytesPerRow();
	color_space targetSpace = target->ColorSpace();

	for (int32 y = 0; y < rows.Count(); y++) {
		memset(sum, 0, 4 * (size_t)width * sizeof(float));
		for (const tap* t = rows.Begin(y); t != rows.End(y); t++) {
			const float* reduced = cache.Row(t->index, sourceBits,
				sourceBytesPerRow, columns, reduce);
			for (int32 i = 0; i < 4 * width; i++)
				sum[i] += reduced[i] * t->weight;
		}
		uint8* out = targetBits + ((size_t)firstY + y) * targetBytesPerRow
			+ (size_t)firstX * targetPixelSize;
		for (int32 x = 0; x < width; x++)
			WritePixel(sum + 4 * x, targetSpace, out + x * targetPixelSize, map);
	}
	free(sum);
	return B_OK;
}

} // namespace BPrivate
