// JPEG 2000 through openjpeg: JP2 files and bare codestreams; gray, RGB and
// YCbCr, with an alpha component, of any precision and subsampling.
// Truncated codestreams are damage here (openjpeg's strict mode), not a
// blurred picture. A picture drawn much smaller than itself is decoded
// only up to the resolution level the drawing needs, and whole when its
// pixels are asked for. The work and memory of a decode are bounded from
// the codestream's own headers, read here before openjpeg lays out any of
// its state.
#include <openjpeg.h>
#include <string.h>

#include "ByteReader.h"
#include "KitsPrivate.h"
#include "MemorySource.h"
#include "Translators.h"

namespace BPrivate {

namespace {

constexpr uint8 kJP2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D,
	0x0A, 0x87, 0x0A};
constexpr uint8 kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

constexpr uint32 kMaxComponents = 4;
// openjpeg allocates its state for every tile while reading the headers:
// the tile grid is read here first.
constexpr uint64 kMaxTiles = (uint64)1 << 16;

// The decode's cost, in nanoseconds of one core of the machine the
// figures were taken on (openjpeg 2.5, i386), from what the headers say:
// each decoded sample through the inverse wavelet and the colour
// transform, and each coding pass over it; each code-block's entry in a
// layer's packet header, read even for the levels not decoded; each
// packet and each tile-component's set-up. The tests check the version
// measured (MeasuredDecoders.h).
constexpr uint64 kSampleCost = 12;
constexpr uint64 kPassCost = 2;
constexpr uint64 kBlockLayerCost = 60;
constexpr uint64 kPacketCost = 150;
constexpr uint64 kTileComponentCost = 4000;
// A picture drawn as an icon, reduced or (too small or too shallow to
// reduce) whole, stays within two seconds, so that with reading the file
// and drawing no file takes more than two and a half; a picture whose
// pixels are asked for whole may take four times as long.
constexpr uint64 kMaxIconWork = (uint64)2000 * 1000 * 1000;
constexpr uint64 kMaxWholeWork = 4 * kMaxIconWork;

// openjpeg's own memory beside the samples, as far as it can be told
// from outside: each tile's coding parameters and each tile-component's,
// each code-block of the tile being decoded (its state, its segments and
// a chunk a layer), each tile-part's place in the index.
constexpr uint64 kTileBytes = 6 * 1024;
constexpr uint64 kTileComponentBytes = 1200;
constexpr uint64 kBlockBytes = 400;
constexpr uint64 kBlockLayerBytes = 16;
constexpr uint64 kTilePartBytes = 32;

// One decode on one thread: openjpeg's threads shorten the decode but
// cost more CPU in all (measured on the reduced and the whole decode).
constexpr int kThreads = 1;

constexpr uint16 kSOC = 0xFF4F;
constexpr uint16 kSIZ = 0xFF51;
constexpr uint16 kCOD = 0xFF52;
constexpr uint16 kCOC = 0xFF53;
constexpr uint16 kQCD = 0xFF5C;
constexpr uint16 kQCC = 0xFF5D;
constexpr uint16 kRGN = 0xFF5E;
constexpr uint16 kSOT = 0xFF90;
constexpr uint16 kSOD = 0xFF93;
constexpr uint16 kEOC = 0xFFD9;
constexpr uint32 kMaxLevels = 32;

// What the codestream's headers say of the work a decode takes: the
// image area on the reference grid, the tile grid, and the most work any
// tile-component's coding parameters may ask for (the most levels, layers
// and bit planes, the smallest code-blocks, and precincts at each
// resolution), beside the
// fewest levels, which bound the reduction.
struct codestream_layout {
	uint32 x0, y0, x1, y1;
	uint32 tileWidth, tileHeight;
	uint64 tiles;
	uint64 tileParts;
	uint32 components;
	size_t componentsAt;    // the SIZ segment's component entries
	uint32 fewestLevels;
	uint32 mostLevels;
	uint32 mostLayers;
	uint32 blockWidthLog;
	uint32 blockHeightLog;
	uint8 precinctWidthLog[kMaxLevels + 1];     // by resolution
	uint8 precinctHeightLog[kMaxLevels + 1];
	uint32 mostBitPlanes;
	uint32 guardBits;
	uint32 roiShift;
};

// The end is (OPJ_SIZE_T)-1.
OPJ_SIZE_T
StreamRead(void* buffer, OPJ_SIZE_T count, void* user)
{
	memory_source* source = static_cast<memory_source*>(user);
	if (source->Remaining() == 0)
		return (OPJ_SIZE_T)-1;
	return source->Read(buffer, count);
}

OPJ_OFF_T
StreamSkip(OPJ_OFF_T count, void* user)
{
	memory_source* stream = static_cast<memory_source*>(user);
	if (count < 0 || (uint64)count > stream->Remaining())
		return -1;
	stream->position += (uint64)count;
	return count;
}

OPJ_BOOL
StreamSeek(OPJ_OFF_T offset, void* user)
{
	memory_source* stream = static_cast<memory_source*>(user);
	if (offset < 0 || (uint64)offset > stream->size)
		return OPJ_FALSE;
	stream->position = (uint64)offset;
	return OPJ_TRUE;
}

void
Quiet(const char*, void*)
{
}

// A component's sample nearest to the picture's (x, y), as 8 bits.
uint8
Sample(const opj_image_comp_t& component, uint64 x, uint64 y, uint64 width,
	uint64 height)
{
	uint64 cx = x * component.w / width;
	uint64 cy = y * component.h / height;
	int64 value = component.data[cy * component.w + cx];
	if (component.sgnd)
		value += (int64)1 << (component.prec - 1);
	int64 maximum = ((int64)1 << component.prec) - 1;
	if (value <= 0)
		return 0;
	if (value >= maximum)
		return 255;
	return (uint8)((value * 255 + maximum / 2) / maximum);
}

uint8
Clamp(float value)
{
	return value <= 0 ? 0 : value >= 255 ? 255 : (uint8)(value + 0.5f);
}

// The decoded components into a picture of width x height (the image's
// at the decoded level): 1 or 2 are gray (and alpha), 3 or more colour
// (and alpha in the fourth).
status_t
CopyImage(const opj_image_t* image, uint32 width, uint32 height,
	BBitmap** _picture)
{
	uint32 count = image->numcomps < kMaxComponents
		? image->numcomps : kMaxComponents;
	for (uint32 i = 0; i < count; i++) {
		const opj_image_comp_t& component = image->comps[i];
		if (component.data == NULL || component.w == 0 || component.h == 0
			|| component.prec == 0 || component.prec > 31)
			return B_BAD_DATA;
	}
	bool color = count >= 3;
	bool alpha = count == 2 || count == 4;
	bool ycc = color && (image->color_space == OPJ_CLRSPC_SYCC
		|| image->color_space == OPJ_CLRSPC_EYCC);
	BBitmap* picture;
	status_t status = NewPicture(width, height, &picture);
	if (status != B_OK)
		return status;
	for (uint32 y = 0; y < height; y++) {
		uint8* out = static_cast<uint8*>(picture->Bits())
			+ (size_t)y * picture->BytesPerRow();
		for (uint32 x = 0; x < width; x++, out += 4) {
			uint8 first = Sample(image->comps[0], x, y, width, height);
			if (!color)
				out[0] = out[1] = out[2] = first;
			else {
				uint8 second = Sample(image->comps[1], x, y, width, height);
				uint8 third = Sample(image->comps[2], x, y, width, height);
				if (ycc) {
					float cb = second - 128.0f;
					float cr = third - 128.0f;
					out[2] = Clamp(first + 1.402f * cr);
					out[1] = Clamp(first - 0.344136f * cb - 0.714136f * cr);
					out[0] = Clamp(first + 1.772f * cb);
				} else {
					out[2] = first;
					out[1] = second;
					out[0] = third;
				}
			}
			out[3] = alpha
				? Sample(image->comps[count - 1], x, y, width, height) : 255;
		}
	}
	*_picture = picture;
	return B_OK;
}

// Where the codestream starts: at once, or in a JP2 file's jp2c box.
bool
FindCodestream(const uint8* data, size_t size, size_t* _start)
{
	if (size >= sizeof(kCodestreamStart)
		&& memcmp(data, kCodestreamStart, sizeof(kCodestreamStart)) == 0) {
		*_start = 0;
		return true;
	}
	ByteReader reader(data, size);
	while (reader.Remaining() >= 8) {
		size_t start = reader.Position();
		uint32 length, type;
		if (!reader.ReadBE32(&length) || !reader.ReadBE32(&type))
			return false;
		if (type == MakeFourCC('j', 'p', '2', 'c')) {
			*_start = reader.Position() + (length == 1 ? 8 : 0);
			return true;
		}
		uint64 boxLength = length;
		if (length == 1) {
			uint32 high, low;
			if (!reader.ReadBE32(&high) || !reader.ReadBE32(&low))
				return false;
			boxLength = (uint64)high << 32 | low;
		}
		if (length == 0 || boxLength < reader.Position() - start
			|| !RangeFits(start, boxLength, size))
			return false;
		reader.Seek(start + boxLength);
	}
	return false;
}

uint32
CeilDivide(uint32 value, uint32 divisor)
{
	return (uint32)(((uint64)value + divisor - 1) / divisor);
}

uint32
CeilShift(uint32 value, uint32 shift)
{
	return (uint32)(((uint64)value + ((uint64)1 << shift) - 1) >> shift);
}

// The coding style parameters of a COD or COC segment, from its
// decomposition levels on.
bool
ReadCodingStyle(ByteReader& reader, bool precincts,
	codestream_layout* layout)
{
	uint8 levels, blockWidth, blockHeight, style, transform;
	if (!reader.ReadUInt8(&levels) || !reader.ReadUInt8(&blockWidth)
		|| !reader.ReadUInt8(&blockHeight) || !reader.ReadUInt8(&style)
		|| !reader.ReadUInt8(&transform) || levels > kMaxLevels
		|| blockWidth > 8 || blockHeight > 8 || blockWidth + blockHeight > 8)
		return false;
	if (levels < layout->fewestLevels)
		layout->fewestLevels = levels;
	if (levels > layout->mostLevels)
		layout->mostLevels = levels;
	if (blockWidth + 2u < layout->blockWidthLog)
		layout->blockWidthLog = blockWidth + 2u;
	if (blockHeight + 2u < layout->blockHeightLog)
		layout->blockHeightLog = blockHeight + 2u;
	if (!precincts)
		return true;
	for (uint32 i = 0; i <= levels; i++) {
		uint8 size;
		if (!reader.ReadUInt8(&size))
			return false;
		if ((size & 0x0F) < layout->precinctWidthLog[i])
			layout->precinctWidthLog[i] = size & 0x0F;
		if ((size >> 4) < layout->precinctHeightLog[i])
			layout->precinctHeightLog[i] = size >> 4;
	}
	return true;
}

// The bit planes a QCD or QCC segment's exponents allow, from its style
// byte on.
bool
ReadQuantization(ByteReader& reader, size_t end, codestream_layout* layout)
{
	uint8 style;
	if (!reader.ReadUInt8(&style))
		return false;
	uint32 guard = style >> 5;
	while (reader.Position() < end) {
		uint32 exponent;
		if ((style & 0x1F) == 0) {
			uint8 value;
			if (!reader.ReadUInt8(&value))
				return false;
			exponent = value >> 3;
		} else {
			uint16 value;
			if (!reader.ReadBE16(&value))
				return false;
			exponent = value >> 11;
		}
		if (guard + exponent > layout->mostBitPlanes)
			layout->mostBitPlanes = guard + exponent;
	}
	return true;
}

// The marker segments of a main or tile-part header, up to the one that
// ends it (SOT in the main header, SOD in a tile-part's), whose marker is
// left in *_end.
bool
ReadHeaderSegments(ByteReader& reader, codestream_layout* layout,
	uint16* _end)
{
	bool wideIndex = layout->components >= 257;
	while (true) {
		uint16 marker, length;
		if (!reader.ReadBE16(&marker))
			return false;
		if (marker == kSOT || marker == kSOD || marker == kEOC) {
			*_end = marker;
			return true;
		}
		if ((marker & 0xFF00) != 0xFF00 || !reader.ReadBE16(&length)
			|| length < 2 || reader.Remaining() < length - 2u)
			return false;
		size_t end = reader.Position() + length - 2;
		uint8 style;
		uint16 component;
		uint8 narrowComponent;
		bool read = true;
		switch (marker) {
			case kCOD:
			{
				uint8 order, transform;
				uint16 layers;
				read = reader.ReadUInt8(&style) && reader.ReadUInt8(&order)
					&& reader.ReadBE16(&layers) && reader.ReadUInt8(&transform)
					&& ReadCodingStyle(reader, (style & 1) != 0, layout);
				if (read && layers > layout->mostLayers)
					layout->mostLayers = layers;
				break;
			}
			case kCOC:
				read = (wideIndex ? reader.ReadBE16(&component)
						: reader.ReadUInt8(&narrowComponent))
					&& reader.ReadUInt8(&style)
					&& ReadCodingStyle(reader, (style & 1) != 0, layout);
				break;
			case kQCD:
				read = ReadQuantization(reader, end, layout);
				break;
			case kQCC:
				read = (wideIndex ? reader.ReadBE16(&component)
						: reader.ReadUInt8(&narrowComponent))
					&& ReadQuantization(reader, end, layout);
				break;
			case kRGN:
			{
				uint8 shift;
				read = (wideIndex ? reader.ReadBE16(&component)
						: reader.ReadUInt8(&narrowComponent))
					&& reader.ReadUInt8(&style) && reader.ReadUInt8(&shift);
				if (read && shift > layout->roiShift)
					layout->roiShift = shift;
				break;
			}
		}
		if (!read || reader.Position() > end || !reader.Seek(end))
			return false;
	}
}

// Reads the SIZ segment, the main header and every tile-part's header.
// B_OK, B_BAD_DATA, B_NOT_ALLOWED (too many tiles for openjpeg's state).
status_t
ReadLayout(const uint8* data, size_t size, codestream_layout* layout)
{
	size_t start;
	if (!FindCodestream(data, size, &start))
		return B_BAD_DATA;
	memset(layout, 0, sizeof(*layout));
	layout->fewestLevels = kMaxLevels;
	layout->blockWidthLog = layout->blockHeightLog = 10;
	memset(layout->precinctWidthLog, 15, sizeof(layout->precinctWidthLog));
	memset(layout->precinctHeightLog, 15,
		sizeof(layout->precinctHeightLog));
	ByteReader reader(data, size);
	uint16 soc, siz, length, capabilities, components;
	uint32 tileLeft, tileTop;
	if (!reader.Seek(start) || !reader.ReadBE16(&soc)
		|| !reader.ReadBE16(&siz) || soc != kSOC || siz != kSIZ
		|| !reader.ReadBE16(&length) || !reader.ReadBE16(&capabilities)
		|| !reader.ReadBE32(&layout->x1) || !reader.ReadBE32(&layout->y1)
		|| !reader.ReadBE32(&layout->x0) || !reader.ReadBE32(&layout->y0)
		|| !reader.ReadBE32(&layout->tileWidth)
		|| !reader.ReadBE32(&layout->tileHeight)
		|| !reader.ReadBE32(&tileLeft) || !reader.ReadBE32(&tileTop)
		|| !reader.ReadBE16(&components))
		return B_BAD_DATA;
	if (layout->tileWidth == 0 || layout->tileHeight == 0
		|| layout->x1 <= layout->x0 || layout->y1 <= layout->y0
		|| tileLeft > layout->x0 || tileTop > layout->y0
		|| components == 0 || length != 38 + 3u * components
		|| reader.Remaining() < 3u * components)
		return B_BAD_DATA;
	layout->tiles = ((uint64)layout->x1 - tileLeft + layout->tileWidth - 1)
		/ layout->tileWidth
		* (((uint64)layout->y1 - tileTop + layout->tileHeight - 1)
			/ layout->tileHeight);
	if (layout->tiles > kMaxTiles) {
		NoteLimitHit(B_TILE_LIMIT, layout->tiles, kMaxTiles);
		return B_NOT_ALLOWED;
	}
	layout->components = components;
	layout->componentsAt = reader.Position();
	for (uint32 i = 0; i < components; i++) {
		uint8 precision, dx, dy;
		if (!reader.ReadUInt8(&precision) || !reader.ReadUInt8(&dx)
			|| !reader.ReadUInt8(&dy) || dx == 0 || dy == 0)
			return B_BAD_DATA;
	}
	uint16 end;
	if (!ReadHeaderSegments(reader, layout, &end) || end != kSOT
		|| layout->mostLayers == 0 || layout->mostBitPlanes == 0)
		return B_BAD_DATA;
	// Each tile-part: its SOT segment, its header, and its length to the
	// next; the last may run to the end of the codestream.
	size_t at = reader.Position() - 2;
	while (true) {
		uint16 sotLength, tile;
		uint32 partLength;
		uint8 part, parts;
		if (!reader.Seek(at + 2) || !reader.ReadBE16(&sotLength)
			|| !reader.ReadBE16(&tile) || !reader.ReadBE32(&partLength)
			|| !reader.ReadUInt8(&part) || !reader.ReadUInt8(&parts)
			|| sotLength != 10 || tile >= layout->tiles)
			return B_BAD_DATA;
		layout->tileParts++;
		if (!ReadHeaderSegments(reader, layout, &end) || end != kSOD)
			return B_BAD_DATA;
		if (partLength == 0)
			break;
		if (partLength < reader.Position() - at
			|| partLength > size - at)
			return B_BAD_DATA;
		at += partLength;
		uint16 marker;
		if (!reader.Seek(at) || !reader.ReadBE16(&marker) || marker != kSOT)
			break;
	}
	return B_OK;
}

// The reduced image's extent on one axis: the samples of level factor
// are those of the reference grid's multiples of 2^factor in [start,
// end).
uint32
ReducedExtent(uint32 start, uint32 end, uint32 factor)
{
	return CeilShift(end, factor) - CeilShift(start, factor);
}

// The most resolution levels that can be left out with both sides of the
// image still at least minimumSide.
uint32
ChooseFactor(const codestream_layout& layout, uint32 minimumSide)
{
	uint32 factor = 0;
	while (factor < layout.fewestLevels && minimumSide > 0
		&& ReducedExtent(layout.x0, layout.x1, factor + 1) >= minimumSide
		&& ReducedExtent(layout.y0, layout.y1, factor + 1) >= minimumSide)
		factor++;
	return factor;
}

uint64
Saturated(uint64 a, uint64 b)
{
	return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64
SaturatedProduct(uint64 a, uint64 b)
{
	return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The work (in the cost unit above) and openjpeg's memory of a decode at
// the given reduction, bounded from the layout: every tile as large as a
// whole one (or the image), every tile-component with the most levels and
// layers and the smallest code-blocks and precincts any header asks for.
void
EstimateDecode(const uint8* data, const codestream_layout& layout,
	uint32 factor, uint64* _work, uint64* _bytes)
{
	uint32 levels = layout.mostLevels;
	uint32 layers = layout.mostLayers;
	uint32 bitPlanes = layout.mostBitPlanes + layout.roiShift;
	uint64 passes = 3 * (uint64)bitPlanes;
	uint64 samples = 0;
	uint64 tileSamples = 0;
	uint64 blocks = 0;
	uint64 packets = 0;
	const uint8* entry = data + layout.componentsAt;
	for (uint32 c = 0; c < layout.components; c++, entry += 3) {
		uint32 dx = entry[1];
		uint32 dy = entry[2];
		uint32 width = CeilDivide(layout.x1, dx) - CeilDivide(layout.x0, dx);
		uint32 height = CeilDivide(layout.y1, dy) - CeilDivide(layout.y0, dy);
		samples += (uint64)CeilShift(width, factor) * CeilShift(height, factor);
		// A tile-component at most as large as the whole one, one more
		// sample each way for where the tile grid cuts it.
		uint32 tileWidth = CeilDivide(layout.tileWidth, dx) + 1;
		uint32 tileHeight = CeilDivide(layout.tileHeight, dy) + 1;
		if (tileWidth > width)
			tileWidth = width;
		if (tileHeight > height)
			tileHeight = height;
		tileSamples += (uint64)CeilShift(tileWidth, factor)
			* CeilShift(tileHeight, factor);
		for (uint32 r = 0; r <= levels; r++) {
			// Resolution r's size, and its precincts; the code-blocks of
			// its bands (one band at the lowest resolution, three above,
			// each half the resolution's size), which precincts split.
			uint32 shift = levels - r;
			uint64 resolutionWidth = CeilShift(tileWidth, shift) + 1;
			uint64 resolutionHeight = CeilShift(tileHeight, shift) + 1;
			uint64 precinctsAcross = (resolutionWidth
				>> layout.precinctWidthLog[r]) + 2;
			uint64 precinctsDown = (resolutionHeight
				>> layout.precinctHeightLog[r]) + 2;
			uint32 bandShift = r > 0 ? 1 : 0;
			uint32 blockWidthLog = layout.blockWidthLog;
			uint32 blockHeightLog = layout.blockHeightLog;
			uint32 precinctWidthLog = layout.precinctWidthLog[r] > bandShift
				? layout.precinctWidthLog[r] - bandShift : 0;
			uint32 precinctHeightLog = layout.precinctHeightLog[r] > bandShift
				? layout.precinctHeightLog[r] - bandShift : 0;
			if (blockWidthLog > precinctWidthLog)
				blockWidthLog = precinctWidthLog;
			if (blockHeightLog > precinctHeightLog)
				blockHeightLog = precinctHeightLog;
			uint64 bandBlocks = ((resolutionWidth >> (bandShift
					+ blockWidthLog)) + precinctsAcross)
				* ((resolutionHeight >> (bandShift + blockHeightLog))
					+ precinctsDown);
			blocks += (r > 0 ? 3 : 1) * bandBlocks;
			packets += precinctsAcross * precinctsDown;
		}
	}
	uint64 tileComponents = layout.tiles * layout.components;
	uint64 allBlocks = blocks * layout.tiles;
	// Kept from wrapping: many components, layers and tiles together can
	// make more than 64 bits hold.
	uint64 work = SaturatedProduct(samples, kSampleCost + passes * kPassCost);
	work = Saturated(work, SaturatedProduct(SaturatedProduct(allBlocks,
		layers), kBlockLayerCost));
	work = Saturated(work, SaturatedProduct(SaturatedProduct(SaturatedProduct(
		packets, layout.tiles), layers), kPacketCost));
	work = Saturated(work, SaturatedProduct(tileComponents,
		kTileComponentCost));
	*_work = work;

	// The decoded samples, 32 bits each, and a tile's as it is decoded
	// (a single tile's become the image's); every tile's parameters; one
	// tile's code-blocks.
	uint64 bytes = samples * 4 + (layout.tiles > 1 ? tileSamples * 4 : 0);
	bytes = Saturated(bytes, layout.tiles * kTileBytes
		+ tileComponents * kTileComponentBytes
		+ layout.tileParts * kTilePartBytes);
	bytes = Saturated(bytes, blocks * (kBlockBytes + layers
		* kBlockLayerBytes));
	*_bytes = bytes;
}

} // namespace

bool
IdentifyJPEG2000(const uint8* data, size_t size)
{
	return (size >= sizeof(kJP2Signature)
			&& memcmp(data, kJP2Signature, sizeof(kJP2Signature)) == 0)
		|| (size >= sizeof(kCodestreamStart)
			&& memcmp(data, kCodestreamStart, sizeof(kCodestreamStart)) == 0);
}

status_t
DecodeJPEG2000Reduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description*)
{
	codestream_layout layout;
	status_t status = ReadLayout(data, size, &layout);
	if (status != B_OK)
		return status;
	uint32 width = layout.x1 - layout.x0;
	uint32 height = layout.y1 - layout.y0;
	uint32 factor = ChooseFactor(layout, minimumSide);
	// The estimate's products fit in 64 bits for sides within the limit;
	// a picture over the size limits is refused by the budget for that,
	// before its work counts.
	uint64 work = 0, bytes = 0;
	if (width <= kMaxPictureSide && height <= kMaxPictureSide
		&& (uint64)width * height <= kMaxPicturePixels)
		EstimateDecode(data, layout, factor, &work, &bytes);
	uint64 maxWork = minimumSide > 0 ? kMaxIconWork : kMaxWholeWork;
	if (work > maxWork) {
		NoteLimitHit(B_DECODE_WORK_LIMIT, work, maxWork);
		return B_NOT_ALLOWED;
	}
	// Checked for the whole picture, which a caller may still ask for;
	// openjpeg copies each tile's codestream bytes as it decodes the tile.
	status = CheckLoadMemory(size, width, height, Saturated(bytes, size));
	if (status != B_OK)
		return status;

	bool jp2 = size >= sizeof(kJP2Signature)
		&& memcmp(data, kJP2Signature, sizeof(kJP2Signature)) == 0;
	opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2
		: OPJ_CODEC_J2K);
	if (codec == NULL)
		return B_NO_MEMORY;
	opj_set_error_handler(codec, Quiet, NULL);
	opj_set_warning_handler(codec, Quiet, NULL);
	opj_set_info_handler(codec, Quiet, NULL);

	memory_source source = {data, size, 0};
	opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE,
		OPJ_TRUE);
	if (stream == NULL) {
		opj_destroy_codec(codec);
		return B_NO_MEMORY;
	}
	opj_stream_set_user_data(stream, &source, NULL);
	opj_stream_set_user_data_length(stream, size);
	opj_stream_set_read_function(stream, StreamRead);
	opj_stream_set_skip_function(stream, StreamSkip);
	opj_stream_set_seek_function(stream, StreamSeek);

	opj_dparameters_t parameters;
	opj_set_default_decoder_parameters(&parameters);
	parameters.cp_reduce = factor;
	opj_image_t* image = NULL;
	status = B_BAD_DATA;
	if (opj_setup_decoder(codec, &parameters)
		&& opj_decoder_set_strict_mode(codec, OPJ_TRUE)) {
		// An openjpeg built without threads refuses the count, and
		// decodes on this thread all the same.
		opj_codec_set_threads(codec, kThreads);
		// The headers openjpeg reads are those read here.
		if (opj_read_header(stream, codec, &image) && image->x0 == layout.x0
			&& image->y0 == layout.y0 && image->x1 == layout.x1
			&& image->y1 == layout.y1
			&& image->numcomps == layout.components) {
			status = image->color_space == OPJ_CLRSPC_CMYK
				? B_UNSUPPORTED : B_OK;
		}
	}
	if (status == B_OK) {
		if (!opj_decode(codec, stream, image)
			|| !opj_end_decompress(codec, stream))
			status = B_BAD_DATA;
		else {
			status = CopyImage(image, ReducedExtent(layout.x0, layout.x1,
				factor), ReducedExtent(layout.y0, layout.y1, factor),
				_picture);
		}
	}
	opj_image_destroy(image);
	opj_stream_destroy(stream);
	opj_destroy_codec(codec);
	if (status != B_OK)
		return status;
	// Each sample of the decoded level stands where the reference grid's
	// multiple of the step does, at the middle of the whole pixels it
	// stands for: the first and last cover what is left at the edges.
	uint32 step = (uint32)1 << factor;
	*_reduction = {step, 1, width, height, 0, 0};
	if (factor > 0) {
		_reduction->firstColumns = (CeilShift(layout.x0, factor) << factor)
			+ step / 2 - layout.x0;
		_reduction->firstRows = (CeilShift(layout.y0, factor) << factor)
			+ step / 2 - layout.y0;
	}
	return B_OK;
}

status_t
DecodeJPEG2000(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	reduction whole;
	return DecodeJPEG2000Reduced(data, size, 0, _picture, &whole, _color);
}

} // namespace BPrivate
