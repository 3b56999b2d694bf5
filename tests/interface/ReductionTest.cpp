// Downscaled drawing against the exact result of its kernel, computed here
// in double precision straight from the definition: for the first drawing of
// a picture, for the ones after it (the large icon, then the mini one, and
// sizes unrelated to either), and after the picture's pixels have changed.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "DrawingHelpers.h"
#include "TransferFunctions.h"

namespace {

double
Linear(uint8 value)
{
	return BPrivate::SRGBToLinear(value / 255.0f);
}

// Unrounded, unlike the drawing's, to see how far its rounding lands.
double
Encoded(double linear)
{
	if (!(linear > 0.0))
		return 0.0;
	if (linear >= 1.0)
		return 255.0;
	return BPrivate::LinearToSRGB(linear) * 255.0;
}

// The B_RGBA32 picture drawn by the downscaling kernel over destWidth x
// destHeight pixels at the top-left of a width x height target,
// premultiplied in linear light, what overshoots held to [0, 1]; what the
// destination leaves uncovered stays zero. Channels are unrounded, so a
// result can be checked to within a level.
struct exact_pixel {
	double blue, green, red, alpha;
};

std::vector<exact_pixel>
ExactDrawing(const BBitmap& picture, int32 width, int32 height,
	int32 destWidth, int32 destHeight)
{
	int32 sourceWidth = picture.Bounds().IntegerWidth() + 1;
	int32 sourceHeight = picture.Bounds().IntegerHeight() + 1;
	const uint8* bits = static_cast<const uint8*>(
		const_cast<BBitmap&>(picture).Bits());
	std::vector<exact_pixel> out((size_t)width * height, exact_pixel{0, 0, 0, 0});
	double linear[256];
	for (int v = 0; v < 256; v++)
		linear[v] = Linear((uint8)v);
	std::vector<kernel_weights> columns;
	for (int32 x = 0; x < destWidth && x < width; x++)
		columns.push_back(DownscalingWeights(x, destWidth, sourceWidth));
	for (int32 y = 0; y < destHeight && y < height; y++) {
		kernel_weights down = DownscalingWeights(y, destHeight, sourceHeight);
		for (int32 x = 0; x < destWidth && x < width; x++) {
			const kernel_weights& across = columns[x];
			double sum[4] = {0, 0, 0, 0};
			for (size_t j = 0; j < down.weights.size(); j++) {
				const uint8* row = bits + (size_t)(down.first + j)
					* picture.BytesPerRow();
				for (size_t i = 0; i < across.weights.size(); i++) {
					double w = down.weights[j] * across.weights[i];
					const uint8* p = row + 4 * (across.first + i);
					double alpha = p[3] / 255.0;
					for (int c = 0; c < 3; c++)
						sum[c] += w * alpha * linear[p[c]];
					sum[3] += w * alpha;
				}
			}
			exact_pixel& result = out[(size_t)y * width + x];
			result.alpha = std::min(std::max(sum[3], 0.0), 1.0) * 255.0;
			if (result.alpha >= 0.5) {
				double* channels[] = {&result.blue, &result.green, &result.red};
				for (int c = 0; c < 3; c++)
					*channels[c] = Encoded(std::min(sum[c] / sum[3], 1.0));
			} else
				result.alpha = 0.0;
		}
	}
	return out;
}

// Every channel of every pixel within one level of the exact value. A
// pixel with no coverage has no colour to compare.
void
ExpectWithinALevel(const std::vector<exact_pixel>& exact,
	const std::vector<bgra>& drawn, const std::string& what)
{
	ASSERT_EQ(exact.size(), drawn.size());
	int32 worst = 0;
	size_t worstAt = 0;
	for (size_t i = 0; i < exact.size(); i++) {
		const exact_pixel& e = exact[i];
		const bgra& d = drawn[i];
		double levels = fabs(d.alpha - e.alpha);
		if (e.alpha > 0.5) {
			levels = fmax(levels, fabs(d.blue - e.blue));
			levels = fmax(levels, fabs(d.green - e.green));
			levels = fmax(levels, fabs(d.red - e.red));
		}
		// Rounding to a level adds half of one.
		int32 off = (int32)ceil(levels - 0.5 - 1e-9);
		if (off > worst) {
			worst = off;
			worstAt = i;
		}
	}
	EXPECT_LE(worst, 1) << what << ": pixel " << worstAt;
}

uint32
Random(uint32* seed)
{
	*seed = *seed * 1664525 + 1013904223;
	return *seed >> 8;
}

struct picture_case {
	const char* name;
	int32 width;
	int32 height;
	bgra (*pixel)(int32 x, int32 y);
};

bgra
Noise(int32 x, int32 y)
{
	uint32 seed = (uint32)(x * 7919 + y * 104729);
	Random(&seed);
	uint8 alphas[] = {0, 255, 255, 128, 3, 200};
	return {(uint8)Random(&seed), (uint8)Random(&seed), (uint8)Random(&seed),
		alphas[Random(&seed) % 6]};
}

// Where averaging in the encoded values would go wrong most.
bgra
Checkerboard(int32 x, int32 y)
{
	uint8 v = (x + y) % 2 ? 255 : 0;
	return Opaque(v, v, v);
}

bgra
ThinLines(int32 x, int32 y)
{
	return x % 7 == 0 || y % 11 == 0 ? Opaque(255, 255, 255)
		: Opaque(10, 20, 30);
}

bgra
Gradient(int32 x, int32 y)
{
	return Opaque((uint8)(x * 255 / 640), (uint8)(y * 255 / 480),
		(uint8)((x + y) % 256));
}

// One dark line a pixel wide, across and down, on a light ground: the
// stroke a box average smears into its neighbours.
bgra
OnePixelLine(int32 x, int32 y)
{
	return x == 211 || y == 97 || x == y ? Opaque(20, 24, 30)
		: Opaque(235, 232, 225);
}

// A sprite of 72 pixels with alpha: an outlined disc on nothing, a soft
// shadow beside it; the kernel's lobes reach the transparent ground.
bgra
Sprite(int32 x, int32 y)
{
	double dx = x - 33.5, dy = y - 35.5;
	double r = sqrt(dx * dx + dy * dy);
	if (r < 24.0)
		return Opaque((uint8)(200 + x / 2), (uint8)(60 + y), 40);
	if (r < 26.0)
		return Opaque(10, 10, 10);
	if (x > 50 && y > 55)
		return bgra{0, 0, 0, 96};
	return bgra{0, 255, 0, 0};
}

const picture_case kPictures[] = {
	{"noise with alpha", 203, 157, Noise},
	{"one-pixel line", 400, 300, OnePixelLine},
	{"sprite of 72 pixels with alpha", 72, 72, Sprite},
	{"checkerboard", 640, 480, Checkerboard},
	{"thin lines", 317, 701, ThinLines},
	{"gradient", 640, 480, Gradient},
};

// A sequence of drawings of one picture: target size and destination
// extent (last column and row), each checked in turn.
struct drawing {
	int32 target;
	int32 extentX;
	int32 extentY;
};

struct sequence_case {
	const char* name;
	std::vector<drawing> drawings;
};

const sequence_case kSequences[] = {
	{"large then mini", {{32, 31, 23}, {16, 15, 11}}},
	{"odd extents", {{32, 31, 22}, {16, 15, 11}}},
	{"tall", {{32, 10, 31}, {16, 5, 15}}},
	{"mini first, then large, then mini", {{16, 15, 11}, {32, 31, 23},
		{16, 15, 11}}},
	{"the same size twice, then an unrelated one", {{32, 31, 31},
		{32, 31, 31}, {24, 20, 17}, {16, 15, 15}}},
	{"clipped by the target", {{16, 31, 23}, {16, 15, 11}}},
};

} // namespace

TEST(Reduction, EveryDrawingIsWithinALevelOfTheExactKernel)
{
	for (const picture_case& picture : kPictures) {
		std::unique_ptr<BBitmap> bitmap = MakePicture(picture.width,
			picture.height, [&](int32 x, int32 y) { return picture.pixel(x, y); });
		for (const sequence_case& sequence : kSequences) {
			// A fresh copy for each sequence, so that each starts with
			// nothing learned.
			std::unique_ptr<BBitmap> source = MakePicture(picture.width,
				picture.height,
				[&](int32 x, int32 y) { return picture.pixel(x, y); });
			for (size_t i = 0; i < sequence.drawings.size(); i++) {
				const drawing& d = sequence.drawings[i];
				std::vector<bgra> drawn = DrawTrueColor(source.get(), d.target,
					d.target, BRect(0, 0, d.extentX, d.extentY));
				ExpectWithinALevel(ExactDrawing(*bitmap, d.target,
					d.target, d.extentX + 1, d.extentY + 1), drawn,
					std::string(picture.name) + ", " + sequence.name
						+ ", drawing " + std::to_string(i + 1));
			}
		}
	}
}

// A drawing that is not kept (here, enlarged down the picture) takes the
// same kernel across, far larger pictures by blocks too: the picture's rows
// are alike, so each drawn row is the exact drawing of one of them.
TEST(Reduction, ADrawingThatIsNotKeptTakesTheSameKernel)
{
	const int32 widths[] = {1999, 90};  // by blocks of 4, and pixel by pixel
	for (int32 width : widths) {
		auto column = [](int32 x, int32) {
			return x % 37 == 0 || x % 53 == 1 ? Opaque(20, 24, 30)
				: Opaque((uint8)(x % 251), 200, (uint8)(255 - x % 199));
		};
		std::unique_ptr<BBitmap> picture = MakePicture(width, 4, column);
		std::unique_ptr<BBitmap> row = MakePicture(width, 1, column);
		std::vector<exact_pixel> exact = ExactDrawing(*row, 40, 1, 40, 1);
		std::vector<bgra> drawn = DrawTrueColor(picture.get(), 40, 8,
			BRect(0, 0, 39, 7));
		for (int32 y = 0; y < 8; y++) {
			ExpectWithinALevel(exact, std::vector<bgra>(drawn.begin() + 40 * y,
				drawn.begin() + 40 * (y + 1)), std::to_string(width)
				+ " wide, row " + std::to_string(y));
		}
	}
}

TEST(Reduction, ADrawingAfterThePixelsChangedSeesTheNewPixels)
{
	std::unique_ptr<BBitmap> picture = MakePicture(640, 480, Gradient);
	DrawTrueColor(picture.get(), 32, 32, BRect(0, 0, 31, 23));

	// Written through Bits() after the first drawing, as a caller may.
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (int32 i = 0; i < picture->BitsLength(); i += 4)
		bits[i] = 255 - bits[i];
	std::unique_ptr<BBitmap> changed = MakePicture(640, 480,
		[](int32 x, int32 y) {
			bgra p = Gradient(x, y);
			p.blue = 255 - p.blue;
			return p;
		});
	ExpectWithinALevel(ExactDrawing(*changed, 16, 16, 16, 12),
		DrawTrueColor(picture.get(), 16, 16, BRect(0, 0, 15, 11)), "mini");
}

// Drawing only reads the source, so threads may draw the same picture at
// once; what one of them keeps must never be used or freed under another.
namespace {

bool
Same(const std::vector<bgra>& a, const std::vector<bgra>& b)
{
	return a.size() == b.size()
		&& memcmp(a.data(), b.data(), a.size() * sizeof(bgra)) == 0;
}

} // namespace

TEST(Reduction, ThreadsDrawingOnePictureAtOnceAllGetTheSameIcons)
{
	std::unique_ptr<BBitmap> picture = MakePicture(640, 480, Gradient);
	std::vector<bgra> large = DrawTrueColor(picture.get(), 32, 32,
		BRect(0, 0, 31, 23));
	std::vector<bgra> mini = DrawTrueColor(picture.get(), 16, 16,
		BRect(0, 0, 15, 11));

	constexpr int kThreads = 4;
	int mismatches[kThreads] = {};
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		threads.emplace_back([&, t]() {
			for (int i = 0; i < 50; i++) {
				bool miniFirst = (i + t) % 2 == 1;
				if (miniFirst && !Same(mini, DrawTrueColor(picture.get(), 16,
						16, BRect(0, 0, 15, 11)))) {
					mismatches[t]++;
				}
				if (!Same(large, DrawTrueColor(picture.get(), 32, 32,
						BRect(0, 0, 31, 23)))) {
					mismatches[t]++;
				}
				if (!miniFirst && !Same(mini, DrawTrueColor(picture.get(), 16,
						16, BRect(0, 0, 15, 11)))) {
					mismatches[t]++;
				}
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	for (int t = 0; t < kThreads; t++)
		EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}
