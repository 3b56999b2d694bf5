// PNM, P1 to P6: plain (text) and raw bitmaps, gray maps and pixmaps, with
// any maximum value up to 65535. Samples are scaled to 8 bits; a sample
// above the maximum counts as the maximum.
#include <string.h>

#include "ByteReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// The header's numbers and a plain file's samples, read with a bounded
// reader that never leaves the file's bytes.
class PNMReader {
public:
	PNMReader(const uint8* data, size_t size)
		: fReader(data, size)
	{
		// The magic number, already identified.
		fReader.Skip(2);
	}

	// The next decimal number, after whitespace and comments. False at the
	// end of the data or on anything else.
	bool Number(uint32* _value)
	{
		_SkipSpace();
		uint8 c;
		if (!_Peek(&c) || !_IsDigit(c))
			return false;
		uint64 value = 0;
		while (_Peek(&c) && _IsDigit(c)) {
			fReader.Skip(1);
			value = value * 10 + (c - '0');
			if (value > UINT32_MAX)
				return false;
		}
		*_value = (uint32)value;
		return true;
	}

	// A plain bitmap's digits need no space between them.
	bool Bit(uint32* _value)
	{
		_SkipSpace();
		uint8 c;
		if (!_Peek(&c) || (c != '0' && c != '1'))
			return false;
		fReader.Skip(1);
		*_value = c - '0';
		return true;
	}

	// Whether what follows ends a number: whitespace or a comment.
	bool AtSeparator() const
	{
		uint8 c;
		return _Peek(&c) && (_IsSpace(c) || c == '#');
	}

	// The raster of a raw file starts after one whitespace byte.
	bool StartRaster()
	{
		uint8 c;
		return _Peek(&c) && _IsSpace(c) && fReader.Skip(1);
	}

	size_t Remaining() const { return fReader.Remaining(); }
	const uint8* Current() const { return fReader.Data() + fReader.Position(); }

private:
	static bool _IsDigit(uint8 c) { return c >= '0' && c <= '9'; }
	static bool _IsSpace(uint8 c)
	{
		return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'
			|| c == '\f';
	}

	bool _Peek(uint8* c) const
	{
		if (!fReader.Have(1))
			return false;
		*c = fReader.Data()[fReader.Position()];
		return true;
	}

	void _SkipSpace()
	{
		uint8 c;
		while (_Peek(&c)) {
			if (c == '#') {
				while (_Peek(&c) && c != '\n')
					fReader.Skip(1);
			} else if (_IsSpace(c))
				fReader.Skip(1);
			else
				break;
		}
	}

	ByteReader fReader;
};

uint8
Scale(uint32 value, uint32 maximum)
{
	if (value >= maximum)
		return 255;
	return (uint8)((value * 255 + maximum / 2) / maximum);
}

struct pnm_header {
	uint32 width;
	uint32 height;
	uint32 maximum;
};

// The header after the magic number: the width, the height and, but for
// a bitmap, the maximum value, each in range, ended by whitespace or a
// comment.
bool
ReadHeader(PNMReader& reader, int kind, pnm_header* _header)
{
	bool bitmap = kind == 1 || kind == 4;
	_header->maximum = 1;
	return reader.Number(&_header->width) && _header->width > 0
		&& reader.Number(&_header->height) && _header->height > 0
		&& (bitmap || (reader.Number(&_header->maximum)
			&& _header->maximum > 0 && _header->maximum <= 65535))
		&& reader.AtSeparator();
}

} // namespace

// PNM has no more of a magic number than "P" and a digit, which any text
// may start with: a file is claimed only when its whole header is there
// in the bytes looked at.
bool
IdentifyPNM(const uint8* data, size_t size)
{
	if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
		return false;
	uint8 c = data[2];
	if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '#')
		return false;
	PNMReader reader(data, size);
	pnm_header header;
	return ReadHeader(reader, data[1] - '0', &header);
}

status_t
DecodePNM(const uint8* data, size_t size, BBitmap** _picture,
	color_description*)
{
	int kind = data[1] - '0';
	bool bitmap = kind == 1 || kind == 4;
	bool color = kind == 3 || kind == 6;
	bool raw = kind >= 4;
	PNMReader reader(data, size);
	pnm_header header;
	if (!ReadHeader(reader, kind, &header))
		return B_BAD_DATA;
	uint32 width = header.width;
	uint32 height = header.height;
	uint32 maximum = header.maximum;
	status_t status = CheckLoadMemory(size, width, height, 0);
	if (status != B_OK)
		return status;

	// Make sure the raster can be there at all before allocating for it:
	// a raw row has a known length, a plain sample at least one byte.
	uint32 channels = color ? 3 : 1;
	uint32 sampleBytes = maximum > 255 ? 2 : 1;
	uint64 needed;
	if (kind == 4)
		needed = (uint64)((width + 7) / 8) * height;
	else if (raw)
		needed = (uint64)width * height * channels * sampleBytes;
	else
		needed = (uint64)width * height * channels;
	if (raw && !reader.StartRaster())
		return B_BAD_DATA;
	if (reader.Remaining() < needed)
		return B_BAD_DATA;

	BBitmap* picture;
	status = NewPicture(width, height, &picture);
	if (status != B_OK)
		return status;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	const uint8* raster = reader.Current();
	size_t rowBytes = (width + 7) / 8;
	for (uint32 y = 0; y < height; y++) {
		uint8* out = bits + (size_t)y * picture->BytesPerRow();
		for (uint32 x = 0; x < width; x++, out += 4) {
			uint32 samples[3];
			if (kind == 4) {
				// 1 is black.
				uint8 byte = raster[y * rowBytes + x / 8];
				samples[0] = (byte >> (7 - x % 8)) & 1;
			} else if (raw) {
				for (uint32 c = 0; c < channels; c++) {
					samples[c] = sampleBytes == 2
						? (uint32)(raster[0] << 8) | raster[1] : raster[0];
					raster += sampleBytes;
				}
			} else {
				for (uint32 c = 0; c < channels; c++) {
					bool read = bitmap ? reader.Bit(&samples[c])
						: reader.Number(&samples[c]);
					if (!read) {
						delete picture;
						return B_BAD_DATA;
					}
				}
			}
			if (bitmap) {
				uint8 value = samples[0] != 0 ? 0 : 255;
				out[0] = out[1] = out[2] = value;
			} else if (color) {
				out[0] = Scale(samples[2], maximum);
				out[1] = Scale(samples[1], maximum);
				out[2] = Scale(samples[0], maximum);
			} else
				out[0] = out[1] = out[2] = Scale(samples[0], maximum);
			out[3] = 255;
		}
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
