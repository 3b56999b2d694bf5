// BMP through stb_image: 1, 4, 8, 16, 24 and 32 bits, bit fields, every
// header version, bottom-up and top-down; not run-length encoded. A V5
// header's embedded ICC profile is used.
#include "ByteOrder.h"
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

// The V5 header (124 bytes, after the file's 14) names its colour space:
// 'MBED' is a profile embedded at an offset from the header's start,
// used when it is an RGB one and lies inside the file. Every other kind is
// taken as sRGB: 'sRGB' and 'Win ' are, and a linked profile ('LINK')
// names its file by a path the picture gives, which is never opened.
void
ReadProfile(const uint8* data, size_t size, color_description* colour)
{
	constexpr size_t kFileHeader = 14;
	constexpr uint32 kV5HeaderSize = 124;
	if (size < kFileHeader + kV5HeaderSize
		|| ReadLE32(data + kFileHeader) < kV5HeaderSize)
		return;
	const uint8* header = data + kFileHeader;
	if (ReadLE32(header + 56) != MakeFourCC('M', 'B', 'E', 'D'))
		return;
	uint32 offset = ReadLE32(header + 112);
	uint32 profileSize = ReadLE32(header + 116);
	if (profileSize > kMaxProfileSize
		|| !RangeFits((uint64)kFileHeader + offset, profileSize, size))
		return;
	const uint8* profile = header + offset;
	if (ProfileColorSpace(profile, profileSize)
			== MakeFourCC('R', 'G', 'B', ' '))
		colour->SetProfile(profile, profileSize);
}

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
	color_description* _colour)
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
	status = DecodeWithStb(data, size, _picture);
	if (status == B_OK)
		ReadProfile(data, size, _colour);
	return status;
}

} // namespace BPrivate
