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

status_t
DecodeBMP(const uint8* data, size_t size, BBitmap** _picture)
{
	return DecodeWithStb(data, size, _picture);
}

} // namespace BPrivate
