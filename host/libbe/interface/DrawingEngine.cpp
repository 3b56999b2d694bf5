// DrawingEngine: separable resampling. Each axis gets a table of taps (a
// source index and its weight) per destination pixel. Downscaling weights
// the source by a windowed sinc (Lanczos, three lobes) widened by the
// reduction, so that every source pixel counts and edges and thin strokes
// stay as sharp as the destination's pixels can show them; upscaling
// interpolates linearly. A picture far larger than its drawing is first
// averaged over blocks of pixels, many of them to each destination pixel,
// and the kernel runs on the blocks (see BlockSize). Source rows are read
// in order, each converted to premultiplied linear light once and reduced
// horizontally once, and each destination row is finished as soon as its
// last source row has been read. A downscaling drawing also makes the drawing at half its size in
// the same pass, and keeps both with the source (see KeptDrawing), so that
// the next drawing of it at either size need not read it again.
#include "DrawingEngine.h"

#include "ColorSpaces.h"
#include "DeferredPixels.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <emmintrin.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "PaletteMap.h"
#include "SystemPalette.h"
#include "TransferFunctions.h"

namespace BPrivate {

namespace {

// The kernel, sinc(x) windowed by sinc(x / kLobes), 0 from kLobes on:
// kLobes is its half width in destination pixels.
constexpr double kLobes = 3.0;
constexpr double kPi = 3.14159265358979323846;

// sin(angle), sin(angle + delta), ... by rotation.
struct sine_steps {
	double sine;
	double cosine;
	double deltaSine;
	double deltaCosine;

	sine_steps(double angle, double delta)
		:
		sine(sin(angle)), cosine(cos(angle)), deltaSine(sin(delta)),
		deltaCosine(cos(delta))
	{
	}

	void Step()
	{
		double next = sine * deltaCosine + cosine * deltaSine;
		cosine = cosine * deltaCosine - sine * deltaSine;
		sine = next;
	}
};

struct tap {
	int32 index;
	float weight;
};

// The taps of every destination pixel of one axis, from first to last.
// The taps of one pixel are consecutive source indices, and both a pixel's
// first and its last index never decrease from one pixel to the next.
class AxisTaps {
public:
	AxisTaps() : fTaps(NULL), fStarts(NULL), fCount(0), fVectors(NULL) {}
	~AxisTaps() { free(fTaps); free(fStarts); free(fVectors); }

	// Destination pixels first..last of an axis of destCount pixels that
	// starts at destStart, over sourceCount source pixels. With reduced,
	// the taps are those of the reduced picture (reduced->reducedCount
	// pixels), each destination pixel's extent on the whole picture mapped
	// onto it. With a block size above 1, they are those of the blocks
	// (see BlockSize) of the picture or of its reduced one.
	status_t Build(int32 sourceCount, double destStart, double destCount,
		int32 first, int32 last, const reduced_axis* reduced = NULL,
		int32 block = 1);

	int32 Count() const { return fCount; }
	const tap* Begin(int32 i) const { return fTaps + fStarts[i]; }
	const tap* End(int32 i) const { return fTaps + fStarts[i + 1]; }
	// Each tap's weight in all four lanes of a vector, in the same order.
	const __m128* Weights(int32 i) const
		{ return _AlignedVectors() + fStarts[i]; }
	int32 FirstIndex(int32 i) const { return Begin(i)->index; }
	int32 LastIndex(int32 i) const { return (End(i) - 1)->index; }

private:
	AxisTaps(const AxisTaps&);
	AxisTaps& operator=(const AxisTaps&);

	const __m128* _AlignedVectors() const
	{
		return reinterpret_cast<const __m128*>(
			((uintptr_t)fVectors + 15) & ~(uintptr_t)15);
	}

	tap* fTaps;
	int32* fStarts;     // fCount + 1 entries
	int32 fCount;
	void* fVectors;     // the weights as vectors, from a 16-byte boundary
};

// A picture far larger than its drawing is first averaged over blocks of
// whole pixels (in linear light, premultiplied), block x block of them,
// the last block of an axis taking what is left, and the kernel then runs
// on the blocks, as it does on a reduced decode: the blocks are as large
// as leave at least kBlocksPerPixel of them across each destination pixel,
// so that this costs the icon nothing to see and the kernel's work stays
// small. A drawing's blocks depend only on its own extent and the
// picture's.
constexpr double kBlocksPerPixel = 12.0;

int32
BlockSize(int32 sourceCount, double destCount)
{
	double block = floor(sourceCount / destCount / kBlocksPerPixel);
	return block >= 2.0 ? (int32)block : 1;
}

// The blocks of an axis of count pixels, as a reduced axis.
reduced_axis
BlockAxis(int32 count, int32 block)
{
	reduced_axis axis = {count, (count + block - 1) / block, block, block};
	return axis;
}

// Where one destination pixel takes its taps from: the source pixels
// first..last, about centre, the kernel stretched by stretch.
struct tap_span {
	int32 first;
	int32 last;
	double centre;
	double stretch;
};

// Downscaling: destination pixel i (relative to destStart) covers the
// source interval [i * scale, (i + 1) * scale); the kernel is centred on
// it and widened to its width, and reaches only pixels inside the
// picture, its weights renormalised there. Upscaling: the destination
// pixel's centre is mapped into the source and the two nearest source
// centres are blended. Weights of one pixel sum to one.
tap_span
SpanOf(int32 sourceCount, double scale, double position,
	const reduced_axis* reduced, int32 block)
{
	tap_span span;
	if (scale >= 1.0) {
		double from = fmin(fmax(position * scale, 0.0), (double)sourceCount);
		double to = fmin(fmax((position + 1.0) * scale, 0.0),
			(double)sourceCount);
		int32 count = sourceCount;
		if (reduced != NULL) {
			from = reduced->ReducedPosition(from);
			to = reduced->ReducedPosition(to);
			count = reduced->reducedCount;
		}
		if (block > 1) {
			reduced_axis blocks = BlockAxis(count, block);
			from = blocks.ReducedPosition(from);
			to = blocks.ReducedPosition(to);
			count = blocks.reducedCount;
		}
		span.stretch = fmax(to - from, 1.0);
		span.centre = (from + to) / 2.0 - 0.5;
		double reach = kLobes * span.stretch;
		span.first = (int32)fmax(0.0, ceil(span.centre - reach));
		span.last = (int32)fmin(count - 1.0, floor(span.centre + reach));
		if (span.last < span.first) {
			span.first = span.last = (int32)fmin(fmax(floor(span.centre + 0.5),
				0.0), count - 1.0);
		}
		return span;
	}
	span.stretch = 0.0;
	span.centre = (position + 0.5) * scale - 0.5;
	if (span.centre <= 0.0) {
		span.first = span.last = 0;
	} else if (span.centre >= sourceCount - 1) {
		span.first = span.last = sourceCount - 1;
	} else {
		span.first = (int32)floor(span.centre);
		span.last = span.centre > span.first ? span.first + 1 : span.first;
	}
	return span;
}

status_t
AxisTaps::Build(int32 sourceCount, double destStart, double destCount,
	int32 first, int32 last, const reduced_axis* reduced, int32 block)
{
	fCount = last - first + 1;
	double scale = sourceCount / destCount;
	size_t total = 0;
	for (int32 k = 0; k < fCount; k++) {
		tap_span span = SpanOf(sourceCount, scale, (double)first + k - destStart,
			reduced, block);
		total += (size_t)(span.last - span.first) + 1;
	}
	fTaps = static_cast<tap*>(malloc(total * sizeof(tap)));
	fStarts = static_cast<int32*>(malloc(((size_t)fCount + 1) * sizeof(int32)));
	if (fTaps == NULL || fStarts == NULL || total > INT32_MAX)
		return B_NO_MEMORY;
	int32 used = 0;
	for (int32 k = 0; k < fCount; k++) {
		tap_span span = SpanOf(sourceCount, scale, (double)first + k - destStart,
			reduced, block);
		fStarts[k] = used;
		tap* taps = fTaps + used;
		int32 n = span.last - span.first + 1;
		used += n;
		if (span.stretch == 0.0) {
			float fraction = (float)(span.centre - span.first);
			taps[0] = {span.first, n == 1 ? 1.0f : 1.0f - fraction};
			if (n == 2)
				taps[1] = {span.last, fraction};
			continue;
		}
		// The taps are evenly spaced in the kernel's argument, so the two
		// sines step by rotation rather than being evaluated at each.
		double step = 1.0 / span.stretch;
		double x = (span.first - span.centre) * step;
		sine_steps whole(kPi * x, kPi * step);
		sine_steps window(kPi * x / kLobes, kPi * step / kLobes);
		double sum = 0.0;
		for (int32 t = 0; t < n; t++, x += step) {
			double weight = fabs(x) < 1e-9 ? 1.0 : fabs(x) >= kLobes ? 0.0
				: kLobes * whole.sine * window.sine / (kPi * kPi * x * x);
			whole.Step();
			window.Step();
			taps[t] = {span.first + t, (float)weight};
			sum += weight;
		}
		// The central lobe always lies partly inside the picture, so the
		// sum is positive; were it not, a lone pixel would take it all.
		if (!(sum > 0.0)) {
			for (int32 t = 0; t < n; t++)
				taps[t].weight = 1.0f / n;
			continue;
		}
		for (int32 t = 0; t < n; t++)
			taps[t].weight = (float)(taps[t].weight / sum);
	}
	fStarts[fCount] = used;
	fVectors = malloc((size_t)used * sizeof(__m128) + 15);
	if (fVectors == NULL)
		return B_NO_MEMORY;
	__m128* vectors = const_cast<__m128*>(_AlignedVectors());
	for (int32 t = 0; t < used; t++)
		vectors[t] = _mm_set1_ps(fTaps[t].weight);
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
			linear[i] = SRGBToLinear(value);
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

// Converts source pixels from..to of one row into out (four floats a
// pixel, at their own index; out on a 16-byte boundary).
template<typename Pixels>
void
ConvertRow(const uint8* row, int32 from, int32 to, float* out)
{
	const conversion_tables& tables = Tables();
	const uint8* p = row + (size_t)from * Pixels::kSize;
	for (int32 j = from; j <= to; j++, p += Pixels::kSize)
		_mm_store_ps(out + 4 * (size_t)j, Pixels::Read(p, tables));
}

typedef void (*convert_function)(const uint8*, int32, int32, float*);

// A row of blocks that source pixels from..to of a row are added into,
// block pixels to a block, the first from's own.
struct block_target {
	__m128* blocks;     // indexed by block
	int32 block;
	int32 from;
	int32 to;
};

// Converts source pixels of one row and adds each into the block it lies
// in, for one row of blocks or two over the same pixels, without storing
// the pixels: where every drawing of a pass reads the source by blocks,
// this is all each source pixel costs. Within a block, pixels are summed
// from zero in order and the sum then added to the block's.
template<typename Pixels>
void
SumRow(const uint8* row, const block_target* targets, int32 count)
{
	const conversion_tables& tables = Tables();
	const block_target& first = targets[0];
	const block_target& second = targets[count - 1];
	int32 index[2] = {first.from / first.block, second.from / second.block};
	// With one row of blocks, the second end never comes.
	int32 ends[2] = {std::min((index[0] + 1) * first.block, first.to + 1),
		count == 1 ? INT32_MAX
			: std::min((index[1] + 1) * second.block, second.to + 1)};
	__m128 sums[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
	const uint8* p = row + (size_t)first.from * Pixels::kSize;
	for (int32 x = first.from; x <= first.to;) {
		int32 end = std::min(ends[0], ends[1]);
		for (; x < end; x++, p += Pixels::kSize) {
			__m128 value = Pixels::Read(p, tables);
			sums[0] = _mm_add_ps(sums[0], value);
			sums[1] = _mm_add_ps(sums[1], value);
		}
		for (int32 i = 0; i < count; i++) {
			const block_target& t = targets[i];
			if (x != ends[i])
				continue;
			t.blocks[index[i]] = _mm_add_ps(t.blocks[index[i]], sums[i]);
			sums[i] = _mm_setzero_ps();
			index[i]++;
			ends[i] = std::min(ends[i] + t.block, t.to + 1);
		}
	}
}

typedef void (*sum_function)(const uint8*, const block_target*, int32);

// Reduces one converted row (from a 16-byte boundary) to the
// destination's columns. One vector holds all four channels of a sum;
// four sums of alternate taps are kept apart so that each addition need
// not wait for the one before.
void
ReduceRow(const float* row, const AxisTaps& columns, float* out)
{
	int32 count = columns.Count();
	for (int32 x = 0; x < count; x++) {
		const __m128* pixels = reinterpret_cast<const __m128*>(row)
			+ columns.FirstIndex(x);
		const __m128* weights = columns.Weights(x);
		int32 n = (int32)(columns.End(x) - columns.Begin(x));
		__m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(),
			_mm_setzero_ps()};
		int32 t = 0;
		for (; n - t >= 4; t += 4) {
			for (int k = 0; k < 4; k++) {
				sums[k] = _mm_add_ps(sums[k],
					_mm_mul_ps(pixels[t + k], weights[t + k]));
			}
		}
		for (int k = 0; t < n; t++, k++)
			sums[k] = _mm_add_ps(sums[k], _mm_mul_ps(pixels[t], weights[t]));
		_mm_storeu_ps(out + 4 * x, _mm_add_ps(_mm_add_ps(sums[0], sums[1]),
			_mm_add_ps(sums[2], sums[3])));
	}
}

// Adds weight times a reduced row of floats into sums.
void
AddWeighted(float* sums, const float* row, float weight, int32 floats)
{
	__m128 w = _mm_set1_ps(weight);
	for (int32 i = 0; i < floats; i += 4) {
		_mm_storeu_ps(sums + i, _mm_add_ps(_mm_loadu_ps(sums + i),
			_mm_mul_ps(_mm_loadu_ps(row + i), w)));
	}
}

// The alpha rules: colours were weighted premultiplied, so dividing by the
// weighted alpha gives the colour of what covers the pixel. The kernel's
// negative lobes may overshoot: alpha is held to [0, 1] and each colour to
// [0, 1] before it is encoded or matched. A pixel whose alpha would round
// to nothing has no colour (and nothing is divided by it). For an 8-bit
// target a pixel is either transparent or opaque: under half covered is
// transparent.
void
WritePixel(const float* sum, color_space space, uint8* pixel,
	const PaletteMap* map)
{
	float alpha = fminf(fmaxf(sum[3], 0.0f), 1.0f);
	float red = 0.0f, green = 0.0f, blue = 0.0f;
	if (alpha >= 0.5f / 255.0f) {
		red = fminf(fmaxf(sum[0] / sum[3], 0.0f), 1.0f);
		green = fminf(fmaxf(sum[1] / sum[3], 0.0f), 1.0f);
		blue = fminf(fmaxf(sum[2] / sum[3], 0.0f), 1.0f);
	} else
		alpha = 0.0f;
	switch (space) {
		case B_CMAP8:
			if (!(alpha >= 0.5f)) {
				pixel[0] = B_TRANSPARENT_MAGIC_CMAP8;
				return;
			}
			pixel[0] = map->IndexFor(LinearToSRGB8(red), LinearToSRGB8(green),
				LinearToSRGB8(blue));
			return;
		case B_GRAY8:
			pixel[0] = LinearToSRGB8(0.2126f * red + 0.7152f * green
				+ 0.0722f * blue);
			return;
		case B_RGB32:
		case B_RGBA32:
			pixel[0] = LinearToSRGB8(blue);
			pixel[1] = LinearToSRGB8(green);
			pixel[2] = LinearToSRGB8(red);
			pixel[3] = space == B_RGB32 ? 255 : (uint8)(alpha * 255.0f + 0.5f);
			return;
		default:
			return;
	}
}

// The pixel size of a usable bitmap, after checking that its memory (bits)
// holds every row its bounds promise; 0 for anything else.
int32
CheckedPixelSize(const BBitmap* bitmap, const void* bits, int32* width,
	int32* height)
{
	if (bitmap == NULL || bitmap->InitCheck() != B_OK || bits == NULL)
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

struct source_pixels {
	const uint8* bits;
	int32 bytesPerRow;
	int32 width;
	int32 height;
	convert_function convert;
	sum_function sum;
};

// Takes each finished destination row: four floats a pixel, premultiplied
// linear light.
class row_sink {
public:
	virtual void Row(int32 y, const float* sums) = 0;

protected:
	~row_sink() {}
};

// One drawing made from the source rows as they come, in order, each
// reduced horizontally first (within the cache, where weighting whole
// source rows into the open destination rows would not be). A destination
// row is finished when its last source row is fed. Either the reduced
// source rows a destination row may need are kept (as many as one
// destination row has taps: two when upscaling), or each open destination
// row's sums (as many as one source row reaches: a few when downscaling),
// whichever needs fewer rows.
class RowPlan {
public:
	// columns and rows index blocks of blockX x blockY source pixels (see
	// BlockSize) of a source of sourceWidth x sourceHeight.
	RowPlan(const AxisTaps& columns, const AxisTaps& rows, row_sink& sink,
		int32 sourceWidth = 0, int32 sourceHeight = 0, int32 blockX = 1,
		int32 blockY = 1)
		:
		fColumns(columns), fRows(rows), fSink(sink), fBuffer(NULL),
		fRing(0), fFloats(4 * columns.Count()),
		fFirstColumn(columns.FirstIndex(0)), fLow(0), fHigh(0),
		fKeepsSums(false), fSourceWidth(sourceWidth),
		fSourceHeight(sourceHeight), fBlockX(blockX), fBlockY(blockY),
		fBlocksMemory(NULL), fBlocks(NULL)
	{
	}

	~RowPlan() { free(fBuffer); free(fBlocksMemory); }

	// The source rows and columns the drawing reads.
	int32 SourceFirstRow() const { return FirstRow() * fBlockY; }
	int32 SourceLastRow() const
		{ return _BlockEnd(LastRow(), fBlockY, fSourceHeight) - 1; }
	int32 SourceFirstColumn() const { return fFirstColumn * fBlockX; }
	int32 SourceLastColumn() const
		{ return _BlockEnd(LastColumn(), fBlockX, fSourceWidth) - 1; }
	bool WantsSource(int32 j) const { return Wants(j / fBlockY); }

	// Source row j (converted, at its own columns' places), fed in
	// increasing order: added into its row of blocks, which is fed on
	// once its last row is in.
	void FeedSource(int32 j, const float* converted)
	{
		if (fBlockX == 1 && fBlockY == 1) {
			Feed(j, converted);
			return;
		}
		int32 row = j / fBlockY;
		if (!Wants(row))
			return;
		__m128* blocks = reinterpret_cast<__m128*>(fBlocks);
		const __m128* pixels = reinterpret_cast<const __m128*>(converted);
		int32 last = LastColumn();
		// In the order SumRow adds, so that either gives the same sums.
		for (int32 c = fFirstColumn; c <= last; c++) {
			int32 end = _BlockEnd(c, fBlockX, fSourceWidth);
			__m128 sum = _mm_setzero_ps();
			for (int32 x = c * fBlockX; x < end; x++)
				sum = _mm_add_ps(sum, pixels[x]);
			blocks[c] = _mm_add_ps(blocks[c], sum);
		}
		EndSourceRow(j);
	}

	// Whether source rows are read only by blocks across: then SumRow may
	// add them into BlockTarget(), and EndSourceRow finish them.
	bool SumsBlocks() const { return fBlockX > 1; }

	block_target BlockTarget() const
	{
		block_target target = {reinterpret_cast<__m128*>(fBlocks), fBlockX,
			SourceFirstColumn(), SourceLastColumn()};
		return target;
	}

	// Source row j has been added into the blocks.
	void EndSourceRow(int32 j)
	{
		int32 row = j / fBlockY;
		__m128* blocks = reinterpret_cast<__m128*>(fBlocks);
		int32 last = LastColumn();
		int32 rowEnd = _BlockEnd(row, fBlockY, fSourceHeight);
		if (j != rowEnd - 1)
			return;
		int32 rows = rowEnd - row * fBlockY;
		for (int32 c = fFirstColumn; c <= last; c++) {
			int32 columns = _BlockEnd(c, fBlockX, fSourceWidth) - c * fBlockX;
			blocks[c] = _mm_mul_ps(blocks[c],
				_mm_set1_ps(1.0f / ((float)columns * rows)));
		}
		Feed(row, fBlocks);
		memset(fBlocks + 4 * (size_t)fFirstColumn, 0,
			4 * (size_t)(last - fFirstColumn + 1) * sizeof(float));
	}

	status_t Init()
	{
		int32 count = fRows.Count();
		int32 widest = 0;
		int32 mostOpen = 0;
		int32 closed = 0;
		for (int32 y = 0; y < count; y++) {
			widest = std::max(widest, fRows.LastIndex(y) - fRows.FirstIndex(y)
				+ 1);
			// Rows open at the source row where row y opens.
			while (fRows.LastIndex(closed) < fRows.FirstIndex(y))
				closed++;
			mostOpen = std::max(mostOpen, y + 1 - closed);
		}
		fKeepsSums = mostOpen < widest;
		fRing = fKeepsSums ? mostOpen : widest;
		// And one more row: what is handed to the sink, or the reduced
		// source row.
		fBuffer = static_cast<float*>(malloc(((size_t)fRing + 1) * fFloats
			* sizeof(float)));
		if (fBuffer == NULL)
			return B_NO_MEMORY;
		if (fKeepsSums)
			memset(fBuffer, 0, (size_t)fRing * fFloats * sizeof(float));
		if (fBlockX > 1 || fBlockY > 1) {
			size_t floats = 4 * ((size_t)LastColumn() + 1);
			fBlocksMemory = malloc(floats * sizeof(float) + 15);
			if (fBlocksMemory == NULL)
				return B_NO_MEMORY;
			fBlocks = reinterpret_cast<float*>(((uintptr_t)fBlocksMemory + 15)
				& ~(uintptr_t)15);
			memset(fBlocks, 0, floats * sizeof(float));
		}
		return B_OK;
	}

	int32 FirstRow() const { return fRows.FirstIndex(0); }
	int32 LastRow() const { return fRows.LastIndex(fRows.Count() - 1); }
	int32 FirstColumn() const { return fFirstColumn; }
	int32 LastColumn() const
		{ return fColumns.LastIndex(fColumns.Count() - 1); }
	bool Wants(int32 j) const
		{ return fLow < fRows.Count() && fRows.FirstIndex(fLow) <= j; }

	// Source row j (converted, at its own columns' places), fed in
	// increasing order.
	void Feed(int32 j, const float* converted)
	{
		int32 count = fRows.Count();
		if (!Wants(j))
			return;
		float* out = fBuffer + (size_t)fRing * fFloats;
		if (!fKeepsSums) {
			ReduceRow(converted, fColumns, _Slot(j));
			while (fLow < count && fRows.LastIndex(fLow) == j) {
				memset(out, 0, (size_t)fFloats * sizeof(float));
				for (const tap* t = fRows.Begin(fLow); t != fRows.End(fLow);
						t++) {
					AddWeighted(out, _Slot(t->index), t->weight, fFloats);
				}
				fSink.Row(fLow++, out);
			}
			return;
		}
		ReduceRow(converted, fColumns, out);
		while (fHigh < count && fRows.FirstIndex(fHigh) <= j)
			fHigh++;
		for (int32 y = fLow; y < fHigh; y++) {
			if (fRows.LastIndex(y) >= j) {
				AddWeighted(_Slot(y), out,
					fRows.Begin(y)[j - fRows.FirstIndex(y)].weight, fFloats);
			}
		}
		while (fLow < fHigh && fRows.LastIndex(fLow) == j) {
			float* sums = _Slot(fLow);
			fSink.Row(fLow++, sums);
			memset(sums, 0, (size_t)fFloats * sizeof(float));
		}
	}

private:
	RowPlan(const RowPlan&);
	RowPlan& operator=(const RowPlan&);

	float* _Slot(int32 row) const
		{ return fBuffer + (size_t)(row % fRing) * fFloats; }

	// Where block index of an axis of count pixels ends.
	static int32 _BlockEnd(int32 index, int32 block, int32 count)
		{ return block == 1 ? index + 1 : std::min((index + 1) * block, count); }

	const AxisTaps& fColumns;
	const AxisTaps& fRows;
	row_sink& fSink;
	float* fBuffer;     // fRing + 1 rows of fFloats
	int32 fRing;
	int32 fFloats;
	int32 fFirstColumn;
	int32 fLow;         // the first row not finished
	int32 fHigh;        // the first row not open (when sums are kept)
	bool fKeepsSums;
	int32 fSourceWidth;
	int32 fSourceHeight;
	int32 fBlockX;
	int32 fBlockY;
	void* fBlocksMemory;
	float* fBlocks;     // a row of blocks' sums, four floats each
};

// Makes the drawings of plans (one or two) in one pass over the source:
// each source row any of them needs is read and converted once.
status_t
Resample(const source_pixels& source, RowPlan* const* plans, int32 count)
{
	int32 firstRow = INT32_MAX, lastRow = -1;
	int32 firstColumn = INT32_MAX, lastColumn = -1;
	for (int32 i = 0; i < count; i++) {
		if (plans[i]->Init() != B_OK)
			return B_NO_MEMORY;
		firstRow = std::min(firstRow, plans[i]->SourceFirstRow());
		lastRow = std::max(lastRow, plans[i]->SourceLastRow());
		firstColumn = std::min(firstColumn, plans[i]->SourceFirstColumn());
		lastColumn = std::max(lastColumn, plans[i]->SourceLastColumn());
	}
	if (firstColumn < 0 || lastColumn >= source.width || firstRow < 0
		|| lastRow >= source.height) {
		return B_BAD_VALUE;
	}
	void* memory = malloc(4 * (size_t)source.width * sizeof(float) + 15);
	if (memory == NULL)
		return B_NO_MEMORY;
	float* converted = reinterpret_cast<float*>(((uintptr_t)memory + 15)
		& ~(uintptr_t)15);
	for (int32 j = firstRow; j <= lastRow; j++) {
		const uint8* row = source.bits + (size_t)j * source.bytesPerRow;
		block_target targets[2];
		RowPlan* summing[2];
		int32 sums = 0;
		bool others = false;
		for (int32 i = 0; i < count; i++) {
			if (!plans[i]->WantsSource(j))
				continue;
			block_target target = plans[i]->BlockTarget();
			// Two rows of blocks are summed at once only over the same
			// pixels.
			if (plans[i]->SumsBlocks() && (sums == 0 || (sums == 1
					&& target.from == targets[0].from
					&& target.to == targets[0].to))) {
				summing[sums] = plans[i];
				targets[sums++] = target;
			} else
				others = true;
		}
		if (others) {
			source.convert(row, firstColumn, lastColumn, converted);
			for (int32 i = 0; i < count; i++)
				plans[i]->FeedSource(j, converted);
			continue;
		}
		if (sums == 0)
			continue;
		source.sum(row, targets, sums);
		for (int32 i = 0; i < sums; i++)
			summing[i]->EndSourceRow(j);
	}
	free(memory);
	return B_OK;
}

// Where the visible destination pixels go in the target.
struct target_pixels {
	uint8* bits;
	int32 bytesPerRow;
	int32 pixelSize;
	color_space space;
	const PaletteMap* map;
	int32 firstX;
	int32 firstY;

	void WriteRow(int32 y, const float* sums, int32 width) const
	{
		uint8* out = bits + ((size_t)firstY + y) * bytesPerRow
			+ (size_t)firstX * pixelSize;
		for (int32 x = 0; x < width; x++)
			WritePixel(sums + 4 * x, space, out + x * pixelSize, map);
	}
};

class target_sink : public row_sink {
public:
	target_sink(const target_pixels& target, int32 width)
		: fTarget(target), fWidth(width) {}

	void Row(int32 y, const float* sums) { fTarget.WriteRow(y, sums, fWidth); }

private:
	const target_pixels& fTarget;
	int32 fWidth;
};

// Icons are drawn at a size and then at half of it: the extent halved,
// rounding down.
double
HalfSize(double destCount)
{
	return floor((destCount - 1.0) / 2.0) + 1.0;
}

// A picture decoded reduced is drawn from its reduced pixels only where
// each destination pixel covers at least this many of them across.
constexpr double kReducedFactor = 4.0;
// A thumbnail the file carries was made from the whole picture by its
// encoder, filtered: two of its pixels across each destination one serve.
constexpr double kThumbnailFactor = 2.0;

// Kept drawings stay small: icons need a few thousand pixels.
constexpr double kMaxKeptPixels = 256 * 256;

// Whether a destination of destWidth x destHeight and the one at half its
// size hold few enough pixels to be kept whole.
bool
KeepsFewPixels(double destWidth, double destHeight)
{
	return destWidth * destHeight + HalfSize(destWidth) * HalfSize(destHeight)
		<= kMaxKeptPixels;
}

// One whole destination's finished sums, four floats a pixel.
struct kept_drawing {
	int32 width;
	int32 height;
	float* sums;

	kept_drawing() : width(0), height(0), sums(NULL) {}
	~kept_drawing() { free(sums); }
};

class kept_sink : public row_sink {
public:
	kept_sink(kept_drawing& drawing) : fDrawing(drawing) {}

	void Row(int32 y, const float* sums)
	{
		memcpy(fDrawing.sums + (size_t)y * fDrawing.width * 4, sums,
			(size_t)fDrawing.width * 4 * sizeof(float));
	}

private:
	kept_drawing& fDrawing;
};

// What a downscaling drawing made of its source: the whole destination it
// was drawn into and the one at half its size, each before its pixels were
// encoded (so independent of where in the target either is drawn, and of
// the target's colour space). A later drawing of the same extent, or of
// half of it, is copied out without reading the source again.
class KeptDrawing {
public:
	KeptDrawing() {}

	// B_OK, B_NO_MEMORY. source is the picture itself, or (with reducedX
	// and reducedY) its reduced decode, whose pixels each cover an area of
	// the picture of sourceWidth x sourceHeight.
	status_t Build(const source_pixels& source, int32 sourceWidth,
		int32 sourceHeight, double destWidth, double destHeight,
		const reduced_axis* reducedX = NULL,
		const reduced_axis* reducedY = NULL)
	{
		kept_drawing* drawings[] = {&fWhole, &fHalf};
		double widths[] = {destWidth, HalfSize(destWidth)};
		double heights[] = {destHeight, HalfSize(destHeight)};
		AxisTaps columns[2];
		AxisTaps rows[2];
		int32 blockX[2], blockY[2];
		for (int i = 0; i < 2; i++) {
			kept_drawing& drawing = *drawings[i];
			drawing.width = (int32)widths[i];
			drawing.height = (int32)heights[i];
			blockX[i] = BlockSize(source.width, widths[i]);
			blockY[i] = BlockSize(source.height, heights[i]);
			drawing.sums = static_cast<float*>(malloc((size_t)drawing.width
				* drawing.height * 4 * sizeof(float)));
			if (drawing.sums == NULL
				|| columns[i].Build(sourceWidth, 0.0, widths[i], 0,
					drawing.width - 1, reducedX, blockX[i]) != B_OK
				|| rows[i].Build(sourceHeight, 0.0, heights[i], 0,
					drawing.height - 1, reducedY, blockY[i]) != B_OK) {
				return B_NO_MEMORY;
			}
		}
		kept_sink wholeSink(fWhole);
		kept_sink halfSink(fHalf);
		RowPlan whole(columns[0], rows[0], wholeSink, source.width,
			source.height, blockX[0], blockY[0]);
		RowPlan half(columns[1], rows[1], halfSink, source.width,
			source.height, blockX[1], blockY[1]);
		RowPlan* plans[] = {&whole, &half};
		return Resample(source, plans, 2);
	}

	// Writes the visible part (columns firstX.., rows firstY.. of the
	// destination, width x height of them) of a drawing of destWidth x
	// destHeight: B_OK, or B_NAME_NOT_FOUND when that is not kept.
	status_t Draw(double destWidth, double destHeight, int32 firstX,
		int32 firstY, int32 width, int32 height,
		const target_pixels& target) const
	{
		const kept_drawing* drawings[] = {&fWhole, &fHalf};
		for (const kept_drawing* drawing : drawings) {
			if (drawing->width != destWidth || drawing->height != destHeight)
				continue;
			for (int32 y = 0; y < height; y++) {
				target.WriteRow(y, drawing->sums + ((size_t)(firstY + y)
					* drawing->width + firstX) * 4, width);
			}
			return B_OK;
		}
		return B_NAME_NOT_FOUND;
	}

private:
	KeptDrawing(const KeptDrawing&);
	KeptDrawing& operator=(const KeptDrawing&);

	kept_drawing fWhole;
	kept_drawing fHalf;
};

// A bitmap's slot holds nothing, a KeptDrawing, or the mark that its
// pixels were handed out while a drawing was under way (so that what that
// drawing learned may be stale). A drawing takes what is kept for its own
// use and puts it back only into an empty slot.
const char kHandedOutMark = 0;

void*
HandedOut()
{
	return const_cast<char*>(&kHandedOutMark);
}

KeptDrawing*
TakeKept(void** slot)
{
	void* kept = __atomic_exchange_n(slot, NULL, __ATOMIC_ACQ_REL);
	return kept != HandedOut() ? static_cast<KeptDrawing*>(kept) : NULL;
}

void
PutKept(void** slot, KeptDrawing* kept)
{
	void* empty = NULL;
	if (!__atomic_compare_exchange_n(slot, &empty, kept, false,
			__ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
		delete kept;
	}
}

void
ReplaceKept(void** slot, void* with)
{
	void* kept = __atomic_exchange_n(slot, with, __ATOMIC_ACQ_REL);
	if (kept != HandedOut())
		delete static_cast<KeptDrawing*>(kept);
}

} // namespace

void
DrawingEngine::PixelsHandedOut(const BBitmap* bitmap)
{
	ReplaceKept(_Kept(bitmap), HandedOut());
}

void
DrawingEngine::ForgetPixels(const BBitmap* bitmap)
{
	ReplaceKept(_Kept(bitmap), NULL);
}

status_t
DrawingEngine::DrawBitmap(const BBitmap* source, BBitmap* target, BRect frame,
	BRect destination)
{
	status_t status = _Draw(source, target, frame, destination);
	if (target == NULL || _Lock(target) == NULL)
		return status;
	// Only a drawing over every pixel of the target replaces what one that
	// ran out of memory left half made.
	BRect bounds = target->Bounds();
	bool whole = destination.left <= bounds.left
		&& destination.top <= bounds.top
		&& destination.right >= bounds.right
		&& destination.bottom >= bounds.bottom;
	std::atomic<bool>& unfinished
		= static_cast<bitmap_state*>(_Lock(target))->unfinished;
	if (status == B_NO_MEMORY)
		unfinished.store(true);
	else if (status == B_OK && whole)
		unfinished.store(false);
	return status;
}

bool
DrawingEngine::Unfinished(const BBitmap* bitmap)
{
	return bitmap != NULL && _Lock(bitmap) != NULL
		&& static_cast<bitmap_state*>(_Lock(bitmap))->unfinished.load();
}

void
DrawingEngine::SetUnfinished(BBitmap* bitmap)
{
	if (bitmap != NULL && _Lock(bitmap) != NULL)
		static_cast<bitmap_state*>(_Lock(bitmap))->unfinished.store(true);
}

status_t
DrawingEngine::_Draw(const BBitmap* source, BBitmap* target, BRect frame,
	BRect destination)
{
	int32 sourceWidth, sourceHeight, targetWidth, targetHeight;
	if (source == target || source == NULL)
		return B_BAD_VALUE;
	// A picture decoded reduced has no pixels of its own until they are
	// needed. It stays locked while it is drawn, so that its whole decode,
	// asked for meanwhile on another thread, does not take the reduced
	// pixels away.
	const DeferredPixels* deferred = DeferredPixels::Pending(source);
	std::unique_lock<std::recursive_mutex> held;
	if (deferred != NULL) {
		held = std::unique_lock<std::recursive_mutex>(
			BitmapLock(_Lock(source)));
		deferred = DeferredPixels::Pending(source);
	}
	if (CheckedPixelSize(source, deferred != NULL
			? static_cast<const void*>(deferred) : _SourcePixels(source),
			&sourceWidth, &sourceHeight) == 0) {
		return B_BAD_VALUE;
	}
	int32 targetPixelSize = target != NULL ? CheckedPixelSize(target,
		target->Bits(), &targetWidth, &targetHeight) : 0;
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

	source_pixels pixels = {_SourcePixels(source), source->BytesPerRow(),
		sourceWidth, sourceHeight, NULL, NULL};
	switch (source->ColorSpace()) {
		case B_RGBA32:
			pixels.convert = ConvertRow<rgba32_pixels>;
			pixels.sum = SumRow<rgba32_pixels>;
			break;
		case B_RGB32:
			pixels.convert = ConvertRow<rgb32_pixels>;
			pixels.sum = SumRow<rgb32_pixels>;
			break;
		case B_GRAY8:
			pixels.convert = ConvertRow<gray8_pixels>;
			pixels.sum = SumRow<gray8_pixels>;
			break;
		case B_CMAP8:
			pixels.convert = ConvertRow<cmap8_pixels>;
			pixels.sum = SumRow<cmap8_pixels>;
			break;
		default:
			return B_BAD_VALUE;
	}
	target_pixels out = {static_cast<uint8*>(target->Bits()),
		target->BytesPerRow(), targetPixelSize, target->ColorSpace(),
		target->ColorSpace() == B_CMAP8 ? PaletteMap::Default() : NULL,
		(int32)firstX, (int32)firstY};

	double destWidth = right - left + 1.0;
	double destHeight = bottom - top + 1.0;
	int32 visibleWidth = (int32)(lastX - firstX) + 1;
	int32 visibleHeight = (int32)(lastY - firstY) + 1;
	bool keeps = sourceWidth / destWidth >= 1.0
		&& sourceHeight / destHeight >= 1.0
		&& KeepsFewPixels(destWidth, destHeight);
	// The reduced decode serves a drawing that is much smaller still; any
	// other needs the whole picture.
	double factor = deferred != NULL && deferred->X().step == 0
		? kThumbnailFactor : kReducedFactor;
	bool fromReduced = keeps && deferred != NULL
		&& factor * destWidth <= deferred->X().reducedCount
		&& factor * destHeight <= deferred->Y().reducedCount;
	if (deferred != NULL && !fromReduced) {
		pixels.bits = DeferredPixels::WholePixels(source);
		if (pixels.bits == NULL)
			return B_NO_MEMORY;
	}
	if (keeps) {
		int32 fromX = (int32)(firstX - left);
		int32 fromY = (int32)(firstY - top);
		KeptDrawing* kept = TakeKept(_Kept(source));
		status_t status = kept != NULL ? kept->Draw(destWidth, destHeight,
			fromX, fromY, visibleWidth, visibleHeight, out) : B_NAME_NOT_FOUND;
		if (status == B_NAME_NOT_FOUND) {
			delete kept;
			kept = new (std::nothrow) KeptDrawing;
			if (kept == NULL)
				status = B_NO_MEMORY;
			else if (fromReduced) {
				const BBitmap* reduced = deferred->Reduced();
				source_pixels reducedPixels = {_SourcePixels(reduced),
					reduced->BytesPerRow(), deferred->X().reducedCount,
					deferred->Y().reducedCount, ConvertRow<rgba32_pixels>,
					SumRow<rgba32_pixels>};
				status = kept->Build(reducedPixels, sourceWidth, sourceHeight,
					destWidth, destHeight, &deferred->X(), &deferred->Y());
			} else {
				status = kept->Build(pixels, sourceWidth, sourceHeight,
					destWidth, destHeight);
			}
			if (status == B_OK) {
				status = kept->Draw(destWidth, destHeight, fromX, fromY,
					visibleWidth, visibleHeight, out);
			}
		}
		if (status != B_OK) {
			delete kept;
			return status;
		}
		PutKept(_Kept(source), kept);
		return B_OK;
	}

	AxisTaps columns;
	AxisTaps rows;
	int32 blockX = sourceWidth >= destWidth ? BlockSize(sourceWidth, destWidth)
		: 1;
	int32 blockY = sourceHeight >= destHeight
		? BlockSize(sourceHeight, destHeight) : 1;
	if (columns.Build(sourceWidth, left, destWidth, (int32)firstX,
			(int32)lastX, NULL, blockX) != B_OK
		|| rows.Build(sourceHeight, top, destHeight, (int32)firstY,
			(int32)lastY, NULL, blockY) != B_OK) {
		return B_NO_MEMORY;
	}
	target_sink sink(out, visibleWidth);
	RowPlan plan(columns, rows, sink, sourceWidth, sourceHeight, blockX,
		blockY);
	RowPlan* plans[] = {&plan};
	return Resample(pixels, plans, 1);
}

} // namespace BPrivate
