// SGI images: verbatim or run-length encoded, 1 to 4 channels (gray, gray
// and alpha, RGB, RGBA), 8 or 16 bits a sample. Rows are stored bottom
// first, one plane per channel.
#include <memory>
#include <new>

#include "ByteReader.h"
#include "PictureReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr uint16 kSGIMagic = 474;
constexpr size_t kHeaderSize = 512;

struct sgi_header {
	uint8 storage;
	uint8 bytesPerSample;
	uint32 width;
	uint32 height;
	uint32 channels;
};

// One row of one channel from its run-length packets into samples (8-bit
// values, already narrowed). A packet's low seven bits count its samples;
// the high bit says they follow literally, else one sample is repeated; a
// count of 0 ends the row (or the row's bytes do). False unless exactly
// width samples come out of the row's own bytes.
bool
UnpackRow(const uint8* data, size_t length, uint32 bytesPerSample,
	uint32 width, uint8* samples)
{
	ByteReader reader(data, length);
	uint32 done = 0;
	while (true) {
		if (!reader.Have(bytesPerSample))
			return done == width;
		const uint8* unit = reader.Take(bytesPerSample);
		uint32 packet = unit[bytesPerSample - 1];
		uint32 count = packet & 0x7F;
		if (count == 0)
			return done == width;
		if (count > width - done)
			return false;
		const uint8* values = reader.Take((packet & 0x80) != 0
			? (size_t)count * bytesPerSample : bytesPerSample);
		if (values == NULL)
			return false;
		for (uint32 i = 0; i < count; i++) {
			const uint8* value = (packet & 0x80) != 0
				? values + (size_t)i * bytesPerSample : values;
			samples[done++] = bytesPerSample == 2
				? NarrowSample(ReadBE16(value)) : value[0];
		}
	}
}

// Which of B, G, R, A a channel's samples land in.
void
PlaceSamples(BBitmap* picture, uint32 row, uint32 channel, uint32 channels,
	const uint8* samples, uint32 width)
{
	uint8* out = static_cast<uint8*>(picture->Bits())
		+ (size_t)row * picture->BytesPerRow();
	bool alpha = channels == 2 ? channel == 1 : channel == 3;
	for (uint32 x = 0; x < width; x++, out += 4) {
		if (alpha)
			out[3] = samples[x];
		else if (channels <= 2)
			out[0] = out[1] = out[2] = samples[x];
		else
			out[2 - channel] = samples[x];
	}
}

// The header's fields, then the rows: verbatim ones must all be in the
// file, run-length ones through their offset and length tables, each row
// unpacked within its length.
class SGIReader : public PictureReader {
public:
	SGIReader(const uint8* data, size_t size)
		: fData(data), fSize(size)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		if (fSize < kHeaderSize)
			return B_BAD_DATA;
		fHeader.storage = fData[2];
		fHeader.bytesPerSample = fData[3];
		uint16 dimension = ReadBE16(fData + 4);
		fHeader.width = ReadBE16(fData + 6);
		fHeader.height = dimension >= 2 ? ReadBE16(fData + 8) : 1;
		fHeader.channels = dimension == 3 ? ReadBE16(fData + 10) : 1;
		// Colour maps (other than "normal") are obsolete and not read.
		if (ReadBE32(fData + 104) != 0 || fHeader.channels > 4)
			return B_UNSUPPORTED;
		if (fHeader.channels == 0)
			return B_BAD_DATA;
		header->width = fHeader.width;
		header->height = fHeader.height;
		header->alpha = fHeader.channels == 2 || fHeader.channels == 4;
		return B_OK;
	}

	status_t CheckBody() override
	{
		uint64 rows = (uint64)fHeader.height * fHeader.channels;
		uint64 rowBytes = (uint64)fHeader.width * fHeader.bytesPerSample;
		if (fHeader.storage == 0)
			return RangeFits(kHeaderSize, rows * rowBytes, fSize)
				? B_OK : B_BAD_DATA;
		return RangeFits(kHeaderSize, rows * 8, fSize) ? B_OK : B_BAD_DATA;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		std::unique_ptr<uint8[]> samples(
			new (std::nothrow) uint8[fHeader.width]);
		if (samples == NULL)
			return B_NO_MEMORY;
		uint64 rows = (uint64)fHeader.height * fHeader.channels;
		uint64 rowBytes = (uint64)fHeader.width * fHeader.bytesPerSample;
		const uint8* offsets = fData + kHeaderSize;
		const uint8* lengths = offsets + rows * 4;
		for (uint32 channel = 0; channel < fHeader.channels; channel++) {
			for (uint32 y = 0; y < fHeader.height; y++) {
				uint64 index = (uint64)channel * fHeader.height + y;
				if (fHeader.storage == 0) {
					const uint8* row = fData + kHeaderSize + index * rowBytes;
					for (uint32 x = 0; x < fHeader.width; x++) {
						samples[x] = fHeader.bytesPerSample == 2
							? NarrowSample(ReadBE16(row + 2 * x)) : row[x];
					}
				} else {
					uint32 offset = ReadBE32(offsets + 4 * index);
					uint32 length = ReadBE32(lengths + 4 * index);
					if (!RangeFits(offset, length, fSize)
						|| !UnpackRow(fData + offset, length,
							fHeader.bytesPerSample, fHeader.width,
							samples.get()))
						return B_BAD_DATA;
				}
				PlaceSamples(picture, fHeader.height - 1 - y, channel,
					fHeader.channels, samples.get(), fHeader.width);
			}
		}
		return B_OK;
	}

private:
	const uint8* fData;
	size_t fSize;
	sgi_header fHeader;
};

} // namespace

bool
IdentifySGI(const uint8* data, size_t size)
{
	if (size < 12 || ReadBE16(data) != kSGIMagic)
		return false;
	uint16 dimension = ReadBE16(data + 4);
	return data[2] <= 1 && (data[3] == 1 || data[3] == 2) && dimension >= 1
		&& dimension <= 3;
}

status_t
DecodeSGI(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<SGIReader>(data, size, _picture, _color);
}

} // namespace BPrivate
