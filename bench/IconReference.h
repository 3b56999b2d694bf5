// What the quality benches measure icons against: the fitted rectangle
// resampled with Lanczos (three lobes) in linear light with premultiplied
// alpha, in float, and the small statistics they report.
#ifndef MOSSVANE_BENCH_ICON_REFERENCE_H
#define MOSSVANE_BENCH_ICON_REFERENCE_H

#include <algorithm>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

#include <filesystem>

#include "IconConversion.h"
#include "Kits.h"
#include "Lanczos.h"
#include "PaletteSearch.h"
#include "SystemPalette.h"
#include "TransferFunctions.h"

namespace BPrivate {

struct tap_list {
	std::vector<int32> first;
	std::vector<std::vector<float>> weights;
};

// Lanczos taps of each of count destination pixels over sourceCount source
// pixels; the kernel widens with the reduction. Taps beyond the edge are
// dropped and the rest renormalised.
inline tap_list
LanczosTaps(int32 sourceCount, int32 count)
{
	tap_list taps;
	double scale = (double)sourceCount / count;
	double stretch = std::max(scale, 1.0);
	for (int32 i = 0; i < count; i++) {
		double centre = (i + 0.5) * scale - 0.5;
		int32 from = std::max<int32>(0, (int32)ceil(centre - 3.0 * stretch));
		int32 to = std::min<int32>(sourceCount - 1,
			(int32)floor(centre + 3.0 * stretch));
		std::vector<float> weights;
		double sum = 0.0;
		for (int32 j = from; j <= to; j++) {
			double weight = Lanczos3((j - centre) / stretch);
			weights.push_back((float)weight);
			sum += weight;
		}
		for (float& weight : weights)
			weight = (float)(weight / sum);
		taps.first.push_back(from);
		taps.weights.push_back(weights);
	}
	return taps;
}

// The reference: premultiplied linear red, green, blue, alpha of each
// pixel of the (width + 1) x (height + 1) rectangle, unclamped.
inline std::vector<float>
Reference(const BBitmap* picture, uint16 width, uint16 height)
{
	int32 sourceWidth = picture->Bounds().IntegerWidth() + 1;
	int32 sourceHeight = picture->Bounds().IntegerHeight() + 1;
	int32 columns = width + 1;
	int32 rows = height + 1;
	float linear[256];
	for (int i = 0; i < 256; i++)
		linear[i] = SRGBToLinear(i / 255.0f);
	tap_list across = LanczosTaps(sourceWidth, columns);
	tap_list down = LanczosTaps(sourceHeight, rows);

	std::vector<float> reduced((size_t)sourceHeight * columns * 4);
	std::vector<float> row((size_t)sourceWidth * 4);
	const uint8* bits = static_cast<const uint8*>(
		const_cast<BBitmap*>(picture)->Bits());
	for (int32 y = 0; y < sourceHeight; y++) {
		const uint8* p = bits + (size_t)y * picture->BytesPerRow();
		for (int32 x = 0; x < sourceWidth; x++, p += 4) {
			float alpha = p[3] / 255.0f;
			row[4 * x] = linear[p[2]] * alpha;
			row[4 * x + 1] = linear[p[1]] * alpha;
			row[4 * x + 2] = linear[p[0]] * alpha;
			row[4 * x + 3] = alpha;
		}
		for (int32 i = 0; i < columns; i++) {
			float sum[4] = {0, 0, 0, 0};
			const std::vector<float>& weights = across.weights[i];
			const float* in = &row[4 * across.first[i]];
			for (size_t t = 0; t < weights.size(); t++, in += 4) {
				for (int c = 0; c < 4; c++)
					sum[c] += in[c] * weights[t];
			}
			memcpy(&reduced[((size_t)y * columns + i) * 4], sum, sizeof(sum));
		}
	}
	std::vector<float> out((size_t)rows * columns * 4, 0.0f);
	for (int32 k = 0; k < rows; k++) {
		const std::vector<float>& weights = down.weights[k];
		for (size_t t = 0; t < weights.size(); t++) {
			const float* in = &reduced[(size_t)(down.first[k] + t) * columns * 4];
			float* to = &out[(size_t)k * columns * 4];
			for (int32 i = 0; i < columns * 4; i++)
				to[i] += in[i] * weights[t];
		}
	}
	return out;
}

constexpr double kColourful = 10.0;     // chroma of a colourful pixel

inline bool
IsGrey(uint8 index)
{
	const palette_color& c = kSystemPalette[index];
	return c.red == c.green && c.green == c.blue;
}

// The reference's colour of each pixel of the rectangle (Lab), and whether
// it is opaque.
struct reference_pixels {
	int32 columns = 0;
	int32 rows = 0;
	std::vector<lab_color> lab;
	std::vector<bool> opaque;
	std::vector<double> floors;
	std::vector<uint8> nearest;     // the floor's palette entry
};

inline reference_pixels
MakeReference(const PaletteSearch& search, const BBitmap* picture,
	uint16 width, uint16 height)
{
	std::vector<float> sums = Reference(picture, width, height);
	reference_pixels r;
	r.columns = width + 1;
	r.rows = height + 1;
	size_t count = (size_t)r.columns * r.rows;
	r.lab.resize(count);
	r.opaque.resize(count);
	r.floors.resize(count);
	r.nearest.resize(count);
	for (size_t i = 0; i < count; i++) {
		const float* s = &sums[i * 4];
		r.opaque[i] = std::min(std::max(s[3], 0.0f), 1.0f) >= 0.5f;
		if (!r.opaque[i])
			continue;
		double channel[3];
		for (int c = 0; c < 3; c++)
			channel[c] = std::min(std::max((double)s[c] / s[3], 0.0), 1.0);
		r.lab[i] = LabFromLinearRGB(channel[0], channel[1], channel[2]);
		r.nearest[i] = search.Nearest(r.lab[i], &r.floors[i]);
	}
	return r;
}


// Where the add-on draws a picture's large icon and its mini one: the
// fitted rectangle's last column and row, in an icon of size.
struct icon_rectangle {
	int32 size;
	uint16 width;
	uint16 height;
};

inline void
FittedRectangles(const BBitmap* picture, icon_rectangle icons[2])
{
	uint16 width = ExtentFromDifference(picture->Bounds().right
		- picture->Bounds().left);
	uint16 height = ExtentFromDifference(picture->Bounds().bottom
		- picture->Bounds().top);
	ScaleToFit(width, height);
	icons[0] = {B_LARGE_ICON, width, height};
	icons[1] = {B_MINI_ICON, (uint16)(width >> 1), (uint16)(height >> 1)};
}

inline double
Percentile(std::vector<double> values, double share)
{
	if (values.empty())
		return 0.0;
	std::sort(values.begin(), values.end());
	return values[std::min(values.size() - 1,
		(size_t)(share * (values.size() - 1) + 0.5))];
}

inline double
Mean(const std::vector<double>& values)
{
	double sum = 0.0;
	for (double value : values)
		sum += value;
	return values.empty() ? 0.0 : sum / values.size();
}

// The files of a folder (searched through, in name order), or the path
// itself.
inline void
CollectPictures(const std::string& argument, std::vector<std::string>& paths)
{
	std::error_code error;
	if (!std::filesystem::is_directory(argument, error)) {
		paths.push_back(argument);
		return;
	}
	std::vector<std::string> found;
	for (auto it = std::filesystem::recursive_directory_iterator(argument,
			error); !error && it != std::filesystem::recursive_directory_iterator();
			it.increment(error)) {
		if (it->is_regular_file(error))
			found.push_back(it->path().string());
	}
	std::sort(found.begin(), found.end());
	paths.insert(paths.end(), found.begin(), found.end());
}

} // namespace BPrivate

#endif // MOSSVANE_BENCH_ICON_REFERENCE_H
