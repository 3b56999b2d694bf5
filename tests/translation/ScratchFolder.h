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

#endif // MOSSVANE_TESTS_SCRATCH_FOLDER_H
