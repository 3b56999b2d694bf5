// Photoshop documents: the merged image stored after the layers, which
// every writer keeps. Gray, RGB and CMYK, 8 or 16 bits a sample, raw or
// PackBits-compressed. Channels are stored one plane after the other; the
// one after the colour channels is the merged transparency when the layer
// count is negative, and otherwise a saved selection, not shown. CMYK
// samples are stored inverted (255 is no ink).
#include <memory>
#include <new>
#include <string.h>

#include "ByteReader.h"
#include "PictureReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr size_t kHeaderSize = 26;
constexpr uint16 kModeGray = 1;
constexpr uint16 kModeRGB = 3;
constexpr uint16 kModeCMYK = 4;
constexpr uint16 kCompressionRaw = 0;
constexpr uint16 kCompressionPackBits = 1;

// One row of PackBits: a control byte n below 128 copies n + 1 bytes, above
// 128 repeats the next byte 257 - n times; 128 is skipped. False unless
// exactly rowBytes come out of the row's own bytes.
bool
UnpackBits(const uint8* data, size_t length, uint8* row, size_t rowBytes)
{
	ByteReader reader(data, length);
	size_t done = 0;
	while (done < rowBytes) {
		uint8 control;
		if (!reader.ReadUInt8(&control))
			return false;
		if (control == 128)
			continue;
		size_t count = control < 128 ? control + 1u : 257u - control;
		if (count > rowBytes - done)
			return false;
		const uint8* bytes = reader.Take(control < 128 ? count : 1);
		if (bytes == NULL)
			return false;
		if (control < 128)
			memcpy(row + done, bytes, count);
		else
			memset(row + done, bytes[0], count);
		done += count;
	}
	return true;
}

// The picture's B, G, R, A from a plane's row of samples: planes 0 to
// colors - 1 are the colour channels, plane colors the alpha.
void
PlaceRow(uint8* out, const uint8* row, uint32 width, uint32 bytesPerSample,
	uint32 plane, uint16 mode, uint32 colors)
{
	for (uint32 x = 0; x < width; x++, out += 4) {
		uint8 value = bytesPerSample == 2
			? NarrowSample(ReadBE16(row + 2 * x)) : row[x];
		if (plane == colors)
			out[3] = value;
		else if (mode == kModeGray)
			out[0] = out[1] = out[2] = value;
		else if (mode == kModeRGB)
			out[2 - plane] = value;
		else if (plane < 3)
			out[2 - plane] = value;
		else {
			// Black, the last of the four inks, darkens the other three.
			for (int c = 0; c < 3; c++)
				out[c] = (uint8)((out[c] * value + 127) / 255);
		}
	}
}

// Whether the layer section says the first extra channel is the merged
// picture's transparency: its layer count is negative. Documents of 16 or
// 32 bits keep their layers in a tagged block (Lr16, Lr32) after the global
// layer mask instead.
bool
HasMergedAlpha(const uint8* section, size_t length)
{
	ByteReader reader(section, length);
	uint32 layersLength, maskLength;
	uint16 count;
	if (!reader.ReadBE32(&layersLength))
		return false;
	if (layersLength >= 2)
		return reader.ReadBE16(&count) && (int16)count < 0;
	if (!reader.Skip(layersLength) || !reader.ReadBE32(&maskLength)
		|| !reader.Skip(maskLength))
		return false;
	while (reader.Remaining() >= 12) {
		const uint8* signature = reader.Take(4);
		const uint8* key = reader.Take(4);
		uint32 blockLength;
		if (!reader.ReadBE32(&blockLength))
			return false;
		if (memcmp(signature, "8BIM", 4) != 0)
			return false;
		if (memcmp(key, "Lr16", 4) == 0 || memcmp(key, "Lr32", 4) == 0)
			return blockLength >= 2 && reader.ReadBE16(&count)
				&& (int16)count < 0;
		if (!reader.Skip(blockLength))
			return false;
	}
	return false;
}

// The header and the sections before the merged image, then its planes.
class PSDReader : public PictureReader {
public:
	PSDReader(const uint8* data, size_t size)
		: fReader(data, size)
	{
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		uint16 channels, depth;
		if (!fReader.Skip(12) || !fReader.ReadBE16(&channels)
			|| !fReader.ReadBE32(&fHeight) || !fReader.ReadBE32(&fWidth)
			|| !fReader.ReadBE16(&depth) || !fReader.ReadBE16(&fMode))
			return B_BAD_DATA;
		// Colour mode data and image resources are skipped; of the layers,
		// only whether the merged picture has transparency is read.
		uint32 length;
		for (int section = 0; section < 2; section++) {
			if (!fReader.ReadBE32(&length) || !fReader.Skip(length))
				return B_BAD_DATA;
		}
		const uint8* layers;
		if (!fReader.ReadBE32(&length)
			|| (layers = fReader.Take(length)) == NULL)
			return B_BAD_DATA;
		bool mergedAlpha = HasMergedAlpha(layers, length);
		if (!fReader.ReadBE16(&fCompression))
			return B_BAD_DATA;
		fColors = fMode == kModeGray ? 1 : fMode == kModeRGB ? 3
			: fMode == kModeCMYK ? 4 : 0;
		if (fColors == 0 || (depth != 8 && depth != 16)
			|| (fCompression != kCompressionRaw
				&& fCompression != kCompressionPackBits))
			return B_UNSUPPORTED;
		if (channels < fColors || channels > 56)
			return B_BAD_DATA;
		fChannels = channels;
		fPlanes = channels > fColors && mergedAlpha ? fColors + 1 : fColors;
		fBytesPerSample = depth / 8;
		header->width = fWidth;
		header->height = fHeight;
		header->alpha = fPlanes > fColors;
		return B_OK;
	}

	// PackBits rows come with a table of their lengths, for every row of
	// every channel, before the first row.
	status_t CheckBody() override
	{
		uint64 rows = (uint64)fChannels * fHeight;
		size_t rowBytes = (size_t)fWidth * fBytesPerSample;
		if (fCompression == kCompressionPackBits) {
			fLengths = fReader.Take(rows * 2);
			return fLengths != NULL ? B_OK : B_BAD_DATA;
		}
		return RangeFits(fReader.Position(), rows * rowBytes, fReader.Size())
			? B_OK : B_BAD_DATA;
	}

	status_t Decode(BBitmap* picture, color_description*) override
	{
		size_t rowBytes = (size_t)fWidth * fBytesPerSample;
		std::unique_ptr<uint8[]> row(new (std::nothrow) uint8[rowBytes]);
		if (row == NULL)
			return B_NO_MEMORY;
		uint8* bits = static_cast<uint8*>(picture->Bits());
		for (uint32 plane = 0; plane < fPlanes; plane++) {
			for (uint32 y = 0; y < fHeight; y++) {
				const uint8* samples;
				if (fCompression == kCompressionRaw)
					samples = fReader.Take(rowBytes);
				else {
					uint16 packed = ReadBE16(fLengths
						+ 2 * ((size_t)plane * fHeight + y));
					const uint8* in = fReader.Take(packed);
					samples = in != NULL
							&& UnpackBits(in, packed, row.get(), rowBytes)
						? row.get() : NULL;
				}
				if (samples == NULL)
					return B_BAD_DATA;
				PlaceRow(bits + (size_t)y * picture->BytesPerRow(), samples,
					fWidth, fBytesPerSample, plane, fMode, fColors);
			}
		}
		return B_OK;
	}

private:
	ByteReader fReader;
	uint32 fWidth = 0;
	uint32 fHeight = 0;
	uint16 fMode = 0;
	uint16 fCompression = 0;
	uint32 fColors = 0;
	uint32 fChannels = 0;
	uint32 fPlanes = 0;
	uint32 fBytesPerSample = 0;
	const uint8* fLengths = NULL;
};

} // namespace

bool
IdentifyPSD(const uint8* data, size_t size)
{
	return size >= 6 && memcmp(data, "8BPS", 4) == 0 && ReadBE16(data + 4) == 1;
}

status_t
DecodePSD(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	return DecodeWithReader<PSDReader>(data, size, _picture, _color);
}

} // namespace BPrivate
