// Downscaled drawing against the exact area average, computed here in
// double precision straight from the definition: for the first drawing of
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

// The share of source pixel j (of count) that destination pixel i (of
// destCount) covers.
double
Overlap(int32 i, int32 destCount, int32 j, int32 count)
{
	double scale = (double)count / destCount;
	return fmax(0.0, fmin((i + 1) * scale, j + 1.0) - fmax(i * scale, (double)j));
}

// The source pixels that destination pixel i may cover.
int32
FirstCovered(int32 i, int32 destCount, int32 count)
{
	return (int32)floor((double)i * count / destCount);
}

int32
LastCovered(int32 i, int32 destCount, int32 count)
{
	return std::min(count - 1, (int32)ceil((double)(i + 1) * count / destCount));
}

// The B_RGBA32 picture averaged by area over destWidth x destHeight pixels
// at the top-left of a width x height target, premultiplied in linear
// light; what the destination leaves uncovered stays zero. Channels are
// unrounded, so a result can be checked to within a level.
struct exact_pixel {
	double blue, green, red, alpha;
};

std::vector<exact_pixel>
ExactAreaAverage(const BBitmap& picture, int32 width, int32 height,
	int32 destWidth, int32 destHeight)
{
	int32 sourceWidth = picture.Bounds().IntegerWidth() + 1;
	int32 sourceHeight = picture.Bounds().IntegerHeight() + 1;
	const uint8* bits = static_cast<const uint8*>(
		const_cast<BBitmap&>(picture).Bits());
	std::vector<exact_pixel> out((size_t)width * height, exact_pixel{0, 0, 0, 0});
	for (int32 y = 0; y < destHeight && y < height; y++) {
		for (int32 x = 0; x < destWidth && x < width; x++) {
			double sum[4] = {0, 0, 0, 0};
			double total = 0.0;
			for (int32 j = FirstCovered(y, destHeight, sourceHeight);
					j <= LastCovered(y, destHeight, sourceHeight); j++) {
				double wy = Overlap(y, destHeight, j, sourceHeight);
				if (wy == 0.0)
					continue;
				const uint8* row = bits + (size_t)j * picture.BytesPerRow();
				for (int32 i = FirstCovered(x, destWidth, sourceWidth);
						i <= LastCovered(x, destWidth, sourceWidth); i++) {
					double w = wy * Overlap(x, destWidth, i, sourceWidth);
					if (w == 0.0)
						continue;
					const uint8* p = row + 4 * i;
					double alpha = p[3] / 255.0;
					for (int c = 0; c < 3; c++)
						sum[c] += w * alpha * Linear(p[c]);
					sum[3] += w * alpha;
					total += w;
				}
			}
			exact_pixel& result = out[(size_t)y * width + x];
			double alpha = sum[3] / total;
			result.alpha = alpha * 255.0;
			if (sum[3] > 0.0) {
				result.blue = Encoded(sum[0] / sum[3]);
				result.green = Encoded(sum[1] / sum[3]);
				result.red = Encoded(sum[2] / sum[3]);
			}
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

const picture_case kPictures[] = {
	{"noise with alpha", 203, 157, Noise},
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

TEST(Reduction, EveryDrawingIsWithinALevelOfTheExactAreaAverage)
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
				ExpectWithinALevel(ExactAreaAverage(*bitmap, d.target,
					d.target, d.extentX + 1, d.extentY + 1), drawn,
					std::string(picture.name) + ", " + sequence.name
						+ ", drawing " + std::to_string(i + 1));
			}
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
	ExpectWithinALevel(ExactAreaAverage(*changed, 16, 16, 16, 12),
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
