// Drawing a picture into a bitmap through a view: placement, scaling in
// linear light, alpha, and never a byte outside the target.
#include <gtest/gtest.h>

#include <math.h>

#include "DrawingHelpers.h"

namespace {

constexpr uint8 kT = 0xFF;      // B_TRANSPARENT_MAGIC_CMAP8
constexpr uint8 kRed = 42;
constexpr uint8 kBlue = 32;

uint8
At(const std::vector<uint8>& icon, int32 size, int32 x, int32 y)
{
	return icon[y * size + x];
}

uint8
SRGB(double linear)
{
	double value = linear <= 0.0031308 ? linear * 12.92
		: 1.055 * pow(linear, 1 / 2.4) - 0.055;
	return (uint8)floor(value * 255 + 0.5);
}

} // namespace

TEST(DrawBitmap, ExportsTheTransparentIndex)
{
	EXPECT_EQ(0xFF, B_TRANSPARENT_MAGIC_CMAP8);
}

// The whole picture lands in the destination's inclusive rectangle from
// (0, 0); the rest of the icon keeps its transparent fill. A picture split
// into a red and a blue half keeps its halves on their sides.
TEST(DrawBitmap, SplitPictureFillsDestinationAndLeavesBandsTransparent)
{
	struct placement {
		int32 pictureWidth, pictureHeight;
		int32 size;
		int32 right, bottom;    // the destination's extent
	};
	const placement cases[] = {
		{640, 480, 32, 31, 23},     // wide: a band along the bottom
		{640, 480, 16, 15, 11},
		{330, 960, 32, 10, 31},     // tall: a band along the right
		{100, 100, 32, 31, 31},     // square: every pixel
		{100, 100, 16, 15, 15},
		{2, 1, 32, 31, 0},          // one row
		{16, 8, 32, 31, 14},        // enlarged
	};
	for (const placement& c : cases) {
		SCOPED_TRACE(testing::Message() << c.pictureWidth << "x"
			<< c.pictureHeight << " into " << c.right << "x" << c.bottom);
		auto picture = MakePicture(c.pictureWidth, c.pictureHeight,
			[&](int32 x, int32) {
				return x < c.pictureWidth / 2 ? Opaque(255, 0, 0)
					: Opaque(0, 0, 255);
			});
		std::vector<uint8> icon = DrawIcon(picture.get(), c.size,
			BRect(0, 0, c.right, c.bottom));
		int32 columns = c.right + 1;
		// Downscaled, only the columns the kernel reaches across the middle
		// (three on either side) may mix the halves; enlarged,
		// interpolation blends the middle half.
		int32 edge = columns < c.pictureWidth ? columns / 2 - 3
			: (columns + 3) / 4;
		for (int32 y = 0; y < c.size; y++) {
			for (int32 x = 0; x < c.size; x++) {
				uint8 pixel = At(icon, c.size, x, y);
				if (x > c.right || y > c.bottom) {
					ASSERT_EQ(kT, pixel) << x << "," << y;
				} else if (x < edge || x >= columns - edge) {
					ASSERT_EQ(x < columns / 2 ? kRed : kBlue, pixel)
						<< x << "," << y;
				}
			}
		}
	}
}

// Weighting is done in linear light: black and white make the sRGB value
// of half the light (188), not 128. Downscaling weighs each source pixel by
// the windowed sinc stretched by the reduction; upscaling interpolates
// between pixel centres.
TEST(DrawBitmap, ScalesInLinearLight)
{
	auto gray = [](uint8 v) { return Opaque(v, v, v); };
	auto blackWhite = MakePicture(2, 1, [&](int32 x, int32) {
		return gray(x == 0 ? 0 : 255);
	});
	std::vector<bgra> one = DrawTrueColor(blackWhite.get(), 1, 1,
		BRect(0, 0, 0, 0));
	EXPECT_EQ(SRGB(0.5), one[0].red);
	EXPECT_EQ(188, one[0].green);
	EXPECT_EQ(255, one[0].alpha);

	// Three pixels into two: the white middle one, half a source pixel
	// from each centre, counts alike for both.
	auto middle = MakePicture(3, 1, [&](int32 x, int32) {
		return gray(x == 1 ? 255 : 0);
	});
	std::vector<bgra> two = DrawTrueColor(middle.get(), 2, 1,
		BRect(0, 0, 1, 0));
	kernel_weights first = DownscalingWeights(0, 2, 3);
	ASSERT_EQ(0, first.first);
	ASSERT_EQ(3u, first.weights.size());
	EXPECT_EQ(SRGB(first.weights[1]), two[0].red);
	EXPECT_EQ(two[0].red, two[1].red);

	// Two pixels onto four: centres at -0.25, 0.25, 0.75, 1.25 of the
	// source, the outer ones held at the edge.
	std::vector<bgra> four = DrawTrueColor(blackWhite.get(), 4, 1,
		BRect(0, 0, 3, 0));
	EXPECT_EQ(0, four[0].red);
	EXPECT_EQ(SRGB(0.25), four[1].red);
	EXPECT_EQ(SRGB(0.75), four[2].red);
	EXPECT_EQ(255, four[3].red);

	// Equal sizes copy.
	auto ramp = MakePicture(7, 5, [](int32 x, int32 y) {
		return bgra{(uint8)(x * 30), (uint8)(y * 50), (uint8)(x * y), 255};
	});
	std::vector<bgra> same = DrawTrueColor(ramp.get(), 7, 5,
		BRect(0, 0, 6, 4));
	for (int32 y = 0; y < 5; y++) {
		for (int32 x = 0; x < 7; x++) {
			EXPECT_EQ(x * 30, same[y * 7 + x].blue);
			EXPECT_EQ(y * 50, same[y * 7 + x].green);
			EXPECT_EQ(x * y, same[y * 7 + x].red);
		}
	}
}

// Alpha is averaged premultiplied: the colour under a transparent pixel
// does not bleed in, and under half coverage gives the transparent index.
TEST(DrawBitmap, CoverageBelowHalfIsTransparent)
{
	struct coverage_case {
		int32 opaque;       // of ten pixels
		uint8 expected;
	};
	const coverage_case cases[] = {
		{0, kT}, {4, kT}, {5, kRed}, {6, kRed}, {10, kRed},
	};
	for (const coverage_case& c : cases) {
		SCOPED_TRACE(c.opaque);
		auto picture = MakePicture(10, 1, [&](int32 x, int32) {
			// Transparent pixels carry green that must not show.
			return x < c.opaque ? Opaque(255, 0, 0) : bgra{0, 255, 0, 0};
		});
		std::vector<uint8> icon = DrawIcon(picture.get(), 16,
			BRect(0, 0, 0, 0));
		EXPECT_EQ(c.expected, icon[0]);
		for (size_t i = 1; i < icon.size(); i++)
			ASSERT_EQ(kT, icon[i]);
	}

	// A picture with a transparent left half keeps it in the icon.
	auto half = MakePicture(64, 64, [](int32 x, int32) {
		return x < 32 ? bgra{0, 0, 0, 0} : Opaque(0, 0, 255);
	});
	std::vector<uint8> icon = DrawIcon(half.get(), 32, BRect(0, 0, 31, 31));
	for (int32 y = 0; y < 32; y++) {
		for (int32 x = 0; x < 32; x++)
			ASSERT_EQ(x < 16 ? kT : kBlue, At(icon, 32, x, y));
	}
}

// A guard frame around the view's frame, inside a larger bitmap, stays as
// it was whatever the rectangle; the view's own area is drawn only where
// the rectangle meets it.
TEST(DrawBitmap, NeverWritesOutsideTheViewOrTheBitmap)
{
	const float kNaN = nanf("");
	const BRect rectangles[] = {
		BRect(0, 0, 31, 31),
		BRect(-100, -100, 1000, 1000),
		BRect(-50, -50, -1, -1),
		BRect(32, 32, 100, 100),
		BRect(20, -5, 40, 50),
		BRect(5, 5, 4, 4),          // empty
		BRect(-1e30f, -1e30f, 1e30f, 1e30f),
		BRect(-1e30f, 0, -1e29f, 31),
		BRect(kNaN, 0, 31, 31),
		BRect(0, 0, INFINITY, 31),
	};
	auto picture = MakePicture(50, 40, [](int32 x, int32 y) {
		return Opaque(x * 5, y * 6, 128);
	});
	for (const BRect& r : rectangles) {
		SCOPED_TRACE(testing::Message() << r.left << "," << r.top << ","
			<< r.right << "," << r.bottom);
		BBitmap target(BRect(0, 0, 47, 47), B_CMAP8, true);
		memset(target.Bits(), 0xAB, target.BitsLength());
		BView* view = new BView(BRect(8, 8, 39, 39), "view", B_FOLLOW_NONE,
			B_WILL_DRAW);
		target.Lock();
		target.AddChild(view);
		view->DrawBitmapAsync(picture.get(), r);
		view->Sync();
		target.RemoveChild(view);
		target.Unlock();
		delete view;
		const uint8* bits = static_cast<const uint8*>(target.Bits());
		for (int32 y = 0; y < 48; y++) {
			for (int32 x = 0; x < 48; x++) {
				uint8 pixel = bits[y * target.BytesPerRow() + x];
				bool inView = x >= 8 && x <= 39 && y >= 8 && y <= 39;
				bool inRect = isfinite(r.left) && isfinite(r.right)
					&& x - 8 >= r.left && x - 8 <= r.right
					&& y - 8 >= r.top && y - 8 <= r.bottom;
				if (!inView || !inRect)
					ASSERT_EQ(0xAB, pixel) << x << "," << y;
				else
					ASSERT_NE(0xAB, pixel) << x << "," << y;
			}
		}
	}
}

// Drawing needs an attached view and a usable picture; anything else draws
// nothing.
TEST(DrawBitmap, DrawsNothingWithoutATargetOrSource)
{
	auto picture = MakePicture(4, 4, [](int32, int32) {
		return Opaque(255, 0, 0);
	});
	BView detached(BRect(0, 0, 15, 15), "view", B_FOLLOW_NONE, B_WILL_DRAW);
	detached.DrawBitmapAsync(picture.get(), BRect(0, 0, 15, 15));
	detached.Sync();

	std::vector<uint8> icon = DrawIcon(NULL, 16, BRect(0, 0, 15, 15));
	for (uint8 pixel : icon)
		ASSERT_EQ(kT, pixel);

	BBitmap invalid(BRect(0, 0, -5, -5), B_RGBA32);
	EXPECT_NE(B_OK, invalid.InitCheck());
	icon = DrawIcon(&invalid, 16, BRect(0, 0, 15, 15));
	for (uint8 pixel : icon)
		ASSERT_EQ(kT, pixel);
}

// Sources in every colour space the kit holds; a palette source keeps its
// transparent pixels transparent.
TEST(DrawBitmap, ReadsEverySourceColorSpace)
{
	BBitmap gray(BRect(0, 0, 3, 3), B_GRAY8);
	memset(gray.Bits(), 255, gray.BitsLength());
	std::vector<uint8> icon = DrawIcon(&gray, 16, BRect(0, 0, 15, 15));
	EXPECT_EQ(63, icon[0]);

	BBitmap rgb(BRect(0, 0, 3, 3), B_RGB32);
	uint8* bits = static_cast<uint8*>(rgb.Bits());
	for (int32 i = 0; i < rgb.BitsLength(); i += 4) {
		bits[i] = 255;      // blue; the fourth byte stays 0 and is ignored
	}
	icon = DrawIcon(&rgb, 16, BRect(0, 0, 15, 15));
	EXPECT_EQ(kBlue, icon[0]);

	BBitmap cmap(BRect(0, 0, 3, 3), B_CMAP8);
	memset(cmap.Bits(), kRed, cmap.BitsLength());
	memset(cmap.Bits(), kT, 2 * cmap.BytesPerRow());
	icon = DrawIcon(&cmap, 16, BRect(0, 0, 15, 15));
	EXPECT_EQ(kT, At(icon, 16, 5, 2));
	EXPECT_EQ(kRed, At(icon, 16, 5, 13));
}
