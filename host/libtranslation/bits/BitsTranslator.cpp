// The kit's own bitmap stream: a 32-byte big-endian header ('bits', the
// bounds as four floats, bytes per row, colour space, data size) and the
// rows as they are in memory.
#include <math.h>
#include <string.h>

#include "ByteOrder.h"
#include "SystemPalette.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr uint32 kMagic = MakeFourCC('b', 'i', 't', 's');

// Colour spaces of the stream beyond the ones the kit's bitmaps hold.
enum {
	kRGB24 = 0x0003,
	kRGB24Big = 0x1003,
	kRGB32Big = 0x1008,
	kRGBA32Big = 0x3008
};

// Where blue, green, red and alpha sit in a pixel; alpha -1 is opaque,
// gray and palette pixels are read apart.
struct stream_space {
	uint32 space;
	int32 size;
	int32 blue;
	int32 green;
	int32 red;
	int32 alpha;
};

constexpr stream_space kSpaces[] = {
	{B_RGBA32, 4, 0, 1, 2, 3},
	{B_RGB32, 4, 0, 1, 2, -1},
	{kRGB24, 3, 0, 1, 2, -1},
	{kRGBA32Big, 4, 3, 2, 1, 0},
	{kRGB32Big, 4, 3, 2, 1, -1},
	{kRGB24Big, 3, 2, 1, 0, -1},
	{B_GRAY8, 1, 0, 0, 0, -1},
	{B_CMAP8, 1, 0, 0, 0, -1},
};

float
ReadBigFloat(const uint8* p)
{
	uint32 word = ReadBE32(p);
	float value;
	memcpy(&value, &word, sizeof(value));
	return value;
}

} // namespace

bool
IdentifyBits(const uint8* data, size_t size)
{
	return size >= kHeaderSize && ReadBE32(data) == kMagic;
}

status_t
DecodeBits(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	float left = ReadBigFloat(data + 4);
	float top = ReadBigFloat(data + 8);
	float right = ReadBigFloat(data + 12);
	float bottom = ReadBigFloat(data + 16);
	uint32 rowBytes = ReadBE32(data + 20);
	uint32 space = ReadBE32(data + 24);
	uint32 dataSize = ReadBE32(data + 28);
	if (!isfinite(left) || !isfinite(top) || !isfinite(right)
		|| !isfinite(bottom) || right < left || bottom < top)
		return B_BAD_DATA;
	// Sizes as a bitmap of these bounds has them.
	double width = ceil((double)right - left) + 1;
	double height = ceil((double)bottom - top) + 1;
	if (width > kMaxPictureSide || height > kMaxPictureSide)
		return B_NOT_ALLOWED;
	status_t status = CheckLoadMemory(size, (uint64)width, (uint64)height, 0);
	if (status != B_OK)
		return status;

	const stream_space* format = NULL;
	for (const stream_space& candidate : kSpaces) {
		if (candidate.space == space)
			format = &candidate;
	}
	if (format == NULL)
		return B_UNSUPPORTED;
	uint64 columns = (uint64)width;
	uint64 rows = (uint64)height;
	if (rowBytes < columns * format->size
		|| (uint64)rowBytes * rows > dataSize
		|| (uint64)dataSize > size - kHeaderSize) {
		return B_BAD_DATA;
	}

	BBitmap* picture;
	status = NewPicture((uint32)columns, (uint32)rows, &picture);
	if (status != B_OK)
		return status;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (uint64 y = 0; y < rows; y++) {
		const uint8* in = data + kHeaderSize + y * rowBytes;
		uint8* out = bits + y * picture->BytesPerRow();
		for (uint64 x = 0; x < columns; x++, in += format->size, out += 4) {
			if (space == B_CMAP8) {
				const palette_color& color = kSystemPalette[in[0]];
				out[0] = color.blue;
				out[1] = color.green;
				out[2] = color.red;
				out[3] = in[0] == kTransparentIndex ? 0 : 255;
				continue;
			}
			out[0] = in[format->blue];
			out[1] = in[format->green];
			out[2] = in[format->red];
			out[3] = format->alpha < 0 ? 255 : in[format->alpha];
		}
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
