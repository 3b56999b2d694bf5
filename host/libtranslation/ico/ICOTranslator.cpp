// Windows icons and cursors: a directory of images, of which the largest is
// read (the deepest among equals). Each is a PNG file or a BMP without its
// file header, whose height counts its colour rows and, below them, the rows
// of a 1-bit AND mask in which 1 is transparent. A PNG goes through the
// kit's own PNG reader, a BMP through stb as the BMP reader's files do.
#include <memory>
#include <new>
#include <string.h>

#include "ByteReader.h"
#include "StbPicture.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kBMPFileHeaderSize = 14;
constexpr uint32 kBMPCompressionNone = 0;
constexpr uint32 kBMPCompressionBitFields = 3;

struct icon_image {
	const uint8* data;
	size_t size;
	bool png;
	uint64 width;
	uint64 height;
	uint32 depth;
};

// Where an entry's image is and how large it says it is. False if its
// bytes are not all in the file or it is neither a PNG nor a BMP.
bool
ReadEntry(const uint8* data, size_t size, const uint8* entry,
	icon_image* _image)
{
	uint32 length = ReadLE32(entry + 8);
	uint32 offset = ReadLE32(entry + 12);
	if (!RangeFits(offset, length, size))
		return false;
	icon_image image = {data + offset, length, false, 0, 0, 0};
	if (IdentifyPNG(image.data, image.size)) {
		if (image.size < 24)
			return false;
		image.png = true;
		image.width = ReadBE32(image.data + 16);
		image.height = ReadBE32(image.data + 20);
		image.depth = 32;
	} else {
		if (image.size < 40 || ReadLE32(image.data) < 40)
			return false;
		int32 height = (int32)ReadLE32(image.data + 8);
		if (height <= 0)
			return false;
		image.width = ReadLE32(image.data + 4);
		image.height = (uint32)height / 2;
		image.depth = ReadLE16(image.data + 14);
	}
	*_image = image;
	return true;
}

// Bytes per row of a bottom-up BMP raster, rows padded to 32 bits.
uint64
RowBytes(uint64 width, uint32 bits)
{
	return (width * bits + 31) / 32 * 4;
}

// The BMP with a file header in front and its own height, read by stb as
// the BMP reader reads one; then transparency from the AND mask, unless a
// 32-bit image carries alpha of its own.
class IconBMPReader : public PictureReader {
public:
	explicit IconBMPReader(const icon_image& image)
		: fImage(image)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		uint32 bits = fImage.depth;
		uint32 compression = ReadLE32(fImage.data + 16);
		if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24
			&& bits != 32)
			return B_UNSUPPORTED;
		if (compression != kBMPCompressionNone
			&& compression != kBMPCompressionBitFields)
			return B_UNSUPPORTED;
		header->width = fImage.width;
		header->height = fImage.height;
		// The BMP file put together, and stb's buffer.
		header->workingBytes = kBMPFileHeaderSize + fImage.size
			+ StbWorkingBytes(fImage.width, fImage.height);
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint32 headerSize = ReadLE32(fImage.data);
		uint32 bits = fImage.depth;
		uint32 compression = ReadLE32(fImage.data + 16);
		uint32 colorsUsed = ReadLE32(fImage.data + 32);
		uint64 paletteBytes = 0;
		if (bits <= 8) {
			uint32 colors = colorsUsed != 0 ? colorsUsed : 1u << bits;
			if (colors > 1u << bits)
				return B_BAD_DATA;
			paletteBytes = (uint64)colors * 4;
		}
		uint64 maskBytes = compression == kBMPCompressionBitFields
			&& headerSize == 40 ? 12 : 0;
		uint64 colorOffset = (uint64)headerSize + paletteBytes + maskBytes;
		fColorBytes = RowBytes(fImage.width, bits) * fImage.height;
		if (!RangeFits(colorOffset, fColorBytes, fImage.size))
			return B_BAD_DATA;
		// A 32-bit image with alpha of its own needs no mask, and many
		// icons leave it out.
		fColors = fImage.data + colorOffset;
		if (bits == 32) {
			for (uint64 i = 3; i < fColorBytes && !fOwnAlpha; i += 4)
				fOwnAlpha = fColors[i] != 0;
		}
		if (!fOwnAlpha && !RangeFits(colorOffset + fColorBytes,
				RowBytes(fImage.width, 1) * fImage.height, fImage.size))
			return B_BAD_DATA;

		fFileSize = kBMPFileHeaderSize + colorOffset + fColorBytes;
		fFile.reset(new (std::nothrow) uint8[fFileSize]);
		if (fFile == NULL)
			return B_NO_MEMORY;
		uint8* file = fFile.get();
		file[0] = 'B';
		file[1] = 'M';
		WriteLE32(file + 2, (uint32)fFileSize);
		WriteLE32(file + 6, 0);
		WriteLE32(file + 10, (uint32)(kBMPFileHeaderSize + colorOffset));
		memcpy(file + kBMPFileHeaderSize, fImage.data,
			colorOffset + fColorBytes);
		WriteLE32(file + kBMPFileHeaderSize + 8, (uint32)fImage.height);
		return B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		status_t status = DecodeWithStb(fFile.get(), fFileSize, picture);
		if (status != B_OK || fOwnAlpha)
			return status;
		const uint8* mask = fColors + fColorBytes;
		uint64 andRowBytes = RowBytes(fImage.width, 1);
		for (uint64 row = 0; row < fImage.height; row++) {
			const uint8* in = mask + row * andRowBytes;
			uint8* out = static_cast<uint8*>(picture->Bits())
				+ (size_t)(fImage.height - 1 - row) * picture->BytesPerRow();
			for (uint64 x = 0; x < fImage.width; x++) {
				if ((in[x / 8] >> (7 - x % 8)) & 1)
					memset(out + 4 * x, 0, 4);
			}
		}
		return B_OK;
	}

private:
	const icon_image& fImage;
	uint64 fColorBytes = 0;
	const uint8* fColors = NULL;
	bool fOwnAlpha = false;
	std::unique_ptr<uint8[]> fFile;
	size_t fFileSize = 0;
};

} // namespace

// Type 1 is an icon, 2 a cursor; the first entry's image must lie after
// the directory.
bool
IdentifyICO(const uint8* data, size_t size)
{
	if (size < kDirectorySize + kEntrySize || ReadLE16(data) != 0)
		return false;
	uint16 type = ReadLE16(data + 2);
	uint16 count = ReadLE16(data + 4);
	if ((type != 1 && type != 2) || count == 0)
		return false;
	const uint8* entry = data + kDirectorySize;
	return entry[3] == 0
		&& ReadLE32(entry + 12) >= kDirectorySize + count * kEntrySize;
}

status_t
DecodeICO(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	uint16 count = ReadLE16(data + 4);
	if (!RangeFits(kDirectorySize, (uint64)count * kEntrySize, size))
		return B_BAD_DATA;
	icon_image best = {NULL, 0, false, 0, 0, 0};
	for (uint16 i = 0; i < count; i++) {
		icon_image image;
		if (!ReadEntry(data, size, data + kDirectorySize + i * kEntrySize,
				&image))
			return B_BAD_DATA;
		uint64 area = image.width * image.height;
		uint64 bestArea = best.width * best.height;
		if (best.data == NULL || area > bestArea
			|| (area == bestArea && image.depth > best.depth))
			best = image;
	}
	// A PNG image is the PNG reader's. A BMP image's colours are taken
	// for sRGB: a V5 header's profile is not looked for.
	if (best.png)
		return DecodePNG(best.data, best.size, _picture, _color);
	IconBMPReader reader(best);
	return RunReader(reader, size, _picture, _color);
}

} // namespace BPrivate
