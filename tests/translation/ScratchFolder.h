// The translation tests' fixture: a scratch folder per test, and loading
// pictures from it.
#ifndef MOSSVANE_TESTS_SCRATCH_FOLDER_H
#define MOSSVANE_TESTS_SCRATCH_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

#include "PictureWriters.h"
#include "TestFiles.h"

class ScratchFolder : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fFolder.IsValid());
	}

	std::string Path(const std::string& name) const
	{
		return fFolder / name;
	}

	std::unique_ptr<BBitmap> Load(const std::string& name, const bytes& data)
	{
		WriteFile(Path(name), data);
		return std::unique_ptr<BBitmap>(
			BTranslationUtils::GetBitmapFile(Path(name).c_str()));
	}

	TemporaryDirectory fFolder;
};

// The pixel at (x, y) of a B_RGBA32 picture, as straight RGBA.
inline rgba
PixelAt(const BBitmap* picture, int32 x, int32 y)
{
	const uint8* p = static_cast<const uint8*>(picture->Bits())
		+ y * picture->BytesPerRow() + 4 * x;
	return {p[2], p[1], p[0], p[3]};
}

inline int32
PictureWidth(const BBitmap* picture)
{
	return picture->Bounds().IntegerWidth() + 1;
}

inline int32
PictureHeight(const BBitmap* picture)
{
	return picture->Bounds().IntegerHeight() + 1;
}

// How closely a loaded picture must match the one written.
struct picture_match {
	int tolerance = 0;          // in each channel
	bool binaryAlpha = false;   // the format keeps alpha as on or off
	int32 block = 0;            // compare only the middle half of each block
};

// Every pixel of a B_RGBA32 picture with the first pixel at (0, 0) within
// the tolerance of its colour and alpha; with a block size, only the middle
// half of each block (lossy coding blurs the edges).
inline void
ExpectPicture(const BBitmap* picture, const image& expected,
	const picture_match& match)
{
	ASSERT_NE(nullptr, picture);
	EXPECT_EQ(B_RGBA32, picture->ColorSpace());
	BRect bounds = picture->Bounds();
	EXPECT_EQ(0, bounds.left);
	EXPECT_EQ(0, bounds.top);
	ASSERT_EQ(expected.width, PictureWidth(picture));
	ASSERT_EQ(expected.height, PictureHeight(picture));
	int32 block = match.block;
	int tolerance = match.tolerance;
	for (int32 y = 0; y < expected.height; y++) {
		for (int32 x = 0; x < expected.width; x++) {
			if (block != 0 && (x % block < block / 4
					|| x % block >= block * 3 / 4 || y % block < block / 4
					|| y % block >= block * 3 / 4))
				continue;
			rgba want = expected.At(x, y);
			rgba got = PixelAt(picture, x, y);
			if (match.binaryAlpha)
				want.a = want.a < 128 ? 0 : 255;
			ASSERT_NEAR(want.a, got.a, tolerance) << x << "," << y;
			if (want.a == 0)
				continue;
			// Colour under little alpha loses precision in premultiplied
			// formats.
			int slack = want.a < 255 ? 2 : 0;
			ASSERT_NEAR(want.r, got.r, tolerance + slack) << x << "," << y;
			ASSERT_NEAR(want.g, got.g, tolerance + slack) << x << "," << y;
			ASSERT_NEAR(want.b, got.b, tolerance + slack) << x << "," << y;
		}
	}
}

inline void
ExpectPicture(const BBitmap* picture, const image& expected, int tolerance,
	bool binaryAlpha = false)
{
	picture_match match;
	match.tolerance = tolerance;
	match.binaryAlpha = binaryAlpha;
	ExpectPicture(picture, expected, match);
}

#endif // MOSSVANE_TESTS_SCRATCH_FOLDER_H
