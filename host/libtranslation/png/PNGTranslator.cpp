// PNG. The file is read through one window of kStreamBuffer bytes, from
// memory or from its descriptor. libpng reads the chunks before the picture
// data (it is shown only the critical ones and those that say something of
// the colours: a text chunk is never inflated). The common pictures, 8-bit
// grey or RGB with or without alpha, not interlaced and without a gamma to
// apply, are then inflated (by libdeflate at once where the rows fit behind
// the picture's pixels, by zlib a batch at a time otherwise) and unfiltered
// here, straight into the picture; every other kind goes through libpng's
// simplified reader, which expands palettes, gray, tRNS and interlacing and
// converts 16-bit samples, all to 8-bit values with straight alpha. Both
// give the same values. The file's colour chunks are handed on for the
// conversion to sRGB.
#include <emmintrin.h>
#include <errno.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>
#include <utility>

#include "ByteOrder.h"
#include "ByteReader.h"
#include "HugePages.h"
#include "KitsPrivate.h"
#include "Translators.h"

namespace BPrivate {

namespace {

// What a stream holds of the file at once.
constexpr size_t kStreamBuffer = 64 * 1024;

constexpr uint32 kIHDR = MakeFourCC('I', 'H', 'D', 'R');
constexpr uint32 kIDAT = MakeFourCC('I', 'D', 'A', 'T');
constexpr uint32 kIEND = MakeFourCC('I', 'E', 'N', 'D');

// The file's bytes: in memory, or read from its descriptor through one
// window of kStreamBuffer bytes.
struct png_bytes {
	const uint8* data = NULL;
	size_t size = 0;
	int fd = -1;
	uint8* window = NULL;
	uint64 windowOffset = 0;
	size_t windowLength = 0;
	// Set once a read failed; noMemory too when that was for want of the
	// window's memory.
	bool ioError = false;
	bool noMemory = false;

	png_bytes() = default;
	png_bytes(const png_bytes&) = delete;
	png_bytes& operator=(const png_bytes&) = delete;
	~png_bytes() { free(window); }

	// The bytes from offset on that are at hand at once (at least one,
	// unless the file ends there or a read fails); *_available says how
	// many. Valid until the next call.
	const uint8* At(uint64 offset, size_t* _available)
	{
		*_available = 0;
		if (fd < 0) {
			if (offset >= size)
				return NULL;
			*_available = size - (size_t)offset;
			return data + offset;
		}
		if (offset < windowOffset || offset >= windowOffset + windowLength) {
			if (window == NULL) {
				window = static_cast<uint8*>(malloc(kStreamBuffer));
				if (window == NULL) {
					ioError = true;
					noMemory = true;
					return NULL;
				}
			}
			windowOffset = offset;
			windowLength = 0;
			while (windowLength < kStreamBuffer) {
				ssize_t got = pread(fd, window + windowLength,
					kStreamBuffer - windowLength,
					(off_t)(offset + windowLength));
				if (got < 0 && errno == EINTR)
					continue;
				if (got < 0) {
					ioError = true;
					break;
				}
				if (got == 0)
					break;
				windowLength += (size_t)got;
			}
			if (windowLength == 0)
				return NULL;
		}
		size_t start = (size_t)(offset - windowOffset);
		*_available = windowLength - start;
		return window + start;
	}

	// Why reading stopped short, if it did; otherwise `otherwise`.
	status_t Failure(status_t otherwise) const
	{
		if (noMemory)
			return B_NO_MEMORY;
		return ioError ? B_IO_ERROR : otherwise;
	}

	// Copies length bytes at offset; false when the file ends first or a
	// read fails.
	bool ReadAt(uint64 offset, void* out, size_t length)
	{
		uint8* to = static_cast<uint8*>(out);
		while (length > 0) {
			size_t available;
			const uint8* from = At(offset, &available);
			if (from == NULL)
				return false;
			size_t count = available < length ? available : length;
			memcpy(to, from, count);
			to += count;
			offset += count;
			length -= count;
		}
		return true;
	}
};

// Whether a chunk before the picture data is shown to libpng: the critical
// ones and those of the colours. An ancillary chunk of any other type
// (text, time, physical size, ...) says nothing of the picture, and a
// compressed text would only be inflated for nothing.
bool
ShownToLibpng(uint32 type)
{
	for (int shift = 0; shift < 32; shift += 8) {
		uint8 letter = (uint8)(type >> shift) | 0x20;
		if (letter < 'a' || letter > 'z')
			return true;    // libpng refuses the name itself
	}
	bool ancillary = (type & 0x20000000) != 0;
	return !ancillary || type == MakeFourCC('t', 'R', 'N', 'S')
		|| type == MakeFourCC('g', 'A', 'M', 'A')
		|| type == MakeFourCC('c', 'H', 'R', 'M')
		|| type == MakeFourCC('s', 'R', 'G', 'B')
		|| type == MakeFourCC('i', 'C', 'C', 'P');
}

// The file as libpng is shown it, from its start: the signature, IHDR, and
// before the first IDAT only the chunks ShownToLibpng keeps; from the
// first IDAT on, every byte as it is. The chunks' lengths have been checked
// against the file (ChunksFit) before.
struct png_stream {
	png_bytes* bytes;
	uint64 position = 0;
	// Bytes to pass on before the next chunk header is looked at.
	uint64 passing = 8;
	bool filtering = true;
	bool firstChunk = true;

	explicit png_stream(png_bytes* source) : bytes(source) {}

	size_t Read(uint8* out, size_t length)
	{
		size_t done = 0;
		while (done < length) {
			if (filtering && passing == 0) {
				uint8 header[8];
				if (!bytes->ReadAt(position, header, sizeof(header))) {
					filtering = false;
					continue;
				}
				uint32 chunkLength = ReadBE32(header);
				uint32 type = ReadBE32(header + 4);
				bool first = firstChunk;
				firstChunk = false;
				if (type == kIDAT || (first && type != kIHDR)
					|| chunkLength > 0x7FFFFFFF) {
					filtering = false;
					continue;
				}
				if (!first && !ShownToLibpng(type)) {
					position += 12 + (uint64)chunkLength;
					continue;
				}
				passing = 12 + (uint64)chunkLength;
			}
			size_t available;
			const uint8* from = bytes->At(position, &available);
			if (from == NULL)
				break;
			size_t count = length - done;
			if (count > available)
				count = available;
			if (filtering && count > passing)
				count = (size_t)passing;
			memcpy(out + done, from, count);
			done += count;
			position += count;
			if (filtering)
				passing -= count;
		}
		return done;
	}
};

void
ReadStream(png_structp png, png_bytep out, size_t length)
{
	png_stream* stream = static_cast<png_stream*>(png_get_io_ptr(png));
	if (stream->Read(out, length) != length)
		png_error(png, "truncated");
}

ssize_t
ReadCookie(void* cookie, char* out, size_t length)
{
	png_stream* stream = static_cast<png_stream*>(cookie);
	size_t done = stream->Read(reinterpret_cast<uint8*>(out), length);
	if (done == 0 && stream->bytes->ioError)
		return -1;
	return (ssize_t)done;
}

void
Fail(png_structp png, png_const_charp)
{
	png_longjmp(png, 1);
}

void
IgnoreWarning(png_structp, png_const_charp)
{
}

// The chunks before the picture data, found by walking the file.
struct color_chunks {
	bool sRGB = false;
	// The first gAMA before PLTE, in the range libpng takes (0: none).
	uint32 gamma = 0;
	bool hasPalette = false;
	bool hasChromaticities = false;
	uint8 chromaticities[32];
	const uint8* profile = NULL;    // the iCCP chunk's data
	uint32 profileLength = 0;
	uint8* profileCopy = NULL;      // owned, when read from a stream
	// Where the first IDAT's header starts, and its length; the length of
	// it and the IDAT chunks right after it.
	uint64 dataOffset = 0;
	uint32 dataLength = 0;
	uint64 dataTotal = 0;

	color_chunks() = default;
	color_chunks(const color_chunks&) = delete;
	color_chunks& operator=(const color_chunks&) = delete;
	~color_chunks() { free(profileCopy); }
};

// What libpng found in the header and the chunks before the picture data.
struct png_header {
	uint32 width = 0;
	uint32 height = 0;
	int bitDepth = 0;
	int colorType = 0;
	int interlace = 0;
	bool transparency = false;
	// The file's gamma as libpng took it (0: none, or one libpng refused).
	uint32 gamma = 0;
};

// The libpng state of one read, outside the functions that call setjmp.
struct png_session {
	png_structp png = NULL;
	png_infop info = NULL;
	uint16* row = NULL;

	png_session() = default;
	png_session(const png_session&) = delete;
	png_session& operator=(const png_session&) = delete;
	~png_session() { End(); }

	void End()
	{
		free(row);
		row = NULL;
		png_destroy_read_struct(&png, &info, NULL);
	}
};

// libpng reads the signature and the chunks up to the first IDAT's header.
bool
ReadHeader(png_session* session, png_stream* stream, png_header* header)
{
	png_structp png = session->png;
	if (setjmp(png_jmpbuf(png)) != 0)
		return false;
	png_set_read_fn(png, stream, ReadStream);
	// The header is read whatever its sides, so that a side beyond what
	// libpng reads is told over a limit rather than damaged.
	png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
	png_read_info(png, session->info);
	header->width = png_get_image_width(png, session->info);
	header->height = png_get_image_height(png, session->info);
	header->bitDepth = png_get_bit_depth(png, session->info);
	header->colorType = png_get_color_type(png, session->info);
	header->interlace = png_get_interlace_type(png, session->info);
	png_bytep alphas = NULL;
	int count = 0;
	png_color_16p color = NULL;
	header->transparency = png_get_tRNS(png, session->info, &alphas, &count,
			&color) != 0 && count > 0;
	png_fixed_point gamma = 0;
	if (png_get_gAMA_fixed(png, session->info, &gamma) != 0 && gamma > 0)
		header->gamma = (uint32)gamma;
	return true;
}

// Reads the rows of every pass (one, or Adam7's seven) and narrows each
// pixel straight into its place in the picture.
bool
ReadWideRows(png_session* session, BBitmap* picture)
{
	png_structp png = session->png;
	if (setjmp(png_jmpbuf(png)) != 0)
		return false;
	png_set_expand(png);
	png_set_gray_to_rgb(png);
	// The file's samples are big-endian; the host's words are not.
	png_set_swap(png);
	png_read_update_info(png, session->info);
	uint32 width = png_get_image_width(png, session->info);
	uint32 height = png_get_image_height(png, session->info);
	int32 pictureWidth = picture->Bounds().IntegerWidth() + 1;
	int32 pictureHeight = picture->Bounds().IntegerHeight() + 1;
	if (png_get_channels(png, session->info) != 4
		|| png_get_bit_depth(png, session->info) != 16
		|| width != (uint32)pictureWidth || height != (uint32)pictureHeight)
		return false;
	session->row = static_cast<uint16*>(malloc((size_t)width * 4
		* sizeof(uint16)));
	if (session->row == NULL)
		return false;

	bool interlaced = png_get_interlace_type(png, session->info)
		== PNG_INTERLACE_ADAM7;
	int passes = interlaced ? 7 : 1;
	uint8* bits = static_cast<uint8*>(picture->Bits());
	int32 bytesPerRow = picture->BytesPerRow();
	for (int pass = 0; pass < passes; pass++) {
		uint32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
		uint32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
		if (rows == 0 || columns == 0)
			continue;
		for (uint32 r = 0; r < rows; r++) {
			png_read_row(png, reinterpret_cast<png_bytep>(session->row),
				NULL);
			uint32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
			for (uint32 c = 0; c < columns; c++) {
				uint32 x = interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c;
				const uint16* in = session->row + 4 * c;
				uint8* out = bits + (size_t)y * bytesPerRow + 4 * x;
				out[3] = NarrowSample(in[3]);
				if (out[3] == 0) {
					out[0] = out[1] = out[2] = 0;
					continue;
				}
				out[0] = NarrowSample(in[2]);
				out[1] = NarrowSample(in[1]);
				out[2] = NarrowSample(in[0]);
			}
		}
	}
	// The chunks after the picture data are checked, not read: a text
	// chunk there is not inflated either.
	png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, NULL, -1);
	png_read_end(png, NULL);
	return true;
}

// The rows of a picture that Decode reads itself: 8-bit samples of one to
// four channels (grey, grey and alpha, RGB, RGBA), not interlaced.

// Each row is inflated into a batch of about this many bytes.
constexpr size_t kBatchBytes = 128 * 1024;
// Room after each row, so that whole words may be read and written there.
constexpr size_t kRowSlack = 32;

inline __m128i
Load32(const uint8* p)
{
	int32 value;
	memcpy(&value, p, sizeof(value));
	return _mm_cvtsi32_si128(value);
}

inline void
Store32(uint8* p, __m128i value)
{
	int32 word = _mm_cvtsi128_si32(value);
	memcpy(p, &word, sizeof(word));
}

inline uint8
Paeth(uint8 a, uint8 b, uint8 c)
{
	int p = a + b - c;
	int pa = abs(p - a);
	int pb = abs(p - b);
	int pc = abs(p - c);
	if (pa <= pb && pa <= pc)
		return a;
	return pb <= pc ? b : c;
}

// Paeth's prediction from a (left), b (above) and c (above left) added
// to x, in 16-bit lanes of values up to 255: of a, b and c the nearest to
// a + b - c, ties going to a, then b.
inline __m128i
PaethStep(__m128i a, __m128i b, __m128i c, __m128i x)
{
	const __m128i zero = _mm_setzero_si128();
	__m128i pa = _mm_sub_epi16(b, c);
	__m128i pb = _mm_sub_epi16(a, c);
	__m128i pc = _mm_add_epi16(pa, pb);
	pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
	pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
	pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
	__m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
	__m128i useA = _mm_cmpeq_epi16(pa, smallest);
	__m128i useB = _mm_cmpeq_epi16(pb, smallest);
	__m128i bc = _mm_xor_si128(c, _mm_and_si128(_mm_xor_si128(b, c), useB));
	__m128i predictor = _mm_xor_si128(bc,
		_mm_and_si128(_mm_xor_si128(a, bc), useA));
	return _mm_and_si128(_mm_add_epi16(x, predictor), _mm_set1_epi16(0xFF));
}

// Two rows that both use Paeth, of pixels of three or four bytes, at once:
// the second row's pixel before the first row's one, side by side in a
// register, so that the two chains of pixels that each depend on the one
// to their left overlap. The first row comes from in and prior into out,
// the second from next into nextOut; the room is Unfilter's.
void
UnfilterPaethPair(const uint8* in, const uint8* next, const uint8* prior,
	uint8* out, uint8* nextOut, size_t length, int bpp)
{
	const __m128i zero = _mm_setzero_si128();
	// Each half: the first row's pixel at i, the second's at i - bpp.
	__m128i a = zero;
	__m128i c = zero;
	for (size_t i = 0; i <= length; i += bpp) {
		__m128i above = Load32(prior + i);
		__m128i x = i > 0 ? _mm_unpacklo_epi32(Load32(in + i),
			Load32(next + i - bpp)) : Load32(in);
		// Above the second row's pixel is the first row's last one.
		__m128i b = _mm_unpacklo_epi64(_mm_unpacklo_epi8(above, zero), a);
		a = PaethStep(a, b, c, _mm_unpacklo_epi8(x, zero));
		__m128i packed = _mm_packus_epi16(a, a);
		if (i < length)
			Store32(out + i, packed);
		if (i > 0)
			Store32(nextOut + i - bpp, _mm_srli_si128(packed, 4));
		c = b;
	}
}

// Undoes one row's filter (1 Sub, 2 Up, 3 Average, 4 Paeth; 0 None) from
// in into out, prior being the row above as it is unfiltered (zeros above
// the first). The bytes of a pixel are bpp; pixels of three or four bytes
// are done four bytes at a time, each pixel's word written before the
// next one's, so that out needs four bytes of room after the row and in
// and prior may be read four bytes beyond it.
void
Unfilter(int filter, const uint8* in, const uint8* prior, uint8* out,
	size_t length, int bpp)
{
	switch (filter) {
		case 0:
			memcpy(out, in, length);
			return;
		case 2:
		{
			size_t i = 0;
			for (; i + 16 <= length; i += 16) {
				__m128i x = _mm_loadu_si128((const __m128i*)(in + i));
				__m128i b = _mm_loadu_si128((const __m128i*)(prior + i));
				_mm_storeu_si128((__m128i*)(out + i), _mm_add_epi8(x, b));
			}
			for (; i < length; i++)
				out[i] = (uint8)(in[i] + prior[i]);
			return;
		}
	}
	if (bpp >= 3) {
		__m128i a = _mm_setzero_si128();
		__m128i zero = _mm_setzero_si128();
		switch (filter) {
			case 1:
				for (size_t i = 0; i < length; i += bpp) {
					a = _mm_add_epi8(Load32(in + i), a);
					Store32(out + i, a);
				}
				return;
			case 3:
			{
				__m128i one = _mm_set1_epi8(1);
				for (size_t i = 0; i < length; i += bpp) {
					__m128i b = Load32(prior + i);
					// The average rounded down.
					__m128i average = _mm_sub_epi8(_mm_avg_epu8(a, b),
						_mm_and_si128(_mm_xor_si128(a, b), one));
					a = _mm_add_epi8(Load32(in + i), average);
					Store32(out + i, a);
				}
				return;
			}
			case 4:
			{
				__m128i a16 = zero;
				__m128i c16 = zero;
				for (size_t i = 0; i < length; i += bpp) {
					__m128i b16 = _mm_unpacklo_epi8(Load32(prior + i), zero);
					__m128i x16 = _mm_unpacklo_epi8(Load32(in + i), zero);
					a16 = PaethStep(a16, b16, c16, x16);
					Store32(out + i, _mm_packus_epi16(a16, a16));
					c16 = b16;
				}
				return;
			}
		}
		return;
	}
	size_t first = (size_t)bpp < length ? (size_t)bpp : length;
	switch (filter) {
		case 1:
			memcpy(out, in, first);
			for (size_t i = bpp; i < length; i++)
				out[i] = (uint8)(in[i] + out[i - bpp]);
			return;
		case 3:
			for (size_t i = 0; i < first; i++)
				out[i] = (uint8)(in[i] + (prior[i] >> 1));
			for (size_t i = bpp; i < length; i++)
				out[i] = (uint8)(in[i] + ((out[i - bpp] + prior[i]) >> 1));
			return;
		case 4:
			for (size_t i = 0; i < first; i++)
				out[i] = (uint8)(in[i] + prior[i]);
			for (size_t i = bpp; i < length; i++) {
				out[i] = (uint8)(in[i] + Paeth(out[i - bpp], prior[i],
					prior[i - bpp]));
			}
			return;
	}
}

// One unfiltered row of width pixels of the given channels into a row of
// the picture, as B, G, R, A (libpng's simplified reader gives the same:
// grey repeated, alpha 255 where there is none, straight alpha kept).
void
StoreRow(const uint8* in, int channels, uint32 width, uint8* out)
{
	uint32* pixels = reinterpret_cast<uint32*>(out);
	uint32 x = 0;
	switch (channels) {
		case 1:
			for (; x < width; x++)
				pixels[x] = in[x] * 0x010101u | 0xFF000000u;
			return;
		case 2:
			for (; x < width; x++, in += 2)
				pixels[x] = in[0] * 0x010101u | (uint32)in[1] << 24;
			return;
		case 3:
		{
			// Four pixels' twelve bytes as four words of R, G, B and a
			// byte of the next, read sixteen bytes at a time.
			const __m128i low = _mm_set1_epi32(0xFF);
			const __m128i green = _mm_set1_epi32(0xFF00);
			const __m128i alpha = _mm_set1_epi32((int)0xFF000000);
			for (; x + 4 <= width; x += 4, in += 12) {
				__m128i v = _mm_loadu_si128((const __m128i*)in);
				__m128i words = _mm_unpacklo_epi64(
					_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
					_mm_unpacklo_epi32(_mm_srli_si128(v, 6),
						_mm_srli_si128(v, 9)));
				__m128i red = _mm_slli_epi32(_mm_and_si128(words, low), 16);
				__m128i blue = _mm_and_si128(_mm_srli_epi32(words, 16), low);
				_mm_storeu_si128((__m128i*)(pixels + x), _mm_or_si128(
					_mm_or_si128(red, blue), _mm_or_si128(
						_mm_and_si128(words, green), alpha)));
			}
			// Each pixel's word holds the next pixel's first byte too.
			for (; x < width; x++, in += 3) {
				uint32 word;
				memcpy(&word, in, sizeof(word));
				pixels[x] = __builtin_bswap32(word) >> 8 | 0xFF000000u;
			}
			return;
		}
		case 4:
		{
			__m128i greenAlpha = _mm_set1_epi32((int)0xFF00FF00);
			for (; x + 4 <= width; x += 4, in += 16) {
				__m128i v = _mm_loadu_si128((const __m128i*)in);
				__m128i redBlue = _mm_andnot_si128(greenAlpha, v);
				__m128i swapped = _mm_or_si128(_mm_srli_epi32(redBlue, 16),
					_mm_slli_epi32(redBlue, 16));
				_mm_storeu_si128((__m128i*)(pixels + x), _mm_or_si128(
					_mm_and_si128(v, greenAlpha), swapped));
			}
			for (; x < width; x++, in += 4)
				pixels[x] = (uint32)in[2] | (uint32)in[1] << 8
					| (uint32)in[0] << 16 | (uint32)in[3] << 24;
			return;
		}
	}
}

// The IDAT chunks as one stream of compressed bytes, each chunk's CRC
// checked as it ends. As libpng wants them, the chunks follow each other
// (their lengths fit in the file, see ChunksFit).
struct idat_input {
	png_bytes* bytes;
	uint64 position;    // of the next unread byte of the chunk
	uint32 left;        // of the chunk's data, still unread
	uLong crc;

	// The next bytes of the chunk's data at hand, their CRC noted.
	status_t Take(const uint8** _from, uInt* _count)
	{
		size_t available;
		const uint8* from = bytes->At(position, &available);
		if (from == NULL)
			return bytes->Failure(B_BAD_DATA);
		uInt count = available < left ? (uInt)available : (uInt)left;
		crc = crc32(crc, from, count);
		position += count;
		left -= count;
		*_from = from;
		*_count = count;
		return B_OK;
	}

	// Hands zlib the next bytes; B_BAD_DATA when the picture data ends.
	status_t Next(z_stream* stream)
	{
		while (left == 0) {
			status_t status = EndChunk();
			if (status != B_OK)
				return status;
			uint8 header[8];
			if (!bytes->ReadAt(position, header, sizeof(header)))
				return bytes->Failure(B_BAD_DATA);
			if (ReadBE32(header + 4) != kIDAT)
				return B_BAD_DATA;
			left = ReadBE32(header);
			crc = crc32(0, header + 4, 4);
			position += 8;
		}
		const uint8* from = NULL;
		status_t status = Take(&from, &stream->avail_in);
		stream->next_in = const_cast<Bytef*>(from);
		return status;
	}

	// Reads what is left of the chunk and checks its CRC.
	status_t EndChunk()
	{
		while (left > 0) {
			const uint8* from;
			uInt count;
			status_t status = Take(&from, &count);
			if (status != B_OK)
				return status;
		}
		uint8 stored[4];
		if (!bytes->ReadAt(position, stored, sizeof(stored)))
			return bytes->Failure(B_BAD_DATA);
		if (ReadBE32(stored) != (uint32)crc)
			return B_BAD_DATA;
		position += 4;
		return B_OK;
	}

	// The stream's own bytes that zlib does not read in raw mode: its
	// header and its check value.
	status_t ReadStreamBytes(z_stream* stream, uint8* out, size_t count)
	{
		for (size_t i = 0; i < count; i++) {
			if (stream->avail_in == 0) {
				status_t status = Next(stream);
				if (status != B_OK)
					return status;
			}
			out[i] = *stream->next_in++;
			stream->avail_in--;
		}
		return B_OK;
	}
};

// zlib's check value, Adler-32, of count more bytes. The same sums zlib
// makes, sixteen bytes at a time: s1 the bytes' sum, s2 the sum of each
// byte weighted by how many bytes from it on were summed.
uint32
Adler32(uint32 adler, const uint8* bytes, size_t count)
{
	constexpr uint32 kBase = 65521;
	// Bytes summed before the vector sums are reduced; they stay far
	// below 2^32.
	constexpr size_t kBlock = 5552 & ~(size_t)15;
	uint64 s1 = adler & 0xFFFF;
	uint64 s2 = adler >> 16;
	const __m128i zero = _mm_setzero_si128();
	const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10,
		9);
	const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
	while (count >= 16) {
		size_t block = count < kBlock ? count & ~(size_t)15 : kBlock;
		__m128i sums = zero;
		__m128i sumsBefore = zero;
		__m128i weighted = zero;
		for (size_t i = 0; i < block; i += 16) {
			__m128i v = _mm_loadu_si128((const __m128i*)(bytes + i));
			sumsBefore = _mm_add_epi32(sumsBefore, sums);
			sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
			weighted = _mm_add_epi32(weighted, _mm_madd_epi16(
				_mm_unpacklo_epi8(v, zero), firstWeights));
			weighted = _mm_add_epi32(weighted, _mm_madd_epi16(
				_mm_unpackhi_epi8(v, zero), lastWeights));
		}
		uint32 lanes[3][4];
		_mm_storeu_si128((__m128i*)lanes[0], sums);
		_mm_storeu_si128((__m128i*)lanes[1], sumsBefore);
		_mm_storeu_si128((__m128i*)lanes[2], weighted);
		uint64 sum = (uint64)lanes[0][0] + lanes[0][2];
		uint64 before = (uint64)lanes[1][0] + lanes[1][2];
		uint64 weights = (uint64)lanes[2][0] + lanes[2][1] + lanes[2][2]
			+ lanes[2][3];
		s2 = (s2 + s1 * block + 16 * before + weights) % kBase;
		s1 = (s1 + sum) % kBase;
		bytes += block;
		count -= block;
	}
	for (size_t i = 0; i < count; i++) {
		s1 += bytes[i];
		s2 += s1;
	}
	return (uint32)((s2 % kBase) << 16 | (s1 % kBase));
}

// Memory for the rows, freed on every way out.
struct row_buffers {
	uint8* batch = NULL;
	uint8* rows = NULL;
	z_stream stream;
	bool streamOpen = false;

	row_buffers() { memset(&stream, 0, sizeof(stream)); }
	row_buffers(const row_buffers&) = delete;
	row_buffers& operator=(const row_buffers&) = delete;
	~row_buffers()
	{
		if (streamOpen)
			inflateEnd(&stream);
		free(batch);
		free(rows);
	}
};

// Unfilters rows, each its filter byte and rowBytes bytes, stride apart
// (with kRowSlack readable bytes after the last), into the picture's rows
// from y on: a row is read whole (with the next one, for a pair of Paeth
// rows) before its pixels are stored.
struct row_unfilter {
	uint8* prior;       // the row above, unfiltered (zero above the first)
	uint8* current;
	uint8* spare;
	int channels;
	uint32 width;
	size_t rowBytes;
	size_t stride;
	uint8* bits;
	int32 bytesPerRow;
	uint32 y;

	// B_BAD_DATA for a filter of no type.
	status_t Rows(const uint8* batch, uint32 count)
	{
		for (uint32 i = 0; i < count; i++, y++) {
			const uint8* row = batch + i * stride;
			if (row[0] > 4)
				return B_BAD_DATA;
			const uint8* next = row + stride;
			if (row[0] == 4 && channels >= 3 && i + 1 < count && next[0] == 4) {
				UnfilterPaethPair(row + 1, next + 1, prior, current, spare,
					rowBytes, channels);
				StoreRow(current, channels, width,
					bits + (size_t)y * bytesPerRow);
				i++;
				y++;
				std::swap(current, spare);
			} else
				Unfilter(row[0], row + 1, prior, current, rowBytes, channels);
			StoreRow(current, channels, width,
				bits + (size_t)y * bytesPerRow);
			std::swap(prior, current);
		}
		return B_OK;
	}
};

// libdeflate's decompressor (some kilobytes), made once and kept for the
// pictures that follow: one made and freed for each picture leaves its
// block among those of the picture's size, and the next picture of a
// selection may then not fit where the last one was. A thread that finds it
// in use makes one of its own.
class kept_decompressor {
public:
	kept_decompressor()
		:
		fShared(sLock.try_lock())
	{
		if (fShared && sDecompressor == NULL)
			sDecompressor = libdeflate_alloc_decompressor();
		fDecompressor = fShared ? sDecompressor
			: libdeflate_alloc_decompressor();
	}

	~kept_decompressor()
	{
		if (fShared)
			sLock.unlock();
		else
			libdeflate_free_decompressor(fDecompressor);
	}

	kept_decompressor(const kept_decompressor&) = delete;
	kept_decompressor& operator=(const kept_decompressor&) = delete;

	libdeflate_decompressor* Get() const { return fDecompressor; }

private:
	static std::mutex sLock;
	static libdeflate_decompressor* sDecompressor;

	bool fShared;
	libdeflate_decompressor* fDecompressor;
};

std::mutex kept_decompressor::sLock;
libdeflate_decompressor* kept_decompressor::sDecompressor = NULL;

// The picture data inflated at once by libdeflate (some twice as fast as
// zlib's inflate, which takes most of the time of a large picture),
// where it can be held without more memory than the load has left: the
// IDAT chunks' data copied into one block (the file is otherwise read a
// window at a time), and the rows inflated into the picture's own memory,
// behind its end, where they fit with room to spare (fewer than four
// channels: a row with its filter byte takes less than the pixels it
// becomes; its pixels' room, less the row's, is at least kRowSlack). The rows are then unfiltered from the first on, each stored
// only where the rows not yet read do not lie. Only a file whose chunks
// and stream are whole and hold exactly the rows is read this way; for
// any other (damage, a stream longer than the rows, data of a chunk that
// cannot be read) this returns false, and ReadRows reads it as ever, with
// the outcome it always had.
bool
ReadRowsAtOnce(png_bytes* bytes, const color_chunks& chunks,
	uint64 workingLimit, row_unfilter* unfilter, uint32 height)
{
	if (unfilter->bytesPerRow < 0
		|| (size_t)unfilter->bytesPerRow < unfilter->stride + kRowSlack)
		return false;
	size_t length = (size_t)height * unfilter->bytesPerRow;
	uint64 compressedLength = chunks.dataTotal;
	uint8* bits = unfilter->bits;
	size_t rawLength = (size_t)height * unfilter->stride;
	uint8* rows = bits + length - kRowSlack - rawLength;
	// The compressed data goes before the rows, where the picture's pixels
	// are stored only once it is inflated; where it does not fit there, it
	// takes a mapping of its own, given back whole (a block of the heap
	// would leave a hole that the next, larger picture of a selection may
	// not fit once small allocations that live on have been made in it).
	if (compressedLength == 0)
		return false;
	uint8* compressed = bits;
	void* mapping = MAP_FAILED;
	size_t mappedLength = 0;
	if (compressedLength > (uint64)(rows - bits)) {
		if (compressedLength > workingLimit || compressedLength > SIZE_MAX)
			return false;
		mappedLength = (size_t)compressedLength;
		mapping = mmap(NULL, mappedLength, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (mapping == MAP_FAILED)
			return false;
		AdviseHugePages(mapping, mappedLength);
		compressed = static_cast<uint8*>(mapping);
	}
	bool whole = true;
	uint64 copied = 0;
	uint64 offset = chunks.dataOffset;
	while (whole && copied < compressedLength) {
		uint8 header[8];
		uint8 stored[4];
		whole = bytes->ReadAt(offset, header, sizeof(header));
		uint32 chunkLength = whole ? ReadBE32(header) : 0;
		// (A file changed since its chunks were counted.)
		whole = whole && ReadBE32(header + 4) == kIDAT
			&& chunkLength <= compressedLength - copied
			&& bytes->ReadAt(offset + 8, compressed + copied,
				chunkLength)
			&& bytes->ReadAt(offset + 8 + chunkLength, stored, sizeof(stored))
			&& ReadBE32(stored) == (uint32)crc32(crc32(0, header + 4, 4),
				compressed + copied, chunkLength);
		copied += chunkLength;
		offset += 12 + (uint64)chunkLength;
	}
	memset(bits + length - kRowSlack, 0, kRowSlack);
	size_t readLength = 0;
	size_t inflatedLength = 0;
	if (whole) {
		kept_decompressor decompressor;
		whole = decompressor.Get() != NULL && libdeflate_zlib_decompress_ex(
				decompressor.Get(), compressed, (size_t)compressedLength, rows,
				rawLength, &readLength, &inflatedLength) == LIBDEFLATE_SUCCESS
			&& inflatedLength == rawLength;
	}
	if (mapping != MAP_FAILED)
		munmap(mapping, mappedLength);
	return whole && unfilter->Rows(rows, height) == B_OK;
}

// Inflates and unfilters the picture data, from the first IDAT chunk's
// data on, into the picture. Like libpng, it wants every row, the stream's
// end (and its check value) within the IDAT chunks, and each chunk's CRC;
// more data after the rows is read past, as libpng does. A wrong check
// value is always refused (libpng only warns of one that lies in a chunk
// after the last row's data).
status_t
ReadRows(png_bytes* bytes, const color_chunks& chunks,
	const png_header& header, uint64 workingLimit, BBitmap* picture)
{
	int channels = header.colorType == PNG_COLOR_TYPE_GRAY ? 1
		: header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
		: header.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
	uint32 width = header.width;
	uint32 height = header.height;
	size_t rowBytes = (size_t)width * channels;
	size_t stride = rowBytes + 1;
	size_t batchRows = kBatchBytes / stride;
	if (batchRows == 0)
		batchRows = 1;
	if (batchRows > height)
		batchRows = height;

	row_buffers buffers;
	buffers.batch = static_cast<uint8*>(malloc(batchRows * stride
		+ kRowSlack));
	// The row above and the rows being unfiltered.
	size_t rowRoom = (rowBytes + kRowSlack + 15) & ~(size_t)15;
	buffers.rows = static_cast<uint8*>(calloc(3, rowRoom));
	if (buffers.batch == NULL || buffers.rows == NULL)
		return B_NO_MEMORY;
	memset(buffers.batch + batchRows * stride, 0, kRowSlack);
	row_unfilter unfilter = {buffers.rows, buffers.rows + rowRoom,
		buffers.rows + 2 * rowRoom, channels, width, rowBytes, stride,
		static_cast<uint8*>(picture->Bits()), picture->BytesPerRow(), 0};
	if (channels < 4 && ReadRowsAtOnce(bytes, chunks, workingLimit,
			&unfilter, height)) {
		return B_OK;
	}
	// Read afresh: the rows above the first start as zero.
	unfilter.y = 0;
	memset(buffers.rows, 0, 3 * rowRoom);

	// zlib inflates the raw deflate data; its header and check value are
	// zlib's own, and checked here as zlib checks them.
	z_stream* stream = &buffers.stream;
	if (inflateInit2(stream, -15) != Z_OK)
		return B_NO_MEMORY;
	buffers.streamOpen = true;

	idat_input input = {bytes, chunks.dataOffset + 8, chunks.dataLength,
		crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4)};
	uint8 zlibHeader[2];
	status_t status = input.ReadStreamBytes(stream, zlibHeader, 2);
	if (status != B_OK)
		return status;
	// Deflate with a window of 32 KiB, the header's check, no preset
	// dictionary.
	if (zlibHeader[0] != 0x78 || ReadBE16(zlibHeader) % 31 != 0
		|| (zlibHeader[1] & 0x20) != 0)
		return B_BAD_DATA;
	uint32 adler = 1;
	bool ended = false;
	for (uint32 y = 0; y < height;) {
		if (ended)
			return B_BAD_DATA;
		uint32 count = height - y < batchRows ? height - y
			: (uint32)batchRows;
		stream->next_out = buffers.batch;
		stream->avail_out = (uInt)(count * stride);
		while (stream->avail_out > 0) {
			if (stream->avail_in == 0) {
				status = input.Next(stream);
				if (status != B_OK)
					return status;
			}
			int result = inflate(stream, Z_NO_FLUSH);
			if (result == Z_STREAM_END) {
				if (stream->avail_out > 0)
					return B_BAD_DATA;
				ended = true;
			} else if (result != Z_OK
				&& (result != Z_BUF_ERROR || stream->avail_in > 0))
				return B_BAD_DATA;
		}
		adler = Adler32(adler, buffers.batch, count * stride);
		status = unfilter.Rows(buffers.batch, count);
		if (status != B_OK)
			return status;
		y += count;
	}
	// The rest of the stream, up to its end, within the IDAT chunks.
	while (!ended) {
		uint8 rest[4096];
		if (stream->avail_in == 0) {
			status = input.Next(stream);
			if (status != B_OK)
				return status;
		}
		stream->next_out = rest;
		stream->avail_out = sizeof(rest);
		int result = inflate(stream, Z_NO_FLUSH);
		// More data than the rows: the picture is whole, and what follows
		// is not inflated (it could be far larger than the picture), as
		// libpng leaves it; nor can its check value be reached.
		if (stream->avail_out < sizeof(rest) && result != Z_DATA_ERROR)
			return input.EndChunk();
		if (result == Z_STREAM_END)
			ended = true;
		else if (result != Z_OK
			&& (result != Z_BUF_ERROR || stream->avail_in > 0))
			return B_BAD_DATA;
	}
	uint8 check[4];
	status = input.ReadStreamBytes(stream, check, sizeof(check));
	if (status != B_OK)
		return status;
	if (ReadBE32(check) != adler)
		return B_BAD_DATA;
	return input.EndChunk();
}

// Whether Decode reads the rows itself: what libpng's simplified reader
// would only copy, with no gamma to apply (libpng leaves values whose
// correction is within 5 % of none as they are; a gamma nearer than 4 %
// is certain to be left), and a zlib stream with the largest window (the
// one libpng's own reading handles alike for any number of rows at once).
bool
ReadsRowsItself(png_bytes* bytes, const color_chunks& chunks,
	const png_header& header)
{
	if (header.bitDepth != 8 || header.interlace != PNG_INTERLACE_NONE
		|| header.transparency
		|| (header.colorType != PNG_COLOR_TYPE_GRAY
			&& header.colorType != PNG_COLOR_TYPE_GRAY_ALPHA
			&& header.colorType != PNG_COLOR_TYPE_RGB
			&& header.colorType != PNG_COLOR_TYPE_RGB_ALPHA))
		return false;
	if (header.gamma != 0 && !(fabs(header.gamma * 2.2 / 100000 - 1) < 0.04))
		return false;
	uint8 first;
	return chunks.dataLength > 0
		&& bytes->ReadAt(chunks.dataOffset + 8, &first, 1) && first == 0x78;
}

// An iCCP chunk's profile: its name, a zero, the method (0, deflate) and
// the compressed profile, inflated here up to kMaxProfileSize.
void
InflateProfile(const uint8* chunk, size_t length, color_description* color)
{
	const uint8* end = static_cast<const uint8*>(memchr(chunk, 0,
		length < 80 ? length : 80));
	if (end == NULL || (size_t)(end - chunk) + 2 > length || end[1] != 0)
		return;
	size_t offset = (size_t)(end - chunk) + 2;
	z_stream stream;
	memset(&stream, 0, sizeof(stream));
	if (inflateInit(&stream) != Z_OK)
		return;
	// The profile's own header says how long it is.
	uint8 header[4];
	stream.next_in = const_cast<Bytef*>(chunk + offset);
	stream.avail_in = (uInt)(length - offset);
	stream.next_out = header;
	stream.avail_out = sizeof(header);
	int result = inflate(&stream, Z_SYNC_FLUSH);
	uint32 profileSize = ReadBE32(header);
	uint8* profile = NULL;
	if ((result == Z_OK || result == Z_STREAM_END) && stream.avail_out == 0
		&& profileSize >= sizeof(header))
		profile = color->KeepProfile(profileSize);
	if (profile != NULL) {
		memcpy(profile, header, sizeof(header));
		stream.next_out = profile + sizeof(header);
		stream.avail_out = (uInt)(profileSize - sizeof(header));
		result = inflate(&stream, Z_FINISH);
		if (result != Z_STREAM_END || stream.avail_out != 0)
			color->SetProfile(NULL, 0);
	}
	inflateEnd(&stream);
}

// Whether a profile is one the conversion to sRGB can use for the pixels
// of a PNG: complete, an RGB or grey one, and read by lcms2.
bool
ProfileUsable(const color_description& color)
{
	if (color.profile == NULL || color.profileSize < 128
		|| ReadBE32(color.profile) != color.profileSize)
		return false;
	uint32 space = ProfileColorSpace(color.profile, color.profileSize);
	if (space != cmsSigRgbData && space != cmsSigGrayData)
		return false;
	cmsHPROFILE profile = cmsOpenProfileFromMem(color.profile,
		(cmsUInt32Number)color.profileSize);
	if (profile == NULL)
		return false;
	cmsCloseProfile(profile);
	return true;
}

// Raises B, G and R to a power, in place; libpng leaves values within 5 %
// of its own 2.2 power as they are, and so does this.
void
UndoGamma(BBitmap* picture, double exponent)
{
	if (!(fabs(exponent - 1) > 0.05) || exponent > 100)
		return;
	uint8 levels[256];
	for (int v = 0; v < 256; v++)
		levels[v] = (uint8)(pow(v / 255.0, exponent) * 255 + 0.5);
	ApplyLevels(picture, levels);
}

// The most of a compressed profile read from a stream.
constexpr uint32 kMaxCompressedProfile = (uint32)kMaxProfileSize;

// Whether a chunk's CRC is right: libpng drops an ancillary chunk whose
// CRC is not, and so does the colour conversion.
bool
ChunkIntact(png_bytes* bytes, uint64 dataOffset, uint32 length, uint32 type)
{
	uint8 name[4] = {(uint8)(type >> 24), (uint8)(type >> 16),
		(uint8)(type >> 8), (uint8)type};
	uLong crc = crc32(0, name, sizeof(name));
	uint64 offset = dataOffset;
	while (offset < dataOffset + length) {
		size_t available;
		const uint8* from = bytes->At(offset, &available);
		if (from == NULL)
			return false;
		uint64 count = dataOffset + length - offset;
		if (count > available)
			count = available;
		crc = crc32(crc, from, (uInt)count);
		offset += count;
	}
	uint8 stored[4];
	return bytes->ReadAt(offset, stored, sizeof(stored))
		&& ReadBE32(stored) == (uint32)crc;
}

// Notes one chunk before IDAT that says something of the colours.
void
NoteColorChunk(png_bytes* bytes, uint64 dataOffset, uint32 length,
	uint32 type, color_chunks* chunks)
{
	bool color = type == MakeFourCC('g', 'A', 'M', 'A')
		|| type == MakeFourCC('c', 'H', 'R', 'M')
		|| type == MakeFourCC('i', 'C', 'C', 'P')
		|| type == MakeFourCC('s', 'R', 'G', 'B');
	if (color && !ChunkIntact(bytes, dataOffset, length, type))
		return;
	if (type == MakeFourCC('s', 'R', 'G', 'B') && length == 1)
		chunks->sRGB = true;
	else if (type == MakeFourCC('P', 'L', 'T', 'E'))
		chunks->hasPalette = true;
	else if (type == MakeFourCC('g', 'A', 'M', 'A') && length == 4
		&& chunks->gamma == 0 && !chunks->hasPalette) {
		uint8 value[4];
		uint32 gamma = bytes->ReadAt(dataOffset, value, sizeof(value))
			? ReadBE32(value) : 0;
		if (gamma >= 16 && gamma <= 625000000)
			chunks->gamma = gamma;
	} else if (type == MakeFourCC('c', 'H', 'R', 'M') && length == 32) {
		chunks->hasChromaticities = bytes->ReadAt(dataOffset,
			chunks->chromaticities, sizeof(chunks->chromaticities));
	} else if (type == MakeFourCC('i', 'C', 'C', 'P') && chunks->profile == NULL
		&& length <= kMaxCompressedProfile) {
		if (bytes->fd < 0) {
			chunks->profile = bytes->data + dataOffset;
			chunks->profileLength = length;
			return;
		}
		// A profile that cannot be read is no profile: the picture is
		// still read, as sRGB.
		chunks->profileCopy = static_cast<uint8*>(malloc(length > 0 ? length : 1));
		if (chunks->profileCopy != NULL
			&& bytes->ReadAt(dataOffset, chunks->profileCopy, length)) {
			chunks->profile = chunks->profileCopy;
			chunks->profileLength = length;
		}
	}
}

// sRGB says there is nothing to do, a usable iCCP profile gives the
// colours, and otherwise cHRM gives the primaries and gAMA the transfer.
// applied is the gamma libpng has applied, bringing the values to a 2.2
// power (0: none; the wide rows are read as stored, and libpng ignores a
// gAMA after a damaged profile): the file's own gamma is the transfer of
// values as stored. As libpng does, a gamma near its 2.2 power is taken
// for sRGB unless primaries come with it; any other is the file's way to
// light, from which the conversion takes the values to sRGB by its curve.
void
ReadColor(const color_chunks& chunks, uint32 applied, BBitmap* picture,
	color_description* color)
{
	if (chunks.sRGB)
		return;
	if (chunks.profile != NULL) {
		InflateProfile(chunks.profile, chunks.profileLength, color);
		if (ProfileUsable(*color)) {
			// The profile replaces gAMA, whose 2.2 power is undone.
			if (applied != 0)
				UndoGamma(picture, applied / 100000.0 * 2.2);
			return;
		}
		// A damaged profile is no profile: the other chunks say what
		// they say.
		color->SetProfile(NULL, 0);
	}
	bool primaries = false;
	if (chunks.hasChromaticities) {
		const uint8* chromaticities = chunks.chromaticities;
		double read[4][2];
		for (int i = 0; i < 4; i++) {
			read[i][0] = ReadBE32(chromaticities + 8 * i) / 100000.0;
			read[i][1] = ReadBE32(chromaticities + 8 * i + 4) / 100000.0;
		}
		// sRGB's own primaries (what many tools write beside a gAMA of
		// 1/2.2) leave the values as they are.
		static constexpr double kSRGBPoints[4][2] = {{0.3127, 0.3290},
			{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
		for (int i = 0; i < 4; i++) {
			primaries |= !(fabs(read[i][0] - kSRGBPoints[i][0]) < 0.001
				&& fabs(read[i][1] - kSRGBPoints[i][1]) < 0.001);
		}
		double* points[4] = {color->white, color->red, color->green,
			color->blue};
		for (int i = 0; primaries && i < 4; i++) {
			points[i][0] = read[i][0];
			points[i][1] = read[i][1];
		}
		color->hasPrimaries = primaries;
	}
	// libpng's 2.2 power goes to light and from there to sRGB by sRGB's
	// own curve, as the file's own gamma does where libpng applied none.
	double exponent = 0;
	if (applied != 0) {
		exponent = primaries || fabs(applied * 2.2 / 100000 - 1) >= 0.05
			? 2.2 : 0;
	} else if (chunks.gamma != 0
		&& (primaries || fabs(chunks.gamma * 2.2 / 100000 - 1) >= 0.05)) {
		exponent = 100000.0 / chunks.gamma;
	}
	if (exponent != 0) {
		color->hasTransfer = true;
		color->transfer = kTransferGamma;
		color->gamma = exponent;
	}
}

// Every chunk's length must fit in the file: libpng allocates a text
// chunk's declared length before it reads the chunk, so a few bytes could
// otherwise ask for hundreds of megabytes. The chunks' headers are read
// through the file's window. On the way, the colour chunks before the
// picture data and the first IDAT are noted.
status_t
ChunksFit(png_bytes* bytes, uint64 fileSize, color_chunks* chunks)
{
	uint64 offset = 8;
	bool beforeData = true;
	bool inData = false;
	while (fileSize >= 8 && offset <= fileSize - 8) {
		uint8 header[8];
		if (!bytes->ReadAt(offset, header, sizeof(header)))
			return bytes->Failure(B_BAD_DATA);
		uint32 length = ReadBE32(header);
		uint32 type = ReadBE32(header + 4);
		// The length, the data and the CRC.
		if (length > 0x7FFFFFFF || (uint64)length + 4 > fileSize - offset - 8)
			return B_BAD_DATA;
		if (type == kIDAT && beforeData) {
			beforeData = false;
			inData = true;
			chunks->dataOffset = offset;
			chunks->dataLength = length;
		}
		inData = inData && type == kIDAT;
		if (inData)
			chunks->dataTotal += length;
		if (beforeData)
			NoteColorChunk(bytes, offset + 8, length, type, chunks);
		offset += 8 + (uint64)length + 4;
		if (type == kIEND)
			break;
	}
	return bytes->Failure(B_OK);
}

// The picture through libpng's simplified reader, from the file's start.
status_t
ReadSimplified(png_bytes* bytes, uint64 fileSize, BBitmap** _picture)
{
	png_stream stream(bytes);
	cookie_io_functions_t functions = {ReadCookie, NULL, NULL, NULL};
	FILE* file = fopencookie(&stream, "rb", functions);
	if (file == NULL)
		return B_NO_MEMORY;
	setvbuf(file, NULL, _IOFBF, kStreamBuffer);
	png_image image;
	memset(&image, 0, sizeof(image));
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_stdio(&image, file)) {
		fclose(file);
		return bytes->Failure(B_BAD_DATA);
	}
	// libpng's simplified reader keeps a row or two of its own; a stream
	// holds a buffer of the file, not the file.
	status_t status = CheckLoadMemory(bytes->fd >= 0 ? kStreamBuffer
			: fileSize, image.width, image.height, (uint64)image.width * 16);
	BBitmap* picture = NULL;
	if (status == B_OK)
		status = NewPicture(image.width, image.height, &picture);
	if (status == B_OK) {
		// 16-bit files without colour information are sRGB in practice,
		// not the linear data the reader would otherwise assume.
		image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
		image.format = PNG_FORMAT_BGRA;
		if (!png_image_finish_read(&image, NULL, picture->Bits(),
				picture->BytesPerRow(), NULL)) {
			delete picture;
			picture = NULL;
			status = bytes->Failure(B_BAD_DATA);
		}
	}
	png_image_free(&image);
	fclose(file);
	*_picture = picture;
	return status;
}

status_t
Decode(png_bytes* bytes, uint64 fileSize, BBitmap** _picture,
	color_description* _color)
{
	color_chunks chunks;
	status_t status = ChunksFit(bytes, fileSize, &chunks);
	if (status != B_OK)
		return status;

	png_session session;
	session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, Fail,
		IgnoreWarning);
	if (session.png == NULL)
		return B_NO_MEMORY;
	session.info = png_create_info_struct(session.png);
	if (session.info == NULL)
		return B_NO_MEMORY;
	png_stream stream(bytes);
	png_header header;
	bool known = ReadHeader(&session, &stream, &header);
	if (!known && bytes->ioError)
		return bytes->Failure(B_IO_ERROR);
	// A side up to 2^31 - 1 is sound, but one the process's row sizes
	// cannot hold is refused by libpng as an invalid header: the sides are
	// then read from the header's own bytes.
	uint8 ihdr[4 + 13 + 4];
	if (!known && bytes->ReadAt(12, ihdr, sizeof(ihdr))
		&& memcmp(ihdr, "IHDR", 4) == 0
		&& crc32(0, ihdr, 4 + 13) == ReadBE32(ihdr + 4 + 13)
		&& ReadBE32(ihdr + 4) <= 0x7FFFFFFF
		&& ReadBE32(ihdr + 8) <= 0x7FFFFFFF) {
		header.width = ReadBE32(ihdr + 4);
		header.height = ReadBE32(ihdr + 8);
		known = header.width > PNG_USER_WIDTH_MAX
			|| header.height > PNG_USER_HEIGHT_MAX;
	}
	if (known && (header.width > PNG_USER_WIDTH_MAX
			|| header.height > PNG_USER_HEIGHT_MAX)) {
		NoteLimitHit(B_DECODER_SIDE_LIMIT, header.width > header.height
			? header.width : header.height, PNG_USER_WIDTH_MAX);
		return B_NOT_ALLOWED;
	}

	// 16-bit samples with alpha: libpng's simplified reader scrambles
	// interlaced ones when it reduces them to 8 bits, and its 16-bit
	// output would be a second picture, twice the size. Those files are
	// read row by row here, their samples as stored.
	bool wide = known && header.bitDepth == 16
		&& ((header.colorType & PNG_COLOR_MASK_ALPHA) != 0
			|| header.transparency);
	bool own = known && !wide && stream.position == chunks.dataOffset + 8
		&& ReadsRowsItself(bytes, chunks, header);
	BBitmap* picture = NULL;
	if (wide || own) {
		uint64 rowMemory = (uint64)header.width * 16;
		uint64 workingLimit = 0;
		status = CheckLoadMemory(bytes->fd >= 0 ? kStreamBuffer : fileSize,
			header.width, header.height, rowMemory, &workingLimit);
		if (status == B_OK)
			status = NewPicture(header.width, header.height, &picture);
		if (status != B_OK)
			return status;
		if (own) {
			status = ReadRows(bytes, chunks, header, workingLimit - rowMemory,
				picture);
		}
		else if (!ReadWideRows(&session, picture))
			status = bytes->Failure(B_BAD_DATA);
		if (status != B_OK) {
			delete picture;
			return status;
		}
	} else {
		session.End();
		status = ReadSimplified(bytes, fileSize, &picture);
		if (status != B_OK)
			return status;
	}
	ReadColor(chunks, wide ? 0 : header.gamma, picture, _color);
	*_picture = picture;
	return B_OK;
}

} // namespace

bool
IdentifyPNG(const uint8* data, size_t size)
{
	static constexpr uint8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n',
		0x1A, '\n'};
	return size >= sizeof(kSignature)
		&& memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

status_t
DecodePNG(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	png_bytes bytes;
	bytes.data = data;
	bytes.size = size;
	return Decode(&bytes, size, _picture, _color);
}

// Read as a stream from the start of the file, so that only a window of it
// is held beside the picture.
status_t
DecodePNGFile(int fd, uint64 fileSize, BBitmap** _picture,
	color_description* _color)
{
	png_bytes bytes;
	bytes.fd = fd;
	return Decode(&bytes, fileSize, _picture, _color);
}

} // namespace BPrivate
