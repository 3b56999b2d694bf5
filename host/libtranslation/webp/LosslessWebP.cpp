// A bounded reader of a lossless WebP stream's start: the header, the
// transforms (their sub-images' codes and pixels walked through), the
// colour cache and the meta prefix image, decoded for the groups it names.
// libwebp's lossless decoder allocates the prefix code tables of every
// group the meta prefix image names before it reads their codes, so a
// small file can name 65,536 groups of thousands of table entries each:
// their memory is counted here, before libwebp takes any of it.
#include "LosslessWebP.h"

#include <string.h>

#include <memory>
#include <new>

namespace BPrivate {

namespace {

// What libwebp 1.2.4 (i386) allocates for prefix code groups, measured: a
// group's own record, and its tables, by the colour cache's bits.
constexpr uint64 kGroupRecordBytes = 548;
const uint64 kGroupTableBytes[12] = {11816, 11824, 11832, 11848, 11880,
	11944, 12072, 12328, 12848, 13872, 15920, 20016};
// Beyond this many groups named, libwebp allocates tables only for those
// some block uses, with a map of the named ones to them.
constexpr uint32 kMappedGroups = 1000;

constexpr uint32 kMaxCacheBits = 11;
constexpr int kMaxCodeLength = 15;
constexpr uint32 kLiterals = 256;
constexpr uint32 kLengthCodes = 24;
constexpr uint32 kDistanceCodes = 40;
constexpr uint32 kCodeLengthCodes = 19;
constexpr uint32 kMaxAlphabet = kLiterals + kLengthCodes
	+ (1u << kMaxCacheBits);

// The bits of a stream, each byte's lowest first. Past the end it reads
// zeros and remembers that it went there.
class bit_reader {
public:
	bit_reader(const uint8* data, size_t size)
		:
		fData(data),
		fSize(size),
		fNext(0),
		fWindow(0),
		fCount(0),
		fPast(false)
	{
	}

	// At least 32 bits in the window, or all that are left.
	void Fill()
	{
		if (fCount >= 32)
			return;
		if (fSize - fNext >= 4) {
			uint32 word = (uint32)fData[fNext] | (uint32)fData[fNext + 1] << 8
				| (uint32)fData[fNext + 2] << 16
				| (uint32)fData[fNext + 3] << 24;
			fWindow |= (uint64)word << fCount;
			fCount += 32;
			fNext += 4;
			return;
		}
		while (fCount <= 56 && fNext < fSize) {
			fWindow |= (uint64)fData[fNext++] << fCount;
			fCount += 8;
		}
	}

	// The next bits after Fill, zeros past the end.
	uint32 Peek() const { return (uint32)fWindow; }

	void Skip(int count)
	{
		if (count > fCount) {
			fPast = true;
			fWindow = 0;
			fCount = 0;
		} else {
			fWindow >>= count;
			fCount -= count;
		}
	}

	// count at most 24.
	uint32 Read(int count)
	{
		Fill();
		uint32 value = (uint32)fWindow & ((1u << count) - 1);
		Skip(count);
		return value;
	}

	bool Past() const { return fPast; }

private:
	const uint8* fData;
	size_t fSize;
	size_t fNext;
	uint64 fWindow;
	int fCount;
	bool fPast;
};

// A canonical prefix code: codes of up to kTableBits bits decoded by a
// table indexed by the next bits (the first bit lowest), longer ones bit
// by bit from the symbols in code order. A code of one symbol takes no
// bits.
class prefix_code {
public:
	// From each symbol's code length (0: unused), count at most
	// kMaxAlphabet. False for a code that has no symbol, or whose lengths
	// over- or under-fill the code space.
	bool Build(const uint8* lengths, uint32 count)
	{
		uint32 perLength[kMaxCodeLength + 1] = {};
		uint32 used = 0;
		uint32 last = 0;
		for (uint32 i = 0; i < count; i++) {
			if (lengths[i] > kMaxCodeLength)
				return false;
			perLength[lengths[i]]++;
			if (lengths[i] != 0) {
				used++;
				last = i;
			}
		}
		if (used == 0)
			return false;
		fSingle = used == 1;
		if (fSingle) {
			fSymbols[0] = (uint16)last;
			return true;
		}
		int32 left = 1;
		uint32 next[kMaxCodeLength + 1];
		uint32 code = 0;
		uint32 start[kMaxCodeLength + 1];
		uint32 index = 0;
		for (int length = 1; length <= kMaxCodeLength; length++) {
			left = 2 * left - (int32)perLength[length];
			if (left < 0)
				return false;
			next[length] = code;
			code = (code + perLength[length]) << 1;
			fPerLength[length] = (uint16)perLength[length];
			start[length] = index;
			index += perLength[length];
		}
		if (left != 0)
			return false;
		memset(fTable, 0, sizeof(fTable));
		for (uint32 symbol = 0; symbol < count; symbol++) {
			int length = lengths[symbol];
			if (length == 0)
				continue;
			fSymbols[start[length]++] = (uint16)symbol;
			uint32 value = next[length]++;
			if (length > kTableBits)
				continue;
			uint32 reversed = 0;
			for (int i = 0; i < length; i++)
				reversed |= ((value >> i) & 1) << (length - 1 - i);
			for (uint32 i = reversed; i < kTableSize; i += 1u << length)
				fTable[i] = (uint16)(symbol << 4 | (uint32)length);
		}
		return true;
	}

	uint32 Read(bit_reader& reader) const
	{
		if (fSingle)
			return fSymbols[0];
		reader.Fill();
		uint32 bits = reader.Peek();
		uint32 entry = fTable[bits & (kTableSize - 1)];
		if (entry != 0) {
			reader.Skip((int)(entry & 15));
			return entry >> 4;
		}
		// Longer: the codes of each length follow those of the length
		// before, as the symbols do in fSymbols. The code is complete, so
		// some length ends it.
		uint32 code = 0;
		uint32 first = 0;
		uint32 index = 0;
		for (int length = 1; length <= kMaxCodeLength; length++) {
			code |= (bits >> (length - 1)) & 1;
			uint32 count = fPerLength[length];
			if (code - first < count) {
				reader.Skip(length);
				return fSymbols[index + code - first];
			}
			index += count;
			first = (first + count) << 1;
			code <<= 1;
		}
		reader.Skip(kMaxCodeLength + 1);
		return 0;
	}

private:
	static constexpr int kTableBits = 8;
	static constexpr uint32 kTableSize = 1u << kTableBits;
	// symbol << 4 | length; 0 for a code longer than the table's bits.
	uint16 fTable[kTableSize];
	uint16 fPerLength[kMaxCodeLength + 1];
	uint16 fSymbols[kMaxAlphabet];
	bool fSingle = false;
};

// One prefix code read from the stream, of alphabet symbols (at most
// 280 + 2048). lengths holds room for them; lengthCode is room for the
// code of the code lengths.
bool
ReadCode(bit_reader& reader, uint32 alphabet, uint8* lengths,
	prefix_code* lengthCode, prefix_code* code)
{
	memset(lengths, 0, alphabet);
	if (reader.Read(1) != 0) {
		// Simple: one or two symbols, of one bit each.
		uint32 count = reader.Read(1) + 1;
		uint32 first = reader.Read(reader.Read(1) != 0 ? 8 : 1);
		if (first >= alphabet)
			return false;
		lengths[first] = 1;
		if (count == 2) {
			uint32 second = reader.Read(8);
			if (second >= alphabet)
				return false;
			lengths[second] = 1;
		}
		return !reader.Past() && code->Build(lengths, alphabet);
	}

	// Normal: the code lengths, coded by a code of their own.
	static const uint8 kOrder[kCodeLengthCodes] = {17, 18, 0, 1, 2, 3, 4, 5,
		16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	uint8 lengthLengths[kCodeLengthCodes] = {};
	uint32 stored = reader.Read(4) + 4;
	for (uint32 i = 0; i < stored; i++)
		lengthLengths[kOrder[i]] = (uint8)reader.Read(3);
	if (reader.Past() || !lengthCode->Build(lengthLengths, kCodeLengthCodes))
		return false;
	uint32 left = alphabet;
	if (reader.Read(1) != 0) {
		int bits = 2 + 2 * (int)reader.Read(3);
		left = 2 + reader.Read(bits);
		if (left > alphabet)
			return false;
	}
	uint32 symbol = 0;
	uint8 previous = 8;
	while (symbol < alphabet && left-- > 0) {
		uint32 length = lengthCode->Read(reader);
		if (reader.Past())
			return false;
		if (length < 16) {
			lengths[symbol++] = (uint8)length;
			if (length != 0)
				previous = (uint8)length;
			continue;
		}
		static const int kExtraBits[3] = {2, 3, 7};
		static const uint32 kRunStart[3] = {3, 3, 11};
		uint32 run = reader.Read(kExtraBits[length - 16])
			+ kRunStart[length - 16];
		if (run > alphabet - symbol)
			return false;
		memset(lengths + symbol, length == 16 ? previous : 0, run);
		symbol += run;
	}
	return !reader.Past() && code->Build(lengths, alphabet);
}

// A length or distance from its prefix symbol and extra bits.
uint32
PrefixValue(bit_reader& reader, uint32 symbol)
{
	if (symbol < 4)
		return symbol + 1;
	int extra = (int)(symbol - 2) >> 1;
	uint32 offset = (2 + (symbol & 1)) << extra;
	return offset + reader.Read(extra) + 1;
}

// The first 120 distance codes name pixels near the current one, as
// (columns back, rows up).
const int8 kNearby[120][2] = {
	{0, 1}, {1, 0}, {1, 1}, {-1, 1}, {0, 2}, {2, 0}, {1, 2}, {-1, 2},
	{2, 1}, {-2, 1}, {2, 2}, {-2, 2}, {0, 3}, {3, 0}, {1, 3}, {-1, 3},
	{3, 1}, {-3, 1}, {2, 3}, {-2, 3}, {3, 2}, {-3, 2}, {0, 4}, {4, 0},
	{1, 4}, {-1, 4}, {4, 1}, {-4, 1}, {3, 3}, {-3, 3}, {2, 4}, {-2, 4},
	{4, 2}, {-4, 2}, {0, 5}, {3, 4}, {-3, 4}, {4, 3}, {-4, 3}, {5, 0},
	{1, 5}, {-1, 5}, {5, 1}, {-5, 1}, {2, 5}, {-2, 5}, {5, 2}, {-5, 2},
	{4, 4}, {-4, 4}, {3, 5}, {-3, 5}, {5, 3}, {-5, 3}, {0, 6}, {6, 0},
	{1, 6}, {-1, 6}, {6, 1}, {-6, 1}, {2, 6}, {-2, 6}, {6, 2}, {-6, 2},
	{4, 5}, {-4, 5}, {5, 4}, {-5, 4}, {3, 6}, {-3, 6}, {6, 3}, {-6, 3},
	{0, 7}, {7, 0}, {1, 7}, {-1, 7}, {5, 5}, {-5, 5}, {7, 1}, {-7, 1},
	{4, 6}, {-4, 6}, {6, 4}, {-6, 4}, {2, 7}, {-2, 7}, {7, 2}, {-7, 2},
	{3, 7}, {-3, 7}, {7, 3}, {-7, 3}, {5, 6}, {-5, 6}, {6, 5}, {-6, 5},
	{8, 0}, {4, 7}, {-4, 7}, {7, 4}, {-7, 4}, {8, 1}, {8, 2}, {6, 6},
	{-6, 6}, {8, 3}, {5, 7}, {-5, 7}, {7, 5}, {-7, 5}, {8, 4}, {6, 7},
	{-6, 7}, {7, 6}, {-7, 6}, {8, 5}, {7, 7}, {-7, 7}, {8, 6}, {8, 7},
};

uint32
PixelDistance(uint32 width, uint32 code)
{
	if (code > 120)
		return code - 120;
	int64 distance = kNearby[code - 1][0]
		+ (int64)kNearby[code - 1][1] * width;
	return distance < 1 ? 1 : (uint32)distance;
}

inline uint32
CacheSlot(uint32 pixel, uint32 bits)
{
	return (pixel * 0x1E35A7BDu) >> (32 - bits);
}

inline uint32
Blocks(uint32 size, uint32 bits)
{
	return (uint32)(((uint64)size + (1u << bits) - 1) >> bits);
}

// What libwebp holds for one image's prefix codes: groups of them, of the
// colour cache's bits (with the cache itself and one set of code lengths).
uint64
CodeMemory(uint64 groups, uint32 cacheBits)
{
	uint64 alphabet = kLiterals + kLengthCodes
		+ (cacheBits > 0 ? (uint64)1 << cacheBits : 0);
	return groups * (kGroupRecordBytes + kGroupTableBytes[cacheBits])
		+ alphabet * 4 + (cacheBits > 0 ? (uint64)4 << cacheBits : 0);
}

// A stream's reader: its bits and the room for one image's code lengths.
class stream_reader {
public:
	stream_reader(const uint8* data, size_t size)
		:
		fBits(data, size)
	{
	}

	bit_reader& Bits() { return fBits; }

	// An optional colour cache's bits; false for bits out of range.
	bool ReadCacheBits(uint32* _bits)
	{
		*_bits = 0;
		if (fBits.Read(1) != 0) {
			*_bits = fBits.Read(4);
			if (*_bits < 1 || *_bits > kMaxCacheBits)
				return false;
		}
		return !fBits.Past();
	}

	// A sub-image of width x height, of one group of codes: its pixels
	// (into pixels when not NULL, which has room for them) walked through.
	// B_OK, B_BAD_DATA, B_NO_MEMORY. *_memory grows by what libwebp holds
	// for it.
	status_t ReadSubImage(uint32 width, uint32 height, uint32* pixels,
		uint64* _memory)
	{
		uint32 cacheBits;
		if (!ReadCacheBits(&cacheBits))
			return B_BAD_DATA;
		uint32 cacheSize = cacheBits > 0 ? 1u << cacheBits : 0;
		const uint32 alphabets[5] = {kLiterals + kLengthCodes + cacheSize,
			kLiterals, kLiterals, kLiterals, kDistanceCodes};
		for (int i = 0; i < 5; i++) {
			if (!ReadCode(fBits, alphabets[i], fLengths, &fLengthCode,
					&fCodes[i]))
				return B_BAD_DATA;
		}
		uint64 total = (uint64)width * height;
		*_memory += total * 4 + CodeMemory(1, cacheBits);

		uint32 cache[1u << kMaxCacheBits];
		if (pixels != NULL && cacheBits > 0)
			memset(cache, 0, sizeof(uint32) * cacheSize);
		uint64 at = 0;
		while (at < total) {
			uint32 green = fCodes[0].Read(fBits);
			if (green < kLiterals) {
				uint32 red = fCodes[1].Read(fBits);
				uint32 blue = fCodes[2].Read(fBits);
				uint32 alpha = fCodes[3].Read(fBits);
				if (pixels != NULL) {
					uint32 pixel = alpha << 24 | red << 16 | green << 8
						| blue;
					pixels[at] = pixel;
					if (cacheBits > 0)
						cache[CacheSlot(pixel, cacheBits)] = pixel;
				}
				at++;
			} else if (green < kLiterals + kLengthCodes) {
				uint32 length = PrefixValue(fBits, green - kLiterals);
				uint32 code = PrefixValue(fBits, fCodes[4].Read(fBits));
				uint32 distance = PixelDistance(width, code);
				if (distance > at || length > total - at)
					return B_BAD_DATA;
				if (pixels != NULL) {
					for (uint32 i = 0; i < length; i++) {
						uint32 pixel = pixels[at + i - distance];
						pixels[at + i] = pixel;
						if (cacheBits > 0)
							cache[CacheSlot(pixel, cacheBits)] = pixel;
					}
				}
				at += length;
			} else {
				// A colour of the cache: the alphabet holds no more.
				if (pixels != NULL)
					pixels[at] = cache[green - kLiterals - kLengthCodes];
				at++;
			}
			if (fBits.Past())
				return B_BAD_DATA;
		}
		return B_OK;
	}

private:
	bit_reader fBits;
	prefix_code fLengthCode;
	prefix_code fCodes[5];
	uint8 fLengths[kMaxAlphabet];
};

} // namespace

status_t
ReadLosslessStream(const uint8* data, size_t size, bool withHeader,
	uint32 width, uint32 height, lossless_stream_info* _info)
{
	std::unique_ptr<stream_reader> stream(
		new (std::nothrow) stream_reader(data, size));
	if (stream.get() == NULL)
		return B_NO_MEMORY;
	bit_reader& bits = stream->Bits();
	if (withHeader) {
		if (bits.Read(8) != 0x2F)
			return B_BAD_DATA;
		// libwebp decodes only a stream of the picture's own size.
		uint32 streamWidth = bits.Read(14) + 1;
		uint32 streamHeight = bits.Read(14) + 1;
		bits.Read(1);           // whether alpha is used
		if (bits.Read(3) != 0 || streamWidth != width
			|| streamHeight != height) {
			return B_BAD_DATA;
		}
	}
	if (width == 0 || height == 0)
		return B_BAD_DATA;

	lossless_stream_info info = {};
	uint64 memory = 0;
	uint32 seen = 0;
	while (bits.Read(1) != 0) {
		uint32 type = bits.Read(2);
		if ((seen & (1u << type)) != 0 || bits.Past())
			return B_BAD_DATA;
		seen |= 1u << type;
		status_t status = B_OK;
		if (type == 0 || type == 1) {
			// Predictor or cross-colour: one sub-image pixel per block.
			uint32 blockBits = bits.Read(3) + 2;
			status = stream->ReadSubImage(Blocks(width, blockBits),
				Blocks(height, blockBits), NULL, &memory);
		} else if (type == 3) {
			// Colour indexing: a palette, and with few colours several
			// pixels packed into one.
			uint32 colors = bits.Read(8) + 1;
			uint32 packing = colors > 16 ? 0 : colors > 4 ? 1
				: colors > 2 ? 2 : 3;
			status = stream->ReadSubImage(colors, 1, NULL, &memory);
			memory += 256 * 4;
			width = Blocks(width, packing);
		}
		if (status != B_OK)
			return status;
	}
	if (!stream->ReadCacheBits(&info.cacheBits))
		return B_BAD_DATA;

	info.groups = info.usedGroups = 1;
	if (bits.Read(1) != 0) {
		uint32 blockBits = bits.Read(3) + 2;
		uint32 blocksWide = Blocks(width, blockBits);
		uint32 blocksHigh = Blocks(height, blockBits);
		size_t count = (size_t)blocksWide * blocksHigh;
		if (bits.Past() || count / blocksWide != blocksHigh)
			return B_BAD_DATA;
		std::unique_ptr<uint32[]> blocks(new (std::nothrow) uint32[count]);
		if (blocks.get() == NULL)
			return B_NO_MEMORY;
		status_t status = stream->ReadSubImage(blocksWide, blocksHigh,
			blocks.get(), &memory);
		if (status != B_OK)
			return status;
		// A block's group is its red and green.
		std::unique_ptr<uint8[]> used(new (std::nothrow) uint8[65536 / 8]);
		if (used.get() == NULL)
			return B_NO_MEMORY;
		memset(used.get(), 0, 65536 / 8);
		uint32 highest = 0;
		uint32 distinct = 0;
		for (size_t i = 0; i < count; i++) {
			uint32 group = (blocks[i] >> 8) & 0xFFFF;
			if (group > highest)
				highest = group;
			uint8 bit = (uint8)(1u << (group & 7));
			if ((used[group >> 3] & bit) == 0) {
				used[group >> 3] |= bit;
				distinct++;
			}
		}
		info.groups = highest + 1;
		info.usedGroups = distinct;
	}

	info.width = width;
	info.height = height;
	info.subImageBytes = memory;
	uint64 allocated = info.groups;
	if (info.groups > kMappedGroups) {
		allocated = info.usedGroups;
		memory += (uint64)info.groups * 4;
	}
	info.decoderBytes = memory + CodeMemory(allocated, info.cacheBits);
	*_info = info;
	return B_OK;
}

status_t
LosslessDecoderMemory(const uint8* data, size_t size, uint32 width,
	uint32 height, uint64* _bytes)
{
	*_bytes = 0;
	uint64 offset = 0;
	if (size >= 12 && memcmp(data, "RIFF", 4) == 0
		&& memcmp(data + 8, "WEBP", 4) == 0) {
		offset = 12;
	}
	uint64 total = 0;
	while (offset + 8 <= size) {
		const uint8* chunk = data + offset;
		uint64 chunkSize = (uint64)chunk[4] | (uint64)chunk[5] << 8
			| (uint64)chunk[6] << 16 | (uint64)chunk[7] << 24;
		uint64 start = offset + 8;
		size_t held = (size_t)(chunkSize < size - start ? chunkSize
			: size - start);
		bool lossless = memcmp(chunk, "VP8L", 4) == 0;
		bool alpha = memcmp(chunk, "ALPH", 4) == 0 && held > 0
			&& (data[start] & 3) == 1;
		if (lossless || alpha) {
			lossless_stream_info info;
			status_t status = lossless
				? ReadLosslessStream(data + start, held, true, width, height,
					&info)
				: ReadLosslessStream(data + start + 1, held - 1, false, width,
					height, &info);
			if (status != B_OK)
				return status;
			total += info.decoderBytes;
		}
		// The picture's own chunk is the last that is decoded.
		if (lossless || memcmp(chunk, "VP8 ", 4) == 0)
			break;
		offset = start + chunkSize + (chunkSize & 1);
	}
	*_bytes = total;
	return B_OK;
}

} // namespace BPrivate
