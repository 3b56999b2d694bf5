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

// The header's size and layout; stb reads past the end of a short file as
// zeros, so the pixels must all be there.
class TGAReader : public PictureReader {
public:
	TGAReader(const uint8* data, size_t size)
		: fData(data), fSize(size)
	{
	}

	// A 32-bit file whose descriptor gives no alpha bits has an unused
	// fourth byte, often 0: the picture is opaque. stb follows the
	// descriptor's top-to-bottom bit but not its right-to-left one.
	status_t ReadHeader(picture_header* header, color_description*) override
	{
		header->width = ReadLE16(fData + 12);
		header->height = ReadLE16(fData + 14);
		header->alpha = !(fData[16] == 32 && (fData[17] & 0x0F) == 0
			&& (fData[2] & ~8) == 2);
		header->orientation = (fData[17] & 0x10) != 0 ? 2 : 1;
		header->workingBytes = StbWorkingBytes(header->width, header->height);
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint64 width = ReadLE16(fData + 12);
		uint64 height = ReadLE16(fData + 14);
		// stb skips as many bytes as the colour map's first entry index
		// says before it reads the map's entries: both are read from the
		// file.
		uint64 mapBytes = fData[1] == 1 ? ReadLE16(fData + 3)
			+ (uint64)ReadLE16(fData + 5) * ((fData[7] + 7) / 8) : 0;
		uint64 pixelBytes = (fData[16] + 7) / 8;
		uint64 position = kHeaderSize + fData[0] + mapBytes;
		if (position > fSize)
			return B_BAD_DATA;
		if ((fData[2] & 8) == 0)
			return RangeFits(position, width * height * pixelBytes, fSize)
				? B_OK : B_BAD_DATA;
		// Run-length data must hold packets for every pixel.
		for (uint64 pixels = 0; pixels < width * height;) {
			if (position >= fSize)
				return B_BAD_DATA;
			uint8 packet = fData[position++];
			uint64 count = (packet & 0x7F) + 1;
			position += packet & 0x80 ? pixelBytes : count * pixelBytes;
			pixels += count;
		}
		return position > fSize ? B_BAD_DATA : B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		return DecodeWithStb(fData, fSize, picture);
	}

private:
	const uint8* fData;
	size_t fSize;
};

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

status_t
DecodeTGA(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<TGAReader>(data, size, _picture, _color);
}

} // namespace BPrivate
