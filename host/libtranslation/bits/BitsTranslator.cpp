// The kit's own bitmap stream: a 32-byte big-endian header ('bits', the
// bounds as four floats, bytes per row, colour space, data size) and the
// rows as they are in memory.
#include <math.h>
#include <string.h>

#include "ByteOrder.h"
#include "PictureReader.h"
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

// The header, then the rows as they are in memory.
class BitsReader : public PictureReader {
public:
	BitsReader(const uint8* data, size_t size)
		: fData(data), fSize(size)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		float left = ReadBigFloat(fData + 4);
		float top = ReadBigFloat(fData + 8);
		float right = ReadBigFloat(fData + 12);
		float bottom = ReadBigFloat(fData + 16);
		if (!isfinite(left) || !isfinite(top) || !isfinite(right)
			|| !isfinite(bottom) || right < left || bottom < top)
			return B_BAD_DATA;
		// Sizes as a bitmap of these bounds has them; a side beyond the
		// limit is given as just over it.
		double width = ceil((double)right - left) + 1;
		double height = ceil((double)bottom - top) + 1;
		fColumns = width > kMaxPictureSide ? kMaxPictureSide + 1ull
			: (uint64)width;
		fRows = height > kMaxPictureSide ? kMaxPictureSide + 1ull
			: (uint64)height;
		header->width = fColumns;
		header->height = fRows;
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint32 rowBytes = ReadBE32(fData + 20);
		uint32 space = ReadBE32(fData + 24);
		uint32 dataSize = ReadBE32(fData + 28);
		for (const stream_space& candidate : kSpaces) {
			if (candidate.space == space)
				fFormat = &candidate;
		}
		if (fFormat == NULL)
			return B_UNSUPPORTED;
		if (rowBytes < fColumns * fFormat->size
			|| (uint64)rowBytes * fRows > dataSize
			|| (uint64)dataSize > fSize - kHeaderSize)
			return B_BAD_DATA;
		fRowBytes = rowBytes;
		return B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		uint8* bits = static_cast<uint8*>(picture->Bits());
		for (uint64 y = 0; y < fRows; y++) {
			const uint8* in = fData + kHeaderSize + y * fRowBytes;
			uint8* out = bits + y * picture->BytesPerRow();
			for (uint64 x = 0; x < fColumns; x++, in += fFormat->size,
					out += 4) {
				if (fFormat->space == B_CMAP8) {
					const palette_color& color = kSystemPalette[in[0]];
					out[0] = color.blue;
					out[1] = color.green;
					out[2] = color.red;
					out[3] = in[0] == kTransparentIndex ? 0 : 255;
					continue;
				}
				out[0] = in[fFormat->blue];
				out[1] = in[fFormat->green];
				out[2] = in[fFormat->red];
				out[3] = fFormat->alpha < 0 ? 255 : in[fFormat->alpha];
			}
		}
		return B_OK;
	}

private:
	const uint8* fData;
	size_t fSize;
	uint64 fColumns = 0;
	uint64 fRows = 0;
	uint32 fRowBytes = 0;
	const stream_space* fFormat = NULL;
};

} // namespace

bool
IdentifyBits(const uint8* data, size_t size)
{
	return size >= kHeaderSize && ReadBE32(data) == kMagic;
}

status_t
DecodeBits(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<BitsReader>(data, size, _picture, _color);
}

} // namespace BPrivate
