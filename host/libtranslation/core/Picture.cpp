// Picture helpers shared by the translators.
#include "Picture.h"

#include <new>
#include <string.h>

#include "ByteOrder.h"
#include "KitsPrivate.h"
#include "PictureFile.h"

namespace BPrivate {

namespace {

// Per thread, as the load's reason is.
thread_local limit_hit sLimitHit = {B_NO_PICTURE_LIMIT, 0, 0};

} // namespace

void
NoteLimitHit(int32 limit, uint64 value, uint64 maximum)
{
	// One record per thread: a later note replaces an earlier one whole.
	sLimitHit = {limit, value, maximum};
}

void
ForgetLimitHit()
{
	sLimitHit = {B_NO_PICTURE_LIMIT, 0, 0};
}

void
GetLastLimitHit(limit_hit* hit)
{
	*hit = sLimitHit;
}

namespace {

// B_OK, B_BAD_DATA (an empty side), B_NOT_ALLOWED (beyond the limits).
status_t
CheckPictureSize(uint64 width, uint64 height)
{
	if (width == 0 || height == 0)
		return B_BAD_DATA;
	if (width > kMaxPictureSide || height > kMaxPictureSide) {
		// The longer side is reported because it is over the limit whenever either side is.
		NoteLimitHit(B_PICTURE_SIDE_LIMIT, width > height ? width : height,
			kMaxPictureSide);
		return B_NOT_ALLOWED;
	}
	// Both sides are at most 2^24: the product cannot overflow.
	if (width * height > kMaxPicturePixels) {
		NoteLimitHit(B_PICTURE_PIXEL_LIMIT, width * height, kMaxPicturePixels);
		return B_NOT_ALLOWED;
	}
	return B_OK;
}

} // namespace

status_t
CheckLoadMemory(uint64 fileBytes, uint64 width, uint64 height,
	uint64 workingBytes, uint64* _workingLimit)
{
	status_t status = CheckPictureSize(width, height);
	if (status != B_OK)
		return status;
	// Follows the size check on purpose: with at most 2^26 pixels, the picture's share is at most
	// 256 MiB and its product cannot overflow.
	uint64 held = fileBytes + width * height * 4;
	// The subtraction is reached only when held fits, so it cannot wrap below zero.
	if (held > kMaxLoadBytes || workingBytes > kMaxLoadBytes - held) {
		// fileBytes and workingBytes come from the readers, far below 2^63.
		NoteLimitHit(B_LOAD_MEMORY_LIMIT, held + workingBytes, kMaxLoadBytes);
		return B_NOT_ALLOWED;
	}
	// What is left is counted before workingBytes is taken off, and is written only on success: a
	// 10 MiB file with a 4096 x 4096 picture (64 MiB) leaves 406 MiB.
	if (_workingLimit != NULL)
		*_workingLimit = kMaxLoadBytes - held;
	return B_OK;
}

linear_light::linear_light()
{
	for (int i = 0; i < 256; i++)
		linear[i] = SRGBToLinear(i / 255.0f);
}

const linear_light&
LinearLight()
{
	// Built on the first call and shared by every thread from then on; the language makes that
	// initialization happen once.
	static const linear_light table;
	return table;
}

uint32
PowerOfTwoStep(uint32 width, uint32 height, uint32 minimumSide)
{
	uint32 step = 1;
	// Each pass tests the doubled step before taking it. For 1000 x 600 and a minimum of 128, step
	// 2 gives 500 x 300 and step 4 gives 250 x 150, but step 8 would give 125 x 75, so 4 is
	// returned. The step stops at 4096, and the 64-bit sums keep a large side from wrapping.
	while (minimumSide > 0 && step < ((uint32)1 << 12)
		&& ((uint64)width + 2 * step - 1) / (2 * step) >= minimumSide
		&& ((uint64)height + 2 * step - 1) / (2 * step) >= minimumSide)
		step *= 2;
	return step;
}

status_t
NewPicture(uint32 width, uint32 height, BBitmap** _picture)
{
	status_t status = CheckPictureSize(width, height);
	if (status != B_OK)
		return status;
	// BRect's right and bottom name the last pixel, not one past it: a width of 100 spans 0 to 99.
	BBitmap* picture = new (std::nothrow) BBitmap(
		BRect(0, 0, (float)(width - 1), (float)(height - 1)), B_RGBA32);
	if (picture == NULL)
		return B_NO_MEMORY;
	// Rows must have no padding: UnpremultiplyPicture and FinishPicture walk the bits as one run
	// of pixels.
	if (picture->InitCheck() != B_OK
		|| picture->BytesPerRow() != (int32)(width * 4)) {
		delete picture;
		return B_NO_MEMORY;
	}
	*_picture = picture;
	return B_OK;
}

namespace {

uint32*
PixelRow(BBitmap* picture, int32 y)
{
	return reinterpret_cast<uint32*>(static_cast<uint8*>(picture->Bits())
		+ (size_t)y * picture->BytesPerRow());
}

void
MirrorRows(BBitmap* picture, int32 width, int32 height)
{
	for (int32 y = 0; y < height; y++) {
		uint32* row = PixelRow(picture, y);
		// Stops at half the width, as going on would swap the pixels back. With a width of 5,
		// columns 0 and 1 change places with 4 and 3, and column 2 stays.
		for (int32 x = 0; x < width / 2; x++) {
			uint32 pixel = row[x];
			row[x] = row[width - 1 - x];
			row[width - 1 - x] = pixel;
		}
	}
}

void
FlipRows(BBitmap* picture, int32 width, int32 height)
{
	for (int32 y = 0; y < height / 2; y++) {
		uint32* top = PixelRow(picture, y);
		uint32* bottom = PixelRow(picture, height - 1 - y);
		for (int32 x = 0; x < width; x++) {
			uint32 pixel = top[x];
			top[x] = bottom[x];
			bottom[x] = pixel;
		}
	}
}

} // namespace

// Orientation names where the stored first row and first column belong:
// 5 left/top, 6 right/top, 7 right/bottom, 8 left/bottom. The upright
// picture is then stored height wide.
status_t
OrientPicture(BBitmap** picture, int32 orientation)
{
	BBitmap* source = *picture;
	int32 width = source->Bounds().IntegerWidth() + 1;
	int32 height = source->Bounds().IntegerHeight() + 1;
	switch (orientation) {
		case 2:
			MirrorRows(source, width, height);
			return B_OK;
		// Mirroring both ways is a half turn.
		case 3:
			MirrorRows(source, width, height);
			FlipRows(source, width, height);
			return B_OK;
		case 4:
			FlipRows(source, width, height);
			return B_OK;
		case 5:
		case 6:
		case 7:
		case 8:
			break;
		default:
			return B_OK;
	}

	BBitmap* upright;
	status_t status = NewPicture(height, width, &upright);
	if (status != B_OK)
		return status;
	for (int32 y = 0; y < height; y++)
		StoreTransposedRow(upright, PixelRow(source, y), y, width, height,
			orientation);
	// Freed only after the last row has been copied out of it.
	delete source;
	*picture = upright;
	return B_OK;
}

// Stored column x of row y goes to upright row x (or width - 1 - x) and
// column y (or height - 1 - y).
void
StoreTransposedRow(BBitmap* upright, const uint32* row, int32 y,
	int32 storedWidth, int32 storedHeight, int32 orientation)
{
	// Orientation 6 with a stored picture 3 wide and 2 high: row 0 fills upright column 1 from the
	// top down and row 1 fills column 0, so the first stored pixel ends at the top right.
	int32 column = orientation == 5 || orientation == 8 ? y
		: storedHeight - 1 - y;
	bool downward = orientation == 5 || orientation == 6;
	for (int32 x = 0; x < storedWidth; x++) {
		int32 outRow = downward ? x : storedWidth - 1 - x;
		PixelRow(upright, outRow)[column] = row[x];
	}
}

namespace {

inline uint32
Read16(const uint8* p, bool bigEndian)
{
	return bigEndian ? ReadBE16(p) : ReadLE16(p);
}

inline uint32
Read32(const uint8* p, bool bigEndian)
{
	return bigEndian ? ReadBE32(p) : ReadLE32(p);
}

} // namespace

// "Exif\0\0", then a TIFF header and IFD0; the orientation is tag 0x0112,
// a SHORT whose value sits in the first bytes of the entry's value field.
int32
ExifOrientation(const uint8* data, size_t size)
{
	static constexpr uint8 kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
	if (size < 6 + 8 || memcmp(data, kExifHeader, 6) != 0)
		return 1;
	// Offsets inside the block count from the byte order mark, so the pointer and the length both
	// leave out the six bytes before it.
	const uint8* tiff = data + 6;
	size_t length = size - 6;
	bool bigEndian;
	if (tiff[0] == 'I' && tiff[1] == 'I')
		bigEndian = false;
	else if (tiff[0] == 'M' && tiff[1] == 'M')
		bigEndian = true;
	else
		return 1;
	if (Read16(tiff + 2, bigEndian) != 42)
		return 1;
	uint32 directory = Read32(tiff + 4, bigEndian);
	// The first test keeps the subtraction from wrapping; the second makes room for the two-byte
	// entry count.
	if (directory > length || length - directory < 2)
		return 1;
	uint32 count = Read16(tiff + directory, bigEndian);
	// The count is cut to the whole 12-byte entries present, so a truncated directory is still
	// searched. With 40 bytes and a directory at 8, a claimed 5 becomes 2.
	if ((length - directory - 2) / 12 < count)
		count = (uint32)((length - directory - 2) / 12);
	for (uint32 i = 0; i < count; i++) {
		const uint8* entry = tiff + directory + 2 + 12 * i;
		if (Read16(entry, bigEndian) != 0x0112)
			continue;
		// The first entry with the tag decides: one of another type ends the search, even if a
		// second follows.
		if (Read16(entry + 2, bigEndian) != 3)
			return 1;
		uint32 value = Read16(entry + 8, bigEndian);
		return value >= 1 && value <= 8 ? (int32)value : 1;
	}
	return 1;
}

void
UnpremultiplyPicture(BBitmap* picture)
{
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 length = picture->BitsLength();
	for (int32 i = 0; i + 3 < length; i += 4) {
		uint32 alpha = bits[i + 3];
		if (alpha == 255)
			continue;
		// Handled apart, as the division below needs a nonzero alpha; the colour is cleared with
		// it.
		if (alpha == 0) {
			bits[i] = bits[i + 1] = bits[i + 2] = 0;
			continue;
		}
		for (int32 c = 0; c < 3; c++) {
			// Half of alpha is added to round to nearest: 64 at alpha 128 gives 16384 / 128 = 128.
			// A colour above its alpha would pass 255, as 200 at alpha 100 gives 510, hence the
			// clamp.
			uint32 value = (bits[i + c] * 255 + alpha / 2) / alpha;
			bits[i + c] = (uint8)(value > 255 ? 255 : value);
		}
	}
}

} // namespace BPrivate
