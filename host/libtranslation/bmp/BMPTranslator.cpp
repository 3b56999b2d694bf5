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
ReadProfile(const uint8* data, size_t size, color_description* color)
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
		color->SetProfile(profile, profileSize);
}

// The header's size and layout; stb reads past the end of a short file as
// zeros, so an uncompressed file must hold all its rows.
class BMPReader : public PictureReader {
public:
	BMPReader(const uint8* data, size_t size)
		: fData(data), fSize(size)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		uint32 headerSize = ReadLE32(fData + 14);
		if (headerSize >= 40 && fSize >= 34) {
			// A signed width, which no picture has below zero.
			int32 width = (int32)ReadLE32(fData + 18);
			if (width < 0)
				return B_BAD_DATA;
			fWidth = (uint32)width;
			int32 height = (int32)ReadLE32(fData + 22);
			fRows = height < 0 ? -(int64)height : height;
			fBits = ReadLE16(fData + 28);
			fCompression = ReadLE32(fData + 30);
		} else if (headerSize == 12 && fSize >= 26) {
			// The oldest header: 16-bit sizes, never compressed.
			fWidth = ReadLE16(fData + 18);
			fRows = ReadLE16(fData + 20);
			fBits = ReadLE16(fData + 24);
		} else
			return B_BAD_DATA;
		if (fCompression != kCompressionNone
			&& fCompression != kCompressionBitFields)
			return B_UNSUPPORTED;
		header->width = fWidth;
		header->height = fRows;
		header->workingBytes = StbWorkingBytes(fWidth, fRows);
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint32 offset = ReadLE32(fData + 10);
		return RangeFits(offset, (fWidth * fBits + 31) / 32 * 4 * fRows, fSize)
			? B_OK : B_BAD_DATA;
	}

	status_t Decode(BBitmap* picture, color_description* color) override
	{
		status_t status = DecodeWithStb(fData, fSize, picture);
		if (status == B_OK)
			ReadProfile(fData, fSize, color);
		return status;
	}

private:
	const uint8* fData;
	size_t fSize;
	uint64 fWidth = 0;
	uint64 fRows = 0;
	uint32 fBits = 0;
	uint32 fCompression = kCompressionNone;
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

status_t
DecodeBMP(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<BMPReader>(data, size, _picture, _color);
}

} // namespace BPrivate
