// BMP through stb_image: 1, 4, 8, 16, 24 and 32 bits, bit fields, every
// header version, bottom-up and top-down; not run-length encoded.
#include "ByteReader.h"
#include "StbPicture.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// The compression field's values the reader handles; stb reads the field
// as signed and would take any value from 0x80000000 on for none.
enum {
	kCompressionNone = 0,
	kCompressionBitFields = 3
};

} // namespace

bool
IdentifyBMP(const uint8* data, size_t size)
{
	if (size < 18 || data[0] != 'B' || data[1] != 'M')
		return false;
	uint32 headerSize = ReadLE32(data + 14);
	return headerSize == 12 || headerSize == 40 || headerSize == 56
		|| headerSize == 108 || headerSize == 124;
}

// stb reads past the end of a short file as zeros; an uncompressed file
// must hold all its rows.
status_t
DecodeBMP(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	uint32 headerSize = ReadLE32(data + 14);
	uint32 offset = ReadLE32(data + 10);
	uint64 width;
	uint64 rows;
	uint32 bits;
	uint32 compression = kCompressionNone;
	if (headerSize >= 40 && size >= 34) {
		width = ReadLE32(data + 18);
		int32 height = (int32)ReadLE32(data + 22);
		rows = height < 0 ? -(int64)height : height;
		bits = ReadLE16(data + 28);
		compression = ReadLE32(data + 30);
	} else if (headerSize == 12 && size >= 26) {
		// The oldest header: 16-bit sizes, never compressed.
		width = ReadLE16(data + 18);
		rows = ReadLE16(data + 20);
		bits = ReadLE16(data + 24);
	} else {
		return B_BAD_DATA;
	}
	status_t status = CheckPictureSize(width, rows);
	if (status != B_OK)
		return status;
	switch (compression) {
		case kCompressionNone:
		case kCompressionBitFields:
			if (!RangeFits(offset, (width * bits + 31) / 32 * 4 * rows, size))
				return B_BAD_DATA;
			break;
		default:
			return B_UNSUPPORTED;
	}
	return DecodeWithStb(data, size, _picture);
}

} // namespace BPrivate
