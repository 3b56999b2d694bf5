// Pictures made in memory and icons drawn from them the way the add-on
// draws them.
#ifndef MOSSVANE_DRAWING_HELPERS_H
#define MOSSVANE_DRAWING_HELPERS_H

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "IconDrawing.h"
#include "Lanczos.h"
#include "Kits.h"

struct bgra {
	uint8 blue, green, red, alpha;
};

inline std::unique_ptr<BBitmap>
MakePicture(int32 width, int32 height,
	const std::function<bgra(int32, int32)>& pixel)
{
	std::unique_ptr<BBitmap> picture(new BBitmap(
		BRect(0, 0, width - 1, height - 1), B_RGBA32));
	EXPECT_EQ(B_OK, picture->InitCheck());
	for (int32 y = 0; y < height; y++) {
		uint8* row = static_cast<uint8*>(picture->Bits())
			+ y * picture->BytesPerRow();
		for (int32 x = 0; x < width; x++) {
			bgra p = pixel(x, y);
			memcpy(row + 4 * x, &p, 4);
		}
	}
	return picture;
}

inline bgra
Opaque(uint8 red, uint8 green, uint8 blue)
{
	return {blue, green, red, 255};
}

// What ScaleBitmapToIcon does: a transparent size x size icon, the picture
// drawn into destination through an attached view.
inline std::vector<uint8>
DrawIcon(const BBitmap* picture, int32 size, BRect destination)
{
	std::vector<uint8> pixels = DrawIconLikeTheAddOn(picture, size, destination);
	EXPECT_FALSE(pixels.empty());
	return pixels;
}

// Draws into a B_RGBA32 target of width x height and returns its pixels.
inline std::vector<bgra>
DrawTrueColor(const BBitmap* picture, int32 width, int32 height,
	BRect destination)
{
	BRect frame(0, 0, width - 1, height - 1);
	BBitmap target(frame, B_RGBA32, true);
	BView* view = new BView(frame, "view", B_FOLLOW_NONE, B_WILL_DRAW);
	target.Lock();
	target.AddChild(view);
	view->DrawBitmap(picture, destination);
	target.RemoveChild(view);
	target.Unlock();
	delete view;
	std::vector<bgra> pixels;
	for (int32 y = 0; y < height; y++) {
		const bgra* row = reinterpret_cast<const bgra*>(
			static_cast<uint8*>(target.Bits()) + y * target.BytesPerRow());
		pixels.insert(pixels.end(), row, row + width);
	}
	return pixels;
}

// The weights a downscaling drawing gives the source pixels of destination
// pixel i of destCount over count, by definition and in double precision:
// Lanczos (three lobes) about the centre of the pixel's extent in the
// source, stretched by the reduction, over the source pixels it reaches,
// normalised there. first is the index of the first weight.
struct kernel_weights {
	int32 first;
	std::vector<double> weights;
};

inline kernel_weights
DownscalingWeights(int32 i, int32 destCount, int32 count)
{
	double scale = (double)count / destCount;
	double centre = (i + 0.5) * scale - 0.5;
	kernel_weights k;
	k.first = std::max(0, (int32)ceil(centre - 3.0 * scale));
	int32 last = std::min(count - 1, (int32)floor(centre + 3.0 * scale));
	double sum = 0.0;
	for (int32 j = k.first; j <= last; j++) {
		k.weights.push_back(Lanczos3((j - centre) / scale));
		sum += k.weights.back();
	}
	for (double& weight : k.weights)
		weight /= sum;
	return k;
}

#endif // MOSSVANE_DRAWING_HELPERS_H
