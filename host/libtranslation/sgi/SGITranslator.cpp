// SGI images: verbatim or run-length encoded, 1 to 4 channels (gray, gray
// and alpha, RGB, RGBA), 8 or 16 bits a sample. Rows are stored bottom
// first, one plane per channel.
#include <new>

#include "ByteReader.h"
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
	color_description*)
{
	if (size < kHeaderSize)
		return B_BAD_DATA;
	sgi_header header;
	header.storage = data[2];
	header.bytesPerSample = data[3];
	uint16 dimension = ReadBE16(data + 4);
	header.width = ReadBE16(data + 6);
	header.height = dimension >= 2 ? ReadBE16(data + 8) : 1;
	header.channels = dimension == 3 ? ReadBE16(data + 10) : 1;
	// Colour maps (other than "normal") are obsolete and not read.
	if (ReadBE32(data + 104) != 0 || header.channels > 4)
		return B_UNSUPPORTED;
	if (header.channels == 0)
		return B_BAD_DATA;
	status_t status = CheckPictureSize(header.width, header.height);
	if (status == B_OK)
		status = CheckLoadMemory(size, header.width, header.height, 0);
	if (status != B_OK)
		return status;

	uint64 rows = (uint64)header.height * header.channels;
	uint64 rowBytes = (uint64)header.width * header.bytesPerSample;
	if (header.storage == 0) {
		if (!RangeFits(kHeaderSize, rows * rowBytes, size))
			return B_BAD_DATA;
	} else if (!RangeFits(kHeaderSize, rows * 8, size))
		return B_BAD_DATA;

	uint8* samples = new (std::nothrow) uint8[header.width];
	if (samples == NULL)
		return B_NO_MEMORY;
	BBitmap* picture;
	status = NewPicture(header.width, header.height, &picture);
	if (status != B_OK) {
		delete[] samples;
		return status;
	}
	if (header.channels != 2 && header.channels != 4) {
		uint8* bits = static_cast<uint8*>(picture->Bits());
		for (int32 i = 3; i < picture->BitsLength(); i += 4)
			bits[i] = 255;
	}

	// Every row's bytes are checked against the file: RLE rows through
	// their offset and length tables, each row unpacked within its length.
	const uint8* offsets = data + kHeaderSize;
	const uint8* lengths = offsets + rows * 4;
	for (uint32 channel = 0; channel < header.channels; channel++) {
		for (uint32 y = 0; y < header.height; y++) {
			uint64 index = (uint64)channel * header.height + y;
			bool read;
			if (header.storage == 0) {
				const uint8* row = data + kHeaderSize + index * rowBytes;
				for (uint32 x = 0; x < header.width; x++) {
					samples[x] = header.bytesPerSample == 2
						? NarrowSample(ReadBE16(row + 2 * x)) : row[x];
				}
				read = true;
			} else {
				uint32 offset = ReadBE32(offsets + 4 * index);
				uint32 length = ReadBE32(lengths + 4 * index);
				read = RangeFits(offset, length, size)
					&& UnpackRow(data + offset, length,
						header.bytesPerSample, header.width, samples);
			}
			if (!read) {
				delete[] samples;
				delete picture;
				return B_BAD_DATA;
			}
			PlaceSamples(picture, header.height - 1 - y, channel,
				header.channels, samples, header.width);
		}
	}
	delete[] samples;
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
