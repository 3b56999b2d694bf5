// TGA through stb_image: true colour, gray and colour-mapped, plain or
// run-length encoded, from any of the four corners. TGA has no magic
// number, so a file is taken for one only when every field of its header
// is plausible.
#include "StbPicture.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr size_t kHeaderSize = 18;

} // namespace

bool
IdentifyTGA(const uint8* data, size_t size)
{
	if (size < kHeaderSize)
		return false;
	uint8 mapType = data[1];
	uint8 imageType = data[2];
	uint8 mapEntryBits = data[7];
	uint32 width = data[12] | (data[13] << 8);
	uint32 height = data[14] | (data[15] << 8);
	uint8 bits = data[16];
	if (width == 0 || height == 0 || mapType > 1)
		return false;
	switch (imageType & ~8) {
		case 1:
			return mapType == 1 && (bits == 8 || bits == 16)
				&& (mapEntryBits == 15 || mapEntryBits == 16
					|| mapEntryBits == 24 || mapEntryBits == 32);
		case 2:
			return mapType == 0 && (bits == 15 || bits == 16 || bits == 24
				|| bits == 32);
		case 3:
			return mapType == 0 && (bits == 8 || bits == 16);
		default:
			return false;
	}
}

// A 32-bit file whose descriptor gives no alpha bits has an unused fourth
// byte, often 0: the picture is opaque.
status_t
DecodeTGA(const uint8* data, size_t size, BBitmap** _picture)
{
	// stb reads past the end of a short file as zeros; an uncompressed
	// file must hold all its pixels.
	uint64 width = data[12] | (data[13] << 8);
	uint64 height = data[14] | (data[15] << 8);
	uint64 mapBytes = data[1] == 1
		? (uint64)(data[5] | (data[6] << 8)) * ((data[7] + 7) / 8) : 0;
	uint64 pixelBytes = (data[16] + 7) / 8;
	uint64 position = kHeaderSize + data[0] + mapBytes;
	if ((data[2] & 8) == 0 && position + width * height * pixelBytes > size)
		return B_BAD_DATA;
	// Run-length data must hold packets for every pixel.
	if ((data[2] & 8) != 0) {
		for (uint64 pixels = 0; pixels < width * height;) {
			if (position >= size)
				return B_BAD_DATA;
			uint8 packet = data[position++];
			uint64 count = (packet & 0x7F) + 1;
			position += packet & 0x80 ? pixelBytes : count * pixelBytes;
			pixels += count;
		}
		if (position > size)
			return B_BAD_DATA;
	}

	BBitmap* picture;
	status_t status = DecodeWithStb(data, size, &picture);
	if (status != B_OK)
		return status;
	if (data[16] == 32 && (data[17] & 0x0F) == 0 && (data[2] & ~8) == 2) {
		uint8* bits = static_cast<uint8*>(picture->Bits());
		for (int32 i = 3; i < picture->BitsLength(); i += 4)
			bits[i] = 255;
	}
	// stb follows the descriptor's top-to-bottom bit but not its
	// right-to-left one.
	if ((data[17] & 0x10) != 0)
		OrientPicture(&picture, 2);
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
