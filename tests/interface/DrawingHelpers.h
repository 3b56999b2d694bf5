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
// pixel i of destCount over count, by definition and in double precision.
// A picture far larger than the drawing is first averaged over blocks of
// floor(count / destCount / 12) pixels (where that is 2 or more; the last
// block takes what is left), each of its pixels counting alike. Then
// Lanczos (three lobes) runs on the blocks, or on the pixels themselves:
// about the centre of the destination pixel's extent, stretched to its
// width, over the blocks it reaches, normalised there. first is the index
// of the first source pixel weighted.
struct kernel_weights {
	int32 first;
	std::vector<double> weights;
};

inline kernel_weights
DownscalingWeights(int32 i, int32 destCount, int32 count)
{
	double scale = (double)count / destCount;
	int32 block = (int32)floor(scale / 12.0);
	if (block < 2)
		block = 1;
	int32 blocks = (count + block - 1) / block;
	double lastStart = (double)(blocks - 1) * block;
	auto onBlocks = [&](double position) {
		return position <= lastStart ? position / block
			: blocks - 1 + (position - lastStart) / (count - lastStart);
	};
	double from = onBlocks(i * scale);
	double to = onBlocks((i + 1) * scale);
	double stretch = std::max(to - from, 1.0);
	double centre = (from + to) / 2.0 - 0.5;
	int32 firstBlock = std::max(0, (int32)ceil(centre - 3.0 * stretch));
	int32 lastBlock = std::min(blocks - 1,
		(int32)floor(centre + 3.0 * stretch));
	std::vector<double> perBlock;
	double sum = 0.0;
	for (int32 k = firstBlock; k <= lastBlock; k++) {
		perBlock.push_back(Lanczos3((k - centre) / stretch));
		sum += perBlock.back();
	}
	kernel_weights w;
	w.first = firstBlock * block;
	for (int32 k = firstBlock; k <= lastBlock; k++) {
		int32 end = std::min((k + 1) * block, count);
		for (int32 j = k * block; j < end; j++)
			w.weights.push_back(perBlock[k - firstBlock] / sum / (end - k * block));
	}
	return w;
}

#endif // MOSSVANE_DRAWING_HELPERS_H
