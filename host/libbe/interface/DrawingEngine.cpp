// DrawingEngine: separable resampling. Each axis gets a table of taps (a
// source index and its weight) per destination pixel; a source row is
// reduced horizontally once, then the reduced rows are weighted into the
// destination row. A downscaling drawing first reduces the source to
// cells finer than its pixels and keeps them with the source (see
// KeptReduction), so that the next drawing of it need not read it again.
#include "DrawingEngine.h"

#include "ColorSpaces.h"
#include "DeferredPixels.h"

#include <algorithm>
#include <mutex>
#include <new>

#include <emmintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "PaletteMap.h"
#include "SystemPalette.h"
#include "TransferFunctions.h"

namespace BPrivate {

namespace {

struct tap {
	int32 index;
	float weight;
};

// The taps of every destination pixel of one axis, from first to last.
class AxisTaps {
public:
	AxisTaps() : fTaps(NULL), fStarts(NULL), fCount(0), fCapacity(0) {}
	~AxisTaps() { free(fTaps); free(fStarts); }

	status_t Build(int32 sourceCount, double destStart, double destCount,
		int32 first, int32 last);
	// One pixel per interval between consecutive edges (in source
	// coordinates, increasing), each averaging what it covers.
	status_t BuildFromEdges(int32 sourceCount, const double* edges,
		int32 count);

	int32 Count() const { return fCount; }
	const tap* Begin(int32 i) const { return fTaps + fStarts[i]; }
	const tap* End(int32 i) const { return fTaps + fStarts[i + 1]; }

private:
	AxisTaps(const AxisTaps&);
	AxisTaps& operator=(const AxisTaps&);

	status_t _Allocate(int32 sourceCount, int32 count);
	void _AddArea(int32 sourceCount, double from, double to, int32* used);

	tap* fTaps;
	int32* fStarts;     // fCount + 1 entries
	int32 fCount;
	int32 fCapacity;
};

// The edges, in source coordinates, of destination pixels first..first +
// count - 1 (relative to destStart) of an axis that downscales: count + 1
// values, the same ones Build uses.
void
AxisEdges(int32 sourceCount, double destStart, double destCount, int32 first,
	int32 count, double* edges)
{
	double scale = sourceCount / destCount;
	for (int32 k = 0; k <= count; k++) {
		double edge = ((double)first + k - destStart) * scale;
		edges[k] = fmin(fmax(edge, 0.0), (double)sourceCount);
	}
}

status_t
AxisTaps::_Allocate(int32 sourceCount, int32 count)
{
	fCount = count;
	// Each source pixel meets at most one more destination pixel than it
	// holds edges; upscaling uses two taps per pixel.
	fCapacity = sourceCount + 2 * count + 2;
	fTaps = static_cast<tap*>(malloc((size_t)fCapacity * sizeof(tap)));
	fStarts = static_cast<int32*>(malloc(((size_t)count + 1) * sizeof(int32)));
	return fTaps != NULL && fStarts != NULL ? B_OK : B_NO_MEMORY;
}

// The source pixels in [from, to), each by the length it shares with it,
// the weights summing to one.
void
AxisTaps::_AddArea(int32 sourceCount, double from, double to, int32* used)
{
	int32 j0 = (int32)floor(from);
	int32 j1 = (int32)ceil(to) - 1;
	if (j0 > sourceCount - 1)
		j0 = sourceCount - 1;
	if (j1 > sourceCount - 1)
		j1 = sourceCount - 1;
	if (j1 < j0)
		j1 = j0;
	double sum = 0.0;
	int32 start = *used;
	for (int32 j = j0; j <= j1 && *used < fCapacity; j++) {
		double weight = fmin(to, j + 1.0) - fmax(from, (double)j);
		if (weight <= 0.0)
			continue;
		fTaps[*used].index = j;
		fTaps[*used].weight = (float)weight;
		sum += weight;
		(*used)++;
	}
	if (*used == start) {
		if (*used < fCapacity)
			fTaps[(*used)++] = {j0, 1.0f};
		return;
	}
	for (int32 t = start; t < *used; t++)
		fTaps[t].weight = (float)(fTaps[t].weight / sum);
}

// Downscaling: destination pixel i (relative to destStart) covers the
// source interval [i * scale, (i + 1) * scale); each source pixel counts by
// the length it shares with it. Upscaling: the destination pixel's centre
// is mapped into the source and the two nearest source centres are blended.
// Weights of one pixel sum to one.
status_t
AxisTaps::Build(int32 sourceCount, double destStart, double destCount,
	int32 first, int32 last)
{
	if (_Allocate(sourceCount, last - first + 1) != B_OK)
		return B_NO_MEMORY;
	double scale = sourceCount / destCount;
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
			_AddArea(sourceCount, from, to, &used);
		} else {
			double centre = (position + 0.5) * scale - 0.5;
			if (used + 2 > fCapacity)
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

status_t
AxisTaps::BuildFromEdges(int32 sourceCount, const double* edges, int32 count)
{
	if (_Allocate(sourceCount, count) != B_OK)
		return B_NO_MEMORY;
	int32 used = 0;
	for (int32 k = 0; k < fCount; k++) {
		fStarts[k] = used;
		_AddArea(sourceCount, edges[k], edges[k + 1], &used);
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
			pixel[3] = space == B_RGB32 ? 255
				: (uint8)(fminf(fmaxf(alpha, 0.0f), 1.0f) * 255.0f + 0.5f);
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

struct source_pixels {
	const uint8* bits;
	int32 bytesPerRow;
	reduce_function reduce;
};

// Resamples the source to columns x rows, handing each finished row (four
// floats a pixel, premultiplied linear light) to output.
template<typename Output>
status_t
Resample(const source_pixels& source, const AxisTaps& columns,
	const AxisTaps& rows, Output output)
{
	int32 width = columns.Count();
	RowCache cache;
	float* sum = static_cast<float*>(malloc(4 * (size_t)width * sizeof(float)));
	if (sum == NULL || cache.Init(4 * width) != B_OK) {
		free(sum);
		return B_NO_MEMORY;
	}
	for (int32 y = 0; y < rows.Count(); y++) {
		memset(sum, 0, 4 * (size_t)width * sizeof(float));
		for (const tap* t = rows.Begin(y); t != rows.End(y); t++) {
			const float* reduced = cache.Row(t->index, source.bits,
				source.bytesPerRow, columns, source.reduce);
			for (int32 i = 0; i < 4 * width; i++)
				sum[i] += reduced[i] * t->weight;
		}
		output(y, sum);
	}
	free(sum);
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

// Kept reductions stay small: icons need a few thousand cells.
constexpr double kMaxKeptCells = 256 * 256;

// Whether a drawing of visibleWidth x visibleHeight pixels of a destination
// destWidth x destHeight would keep few enough cells.
bool
KeepsFewCells(int32 visibleWidth, double destWidth, int32 visibleHeight,
	double destHeight)
{
	return (visibleWidth + HalfSize(destWidth))
		* (visibleHeight + HalfSize(destHeight)) <= kMaxKeptCells;
}

// One axis of a downscaling drawing: the visible destination pixels' edges
// in source coordinates, and those of a drawing at half its size.
struct axis_edges {
	double* edges;      // count + 1
	int32 count;
	double* halfEdges;  // halfCount + 1
	int32 halfCount;

	axis_edges() : edges(NULL), count(0), halfEdges(NULL), halfCount(0) {}
	~axis_edges() { free(edges); free(halfEdges); }

	status_t Init(int32 sourceCount, double destStart, double destCount,
		int32 first, int32 last)
	{
		count = last - first + 1;
		double half = HalfSize(destCount);
		halfCount = (int32)half;
		edges = static_cast<double*>(malloc(((size_t)count + 1)
			* sizeof(double)));
		halfEdges = static_cast<double*>(malloc(((size_t)halfCount + 1)
			* sizeof(double)));
		if (edges == NULL || halfEdges == NULL)
			return B_NO_MEMORY;
		AxisEdges(sourceCount, destStart, destCount, first, count, edges);
		AxisEdges(sourceCount, 0.0, half, 0, halfCount, halfEdges);
		return B_OK;
	}

private:
	axis_edges(const axis_edges&);
	axis_edges& operator=(const axis_edges&);
};

// What a downscaling drawing learned of its source: the source averaged
// over cells bounded by every edge of that drawing's pixels and of those of
// a drawing at half its size (in source coordinates, so independent of
// where in the target either is drawn). Any later drawing whose pixel
// edges are all cell edges is the area average of whole cells, exact
// without reading the source again.
class KeptReduction {
public:
	KeptReduction()
		:
		fColumnEdges(NULL), fColumns(0), fRowEdges(NULL), fRows(0),
		fCells(NULL)
	{
	}

	~KeptReduction()
	{
		free(fColumnEdges);
		free(fRowEdges);
		free(fCells);
	}

	// B_OK, B_NO_MEMORY. The edges are the whole picture's; source is
	// the picture itself, or (with reducedX and reducedY) its reduced
	// decode, whose pixels each average an area of the picture.
	status_t Build(const source_pixels& source, int32 sourceWidth,
		int32 sourceHeight, const axis_edges& x, const axis_edges& y,
		const reduced_axis* reducedX = NULL,
		const reduced_axis* reducedY = NULL)
	{
		if (_Merge(x, &fColumnEdges, &fColumns) != B_OK
			|| _Merge(y, &fRowEdges, &fRows) != B_OK) {
			return B_NO_MEMORY;
		}
		AxisTaps columns;
		AxisTaps rows;
		if (_BuildTaps(columns, sourceWidth, fColumnEdges, fColumns, reducedX)
				!= B_OK
			|| _BuildTaps(rows, sourceHeight, fRowEdges, fRows, reducedY)
				!= B_OK) {
			return B_NO_MEMORY;
		}
		fCells = static_cast<float*>(malloc((size_t)fColumns * fRows * 4
			* sizeof(float)));
		if (fCells == NULL)
			return B_NO_MEMORY;
		float* cells = fCells;
		int32 rowFloats = 4 * fColumns;
		return Resample(source, columns, rows,
			[cells, rowFloats](int32 row, const float* sums) {
				memcpy(cells + (size_t)row * rowFloats, sums,
					rowFloats * sizeof(float));
			});
	}

	// B_OK, B_NAME_NOT_FOUND when an edge of the drawing is not a cell
	// edge, B_NO_MEMORY.
	status_t Draw(const axis_edges& x, const axis_edges& y,
		const target_pixels& target) const
	{
		int32* columnAt = static_cast<int32*>(malloc(((size_t)x.count + 1)
			* sizeof(int32)));
		int32* rowAt = static_cast<int32*>(malloc(((size_t)y.count + 1)
			* sizeof(int32)));
		float* sums = static_cast<float*>(malloc(4 * (size_t)x.count
			* sizeof(float)));
		status_t status = B_NO_MEMORY;
		if (columnAt != NULL && rowAt != NULL && sums != NULL) {
			status = B_NAME_NOT_FOUND;
			if (_Locate(fColumnEdges, fColumns, x, columnAt)
				&& _Locate(fRowEdges, fRows, y, rowAt)) {
				_Draw(x, y, columnAt, rowAt, sums, target);
				status = B_OK;
			}
		}
		free(columnAt);
		free(rowAt);
		free(sums);
		return status;
	}

private:
	KeptReduction(const KeptReduction&);
	KeptReduction& operator=(const KeptReduction&);

	static status_t _BuildTaps(AxisTaps& taps, int32 sourceCount,
		const double* edges, int32 cells, const reduced_axis* reduced)
	{
		if (reduced == NULL)
			return taps.BuildFromEdges(sourceCount, edges, cells);
		double* mapped = static_cast<double*>(malloc(((size_t)cells + 1)
			* sizeof(double)));
		if (mapped == NULL)
			return B_NO_MEMORY;
		for (int32 k = 0; k <= cells; k++)
			mapped[k] = reduced->ReducedPosition(edges[k]);
		status_t status = taps.BuildFromEdges(reduced->reducedCount, mapped,
			cells);
		free(mapped);
		return status;
	}

	// The cell edges: both sets of edges in order, each once, only those
	// the drawing spans. count is the number of cells.
	static status_t _Merge(const axis_edges& axis, double** merged,
		int32* count)
	{
		double* out = static_cast<double*>(malloc(((size_t)axis.count
			+ axis.halfCount + 2) * sizeof(double)));
		if (out == NULL)
			return B_NO_MEMORY;
		double low = axis.edges[0];
		double high = axis.edges[axis.count];
		int32 n = 0;
		int32 i = 0;
		int32 j = 0;
		while (i <= axis.count || j <= axis.halfCount) {
			double edge;
			if (j > axis.halfCount
				|| (i <= axis.count && axis.edges[i] <= axis.halfEdges[j])) {
				edge = axis.edges[i++];
			} else {
				edge = axis.halfEdges[j++];
				if (edge < low || edge > high)
					continue;
			}
			if (n == 0 || edge > out[n - 1])
				out[n++] = edge;
		}
		*merged = out;
		*count = n - 1;
		return B_OK;
	}

	static bool _Locate(const double* cellEdges, int32 cells,
		const axis_edges& axis, int32* at)
	{
		const double* end = cellEdges + cells + 1;
		for (int32 k = 0; k <= axis.count; k++) {
			const double* found = std::lower_bound(cellEdges, end,
				axis.edges[k]);
			if (found == end || *found != axis.edges[k])
				return false;
			at[k] = (int32)(found - cellEdges);
		}
		return true;
	}

	void _Draw(const axis_edges& x, const axis_edges& y, const int32* columnAt,
		const int32* rowAt, float* sums, const target_pixels& target) const
	{
		for (int32 row = 0; row < y.count; row++) {
			memset(sums, 0, 4 * (size_t)x.count * sizeof(float));
			for (int32 cy = rowAt[row]; cy < rowAt[row + 1]; cy++) {
				float height = (float)(fRowEdges[cy + 1] - fRowEdges[cy]);
				const float* cells = fCells + (size_t)cy * fColumns * 4;
				for (int32 column = 0; column < x.count; column++) {
					__m128 sum = _mm_loadu_ps(sums + 4 * column);
					for (int32 cx = columnAt[column]; cx < columnAt[column + 1];
							cx++) {
						float area = height
							* (float)(fColumnEdges[cx + 1] - fColumnEdges[cx]);
						sum = _mm_add_ps(sum, _mm_mul_ps(
							_mm_loadu_ps(cells + 4 * cx), _mm_set1_ps(area)));
					}
					_mm_storeu_ps(sums + 4 * column, sum);
				}
			}
			double height = y.edges[row + 1] - y.edges[row];
			for (int32 column = 0; column < x.count; column++) {
				double area = height * (x.edges[column + 1] - x.edges[column]);
				__m128 scale = _mm_set1_ps(area > 0.0 ? (float)(1.0 / area)
					: 0.0f);
				_mm_storeu_ps(sums + 4 * column,
					_mm_mul_ps(_mm_loadu_ps(sums + 4 * column), scale));
			}
			target.WriteRow(row, sums, x.count);
		}
	}

	double* fColumnEdges;   // fColumns + 1
	int32 fColumns;
	double* fRowEdges;      // fRows + 1
	int32 fRows;
	float* fCells;          // fRows x fColumns, four floats each
};

// A bitmap's slot holds nothing, a KeptReduction, or the mark that its
// pixels were handed out while a drawing was under way (so that what that
// drawing learned may be stale). A drawing takes what is kept for its own
// use and puts it back only into an empty slot.
const char kHandedOutMark = 0;

void*
HandedOut()
{
	return const_cast<char*>(&kHandedOutMark);
}

KeptReduction*
TakeKept(void** slot)
{
	void* kept = __atomic_exchange_n(slot, NULL, __ATOMIC_ACQ_REL);
	return kept != HandedOut() ? static_cast<KeptReduction*>(kept) : NULL;
}

void
PutKept(void** slot, KeptReduction* kept)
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
		delete static_cast<KeptReduction*>(kept);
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
	if (target != NULL && _Lock(target) != NULL && (status == B_OK
			|| status == B_NO_MEMORY)) {
		static_cast<bitmap_state*>(_Lock(target))->unfinished.store(
			status == B_NO_MEMORY);
	}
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
		NULL};
	switch (source->ColorSpace()) {
		case B_RGBA32:
			pixels.reduce = ReduceRow<rgba32_pixels>;
			break;
		case B_RGB32:
			pixels.reduce = ReduceRow<rgb32_pixels>;
			break;
		case B_GRAY8:
			pixels.reduce = ReduceRow<gray8_pixels>;
			break;
		case B_CMAP8:
			pixels.reduce = ReduceRow<cmap8_pixels>;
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
	bool keeps = sourceWidth / destWidth >= 1.0
		&& sourceHeight / destHeight >= 1.0
		&& KeepsFewCells((int32)(lastX - firstX) + 1, destWidth,
			(int32)(lastY - firstY) + 1, destHeight);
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
		axis_edges x;
		axis_edges y;
		if (x.Init(sourceWidth, left, destWidth, (int32)firstX, (int32)lastX)
				!= B_OK
			|| y.Init(sourceHeight, top, destHeight, (int32)firstY,
				(int32)lastY) != B_OK) {
			return B_NO_MEMORY;
		}
		KeptReduction* kept = TakeKept(_Kept(source));
		status_t status = kept != NULL ? kept->Draw(x, y, out)
			: B_NAME_NOT_FOUND;
		if (status == B_NAME_NOT_FOUND) {
			delete kept;
			kept = new (std::nothrow) KeptReduction;
			if (kept == NULL)
				status = B_NO_MEMORY;
			else if (fromReduced) {
				const BBitmap* reduced = deferred->Reduced();
				source_pixels reducedPixels = {_SourcePixels(reduced),
					reduced->BytesPerRow(), ReduceRow<rgba32_pixels>};
				status = kept->Build(reducedPixels, sourceWidth, sourceHeight,
					x, y, &deferred->X(), &deferred->Y());
			} else
				status = kept->Build(pixels, sourceWidth, sourceHeight, x, y);
			if (status == B_OK)
				status = kept->Draw(x, y, out);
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
	status_t status = columns.Build(sourceWidth, left, destWidth,
		(int32)firstX, (int32)lastX);
	if (status != B_OK)
		return status;
	status = rows.Build(sourceHeight, top, destHeight, (int32)firstY,
		(int32)lastY);
	if (status != B_OK)
		return status;
	int32 width = columns.Count();
	return Resample(pixels, columns, rows,
		[&out, width](int32 row, const float* sums) {
			out.WriteRow(row, sums, width);
		});
}

} // namespace BPrivate
