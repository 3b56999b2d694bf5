// PNM, P1 to P6: plain (text) and raw bitmaps, gray maps and pixmaps, with
// any maximum value up to 65535. Samples are scaled to 8 bits; a sample
// above the maximum counts as the maximum.
#include <string.h>

#include "ByteReader.h"
#include "PictureReader.h"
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
ReadPNMHeader(PNMReader& reader, int kind, pnm_header* _header)
{
	bool bitmap = kind == 1 || kind == 4;
	_header->maximum = 1;
	return reader.Number(&_header->width) && _header->width > 0
		&& reader.Number(&_header->height) && _header->height > 0
		&& (bitmap || (reader.Number(&_header->maximum)
			&& _header->maximum > 0 && _header->maximum <= 65535))
		&& reader.AtSeparator();
}

// The header, then the raster: raw samples, or plain ones read as numbers.
class PNMPictureReader : public PictureReader {
public:
	PNMPictureReader(const uint8* data, size_t size)
		: fReader(data, size), fKind(data[1] - '0')
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		if (!ReadPNMHeader(fReader, fKind, &fHeader))
			return B_BAD_DATA;
		header->width = fHeader.width;
		header->height = fHeader.height;
		header->alpha = false;
		return B_OK;
	}

	// The raster must be able to be there at all before it is allocated
	// for: a raw row has a known length, a plain sample at least one byte.
	status_t CheckBody() override
	{
		uint64 needed;
		if (fKind == 4)
			needed = (uint64)((fHeader.width + 7) / 8) * fHeader.height;
		else if (_Raw())
			needed = (uint64)fHeader.width * fHeader.height * _Channels()
				* _SampleBytes();
		else
			needed = (uint64)fHeader.width * fHeader.height * _Channels();
		if (_Raw() && !fReader.StartRaster())
			return B_BAD_DATA;
		return fReader.Remaining() < needed ? B_BAD_DATA : B_OK;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		bool bitmap = fKind == 1 || fKind == 4;
		bool color = fKind == 3 || fKind == 6;
		uint32 channels = _Channels();
		uint32 sampleBytes = _SampleBytes();
		uint32 maximum = fHeader.maximum;
		uint8* bits = static_cast<uint8*>(picture->Bits());
		const uint8* raster = fReader.Current();
		size_t rowBytes = (fHeader.width + 7) / 8;
		for (uint32 y = 0; y < fHeader.height; y++) {
			uint8* out = bits + (size_t)y * picture->BytesPerRow();
			for (uint32 x = 0; x < fHeader.width; x++, out += 4) {
				uint32 samples[3];
				if (fKind == 4) {
					// 1 is black.
					uint8 byte = raster[y * rowBytes + x / 8];
					samples[0] = (byte >> (7 - x % 8)) & 1;
				} else if (_Raw()) {
					for (uint32 c = 0; c < channels; c++) {
						samples[c] = sampleBytes == 2
							? (uint32)(raster[0] << 8) | raster[1] : raster[0];
						raster += sampleBytes;
					}
				} else {
					for (uint32 c = 0; c < channels; c++) {
						bool read = bitmap ? fReader.Bit(&samples[c])
							: fReader.Number(&samples[c]);
						if (!read)
							return B_BAD_DATA;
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
			}
		}
		return B_OK;
	}

private:
	bool _Raw() const { return fKind >= 4; }
	uint32 _Channels() const { return fKind == 3 || fKind == 6 ? 3 : 1; }
	uint32 _SampleBytes() const { return fHeader.maximum > 255 ? 2 : 1; }

	PNMReader fReader;
	int fKind;
	pnm_header fHeader;
};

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
	return ReadPNMHeader(reader, data[1] - '0', &header);
}

status_t
DecodePNM(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<PNMPictureReader>(data, size, _picture, _color);
}

} // namespace BPrivate
