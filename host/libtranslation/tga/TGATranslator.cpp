// TGA through stb_image: true colour, gray and colour-mapped, plain or
// run-length encoded, from any of the four corners. TGA has no magic
// number, so a file is taken for one only when every field of its header
// is plausible.
#include "ByteReader.h"
#include "StbPicture.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr size_t kHeaderSize = 18;

} // namespace

// Strict, since TGA has no magic number: anything else that happens to
// start with plausible bytes (a video, an archive) must stay "no reader"
// rather than become a damaged picture.
bool
IdentifyTGA(const uint8* data, size_t size)
{
	if (size < kHeaderSize)
		return false;
	uint8 mapType = data[1];
	uint8 imageType = data[2];
	uint32 mapLength = ReadLE16(data + 5);
	uint8 mapEntryBits = data[7];
	uint32 width = ReadLE16(data + 12);
	uint32 height = ReadLE16(data + 14);
	uint8 bits = data[16];
	uint8 descriptor = data[17];
	uint8 alphaBits = descriptor & 0x0F;
	// Bits 6 and 7 (interleaving) were never used.
	if (width == 0 || height == 0 || mapType > 1 || (descriptor & 0xC0) != 0)
		return false;
	if (mapType == 0) {
		for (int i = 3; i < 8; i++) {
			if (data[i] != 0)
				return false;
		}
	} else if (mapLength == 0 || (mapEntryBits != 15 && mapEntryBits != 16
			&& mapEntryBits != 24 && mapEntryBits != 32)) {
		return false;
	}
	switch (imageType & ~8) {
		case 1:
			return mapType == 1 && (bits == 8 || bits == 16)
				&& alphaBits <= 8;
		case 2:
			return mapType == 0
				&& ((bits == 15 && alphaBits == 0)
					|| (bits == 16 && alphaBits <= 1)
					|| (bits == 24 && alphaBits == 0)
					|| (bits == 32 && (alphaBits == 0 || alphaBits == 8)));
		case 3:
			return mapType == 0 && (bits == 8 || bits == 16)
				&& alphaBits <= 8;
		default:
			return false;
	}
}

// A 32-bit file whose descriptor gives no alpha bits has an unused fourth
// byte, often 0: the picture is opaque.
status_t
DecodeTGA(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	// stb reads past the end of a short file as zeros; an uncompressed
	// file must hold all its pixels.
	uint64 width = ReadLE16(data + 12);
	uint64 height = ReadLE16(data + 14);
	// stb skips as many bytes as the colour map's first entry index says
	// before it reads the map's entries: both are read from the file.
	uint64 mapBytes = data[1] == 1 ? ReadLE16(data + 3)
		+ (uint64)ReadLE16(data + 5) * ((data[7] + 7) / 8) : 0;
	uint64 pixelBytes = (data[16] + 7) / 8;
	uint64 position = kHeaderSize + data[0] + mapBytes;
	if (position > size)
		return B_BAD_DATA;
	if ((data[2] & 8) == 0 && !RangeFits(position, width * height * pixelBytes,
			size)) {
		return B_BAD_DATA;
	}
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
