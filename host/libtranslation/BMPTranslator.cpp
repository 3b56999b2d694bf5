// BMP through stb_image: 1, 4, 8, 16, 24 and 32 bits, bit fields, every
// header version, bottom-up and top-down.
#include "StbPicture.h"
#include "Translators.h"

namespace BPrivate {

bool
IdentifyBMP(const uint8* data, size_t size)
{
	if (size < 18 || data[0] != 'B' || data[1] != 'M')
		return false;
	uint32 headerSize = data[14] | (data[15] << 8) | (data[16] << 16)
		| ((uint32)data[17] << 24);
	return headerSize == 12 || headerSize == 40 || headerSize == 56
		|| headerSize == 108 || headerSize == 124;
}

namespace {

uint32
Read32(const uint8* p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32)p[3] << 24);
}

} // namespace

// stb reads past the end of a short file as zeros; an uncompressed file
// must hold all its rows.
status_t
DecodeBMP(const uint8* data, size_t size, BBitmap** _picture)
{
	uint32 headerSize = Read32(data + 14);
	uint32 offset = Read32(data + 10);
	uint64 width;
	uint64 rows;
	uint32 bits;
	uint32 compression = 0;
	if (headerSize >= 40 && size >= 34) {
		width = Read32(data + 18);
		int32 height = (int32)Read32(data + 22);
		rows = height < 0 ? -(int64)height : height;
		bits = data[28] | (data[29] << 8);
		compression = Read32(data + 30);
	} else if (headerSize == 12 && size >= 26) {
		// The oldest header: 16-bit sizes, never compressed.
		width = data[18] | (data[19] << 8);
		rows = data[20] | (data[21] << 8);
		bits = data[24] | (data[25] << 8);
	} else {
		return B_BAD_DATA;
	}
	status_t status = CheckPictureSize(width, rows);
	if (status != B_OK)
		return status;
	if ((compression == 0 || compression == 3)
		&& (uint64)offset + (width * bits + 31) / 32 * 4 * rows > size)
		return B_BAD_DATA;
	return DecodeWithStb(data, size, _picture);
}

} // namespace BPrivate
