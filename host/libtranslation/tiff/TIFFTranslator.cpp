// TIFF through libtiff's RGBA interface (every photometric libtiff knows,
// strips or tiles), first directory, turned upright by its orientation
// tag. libtiff is given the bytes in memory and made to keep quiet. For
// icons, the picture is reduced strip by strip (or row of tiles by row of
// tiles) as it is decoded, and held whole only where it is stored as one
// strip. It is loaded when the first such file is decoded: with the five
// compression
// libraries only it pulls in, it costs a program about as much to load as
// the rest of the translators' libraries together.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

// Its old int32-style names would clash with the platform's own.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include "ByteOrder.h"
#include "DecoderLibrary.h"
#include "KitsPrivate.h"
#include "MemorySource.h"
#include "PictureReader.h"
#include "Translators.h"

namespace BPrivate {

namespace {

#define TIFF_FUNCTIONS(F) \
	F(TIFFClientOpenExt) \
	F(TIFFClose) \
	F(TIFFGetField) \
	F(TIFFGetFieldDefaulted) \
	F(TIFFIsTiled) \
	F(TIFFNumberOfStrips) \
	F(TIFFNumberOfTiles) \
	F(TIFFOpenOptionsAlloc) \
	F(TIFFOpenOptionsFree) \
	F(TIFFOpenOptionsSetErrorHandlerExtR) \
	F(TIFFOpenOptionsSetMaxSingleMemAlloc) \
	F(TIFFOpenOptionsSetWarningHandlerExtR) \
	F(TIFFRGBAImageBegin) \
	F(TIFFRGBAImageEnd) \
	F(TIFFRGBAImageGet) \
	F(TIFFRGBAImageOK) \
	F(TIFFReadEncodedStrip) \
	F(TIFFScanlineSize64) \
	F(TIFFStripSize64) \
	F(TIFFTileSize64)

// libtiff, with all it pulls in: TIFFLibrary() gives its functions, or NULL where it
// cannot be loaded.
MOSSVANE_DECODER_LIBRARY(tiff_library, TIFFLibrary, MOSSVANE_TIFF_SONAME,
	TIFF_FUNCTIONS)

tmsize_t
ReadSource(thandle_t handle, void* buffer, tmsize_t length)
{
	memory_source* source = static_cast<memory_source*>(handle);
	return length > 0 ? (tmsize_t)source->Read(buffer, (size_t)length) : 0;
}

tmsize_t
WriteSource(thandle_t, void*, tmsize_t)
{
	return -1;
}

toff_t
SeekSource(thandle_t handle, toff_t offset, int whence)
{
	memory_source* source = static_cast<memory_source*>(handle);
	toff_t base = whence == SEEK_CUR ? source->position
		: whence == SEEK_END ? source->size : 0;
	if (offset > (toff_t)INT64_MAX - base)
		return (toff_t)-1;
	source->position = base + offset;
	return source->position;
}

int
CloseSource(thandle_t)
{
	return 0;
}

toff_t
SourceSize(thandle_t handle)
{
	return static_cast<memory_source*>(handle)->size;
}

int
MapSource(thandle_t, void**, toff_t*)
{
	return 0;
}

void
UnmapSource(thandle_t, void*, toff_t)
{
}

// libtiff's messages are kept quiet; an error, even one libtiff would go
// on after, fails the picture.
int
NoteError(TIFF*, void* failed, const char*, const char*, va_list)
{
	*static_cast<bool*>(failed) = true;
	return 1;
}

int
Quiet(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

// The bytes libtiff would decode for the whole picture, every strip or
// tile once: refused when far more than the picture needs, such as a few
// rows stored as thousands of huge tiles that all point at the same data.
constexpr uint64 kMaxDecodeFactor = 4;
constexpr uint64 kDecodeSlack = (uint64)1 << 20;

status_t
CheckDecodedBytes(const tiff_library& lib, TIFF* tiff, uint64 width,
	uint64 height)
{
	uint64 chunkBytes;
	uint64 chunks;
	if (lib.TIFFIsTiled(tiff)) {
		chunkBytes = lib.TIFFTileSize64(tiff);
		chunks = lib.TIFFNumberOfTiles(tiff);
	} else {
		chunkBytes = lib.TIFFStripSize64(tiff);
		chunks = lib.TIFFNumberOfStrips(tiff);
	}
	if (chunkBytes == 0 || chunks == 0)
		return B_BAD_DATA;
	uint64 limit = kMaxDecodeFactor * width * height * 4 + kDecodeSlack;
	if (chunkBytes > limit || chunks > limit / chunkBytes) {
		NoteLimitHit(B_CHUNK_BYTES_LIMIT, chunks > UINT64_MAX / chunkBytes
			? UINT64_MAX : chunks * chunkBytes, limit);
		return B_NOT_ALLOWED;
	}
	return B_OK;
}

// The buffers libtiff's RGBA reader holds beside the picture: a strip or
// tile, decoded. With separate planes that is the strip or tile of each
// plane it uses, three for colour and a fourth for alpha (every extra
// sample counts as alpha), besides one plane's raw bytes as read.
uint64
ReaderBytes(const tiff_library& lib, TIFF* tiff)
{
	uint64 chunkBytes = lib.TIFFIsTiled(tiff) ? lib.TIFFTileSize64(tiff)
		: lib.TIFFStripSize64(tiff);
	uint16 planar = PLANARCONFIG_CONTIG;
	uint16 samples = 1;
	uint16 photometric = PHOTOMETRIC_MINISBLACK;
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
	lib.TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
	if (planar != PLANARCONFIG_SEPARATE || samples <= 1)
		return chunkBytes;
	uint16 colors = photometric == PHOTOMETRIC_MINISBLACK
		|| photometric == PHOTOMETRIC_MINISWHITE
		|| photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
	uint64 planes = samples > colors ? 4 : 3;
	return (planes + 1) * chunkBytes;
}

// The first directory's words, in the file's byte order, for the count
// of its strips or tiles before libtiff reads it.
struct tiff_directory_reader {
	const uint8* data;
	size_t size;
	bool big;       // BigTIFF: 8-byte counts and offsets, 20-byte entries
	bool bigEndian;

	bool Read(uint64 offset, uint32 length, uint64* _value) const
	{
		if (offset > size || size - offset < length)
			return false;
		uint64 value = 0;
		for (uint32 i = 0; i < length; i++) {
			uint32 at = bigEndian ? i : length - 1 - i;
			value = value << 8 | data[offset + at];
		}
		*_value = value;
		return true;
	}
};

// The memory libtiff's strip or tile tables take as it reads the first
// directory: offsets and byte counts as 64-bit words, one of each per
// strip or tile (as many as the largest table lists, or as many as the
// picture's sides need when a table lists fewer, which libtiff then fills
// up), and a table's raw words while it is converted. 0 when the
// directory cannot be read here; libtiff then gives its own reason.
// *_width and *_height get the sides the directory gives, 0 for none.
uint64
ChunkTableBytes(const uint8* data, size_t size, uint64* _width,
	uint64* _height)
{
	*_width = 0;
	*_height = 0;
	if (size < 8)
		return 0;
	tiff_directory_reader reader = {data, size, data[2] == 43 || data[3] == 43,
		data[0] == 'M'};
	uint64 directory;
	uint64 entries;
	uint32 countLength = reader.big ? 8 : 4;
	uint32 entryLength = reader.big ? 20 : 12;
	if (!reader.Read(4 + (reader.big ? 4 : 0), countLength, &directory)
		|| !reader.Read(directory, reader.big ? 8 : 2, &entries))
		return 0;
	uint64 first = directory + (reader.big ? 8 : 2);
	uint64 width = 0, height = 0, tileWidth = 0, tileLength = 0;
	uint64 rowsPerStrip = 0xFFFFFFFF, samples = 1, planar = 1, listed = 0;
	for (uint64 i = 0; i < entries; i++) {
		uint64 tag, type, count, value;
		uint64 at = first + i * entryLength;
		if (!reader.Read(at, 2, &tag) || !reader.Read(at + 2, 2, &type)
			|| !reader.Read(at + 4, countLength, &count))
			break;
		// A SHORT's value stands in the entry's first bytes.
		uint32 valueLength = type == 3 ? 2 : type == 16 ? 8 : 4;
		if (valueLength > countLength
			|| !reader.Read(at + 4 + countLength, valueLength, &value))
			value = 0;
		switch (tag) {
			case 256: width = value; break;
			case 257: height = value; break;
			case 277: samples = value; break;
			case 278: rowsPerStrip = value; break;
			case 284: planar = value; break;
			case 322: tileWidth = value; break;
			case 323: tileLength = value; break;
			case 273: case 279: case 324: case 325:
				if (count > listed)
					listed = count;
				break;
		}
	}
	// libtiff keeps sides in 32 bits and samples in 16: larger values are
	// damage it reports itself.
	if (width > 0xFFFFFFFF || height > 0xFFFFFFFF || tileWidth > 0xFFFFFFFF
		|| tileLength > 0xFFFFFFFF || samples > 0xFFFF)
		return 0;
	*_width = width;
	*_height = height;
	uint64 planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
	uint64 across = 1;
	uint64 down = 0;
	if (tileWidth != 0 && tileLength != 0) {
		across = (width + tileWidth - 1) / tileWidth;
		down = (height + tileLength - 1) / tileLength;
	} else if (rowsPerStrip != 0)
		down = (height + rowsPerStrip - 1) / rowsPerStrip;
	uint64 chunks;
	if (__builtin_mul_overflow(across, down, &chunks)
		|| __builtin_mul_overflow(chunks, planes, &chunks))
		chunks = UINT64_MAX;
	if (chunks < listed)
		chunks = listed;
	constexpr uint64 kBytesPerChunk = 8 + 8 + 8;
	return chunks > UINT64_MAX / kBytesPerChunk ? UINT64_MAX
		: chunks * kBytesPerChunk;
}

// The stored picture's rows reduced by step into a picture as they come,
// in linear light: each reduced pixel the mean of the step x step pixels
// it stands for (fewer at the right and bottom edges), their colours
// weighted by their alpha. Rows are 8-bit grey or R, G, B (opaque), or
// R, G, B, A with alpha premultiplied as libtiff's RGBA reader gives them;
// the reduced pixels are R, G, B, A alike.
class ReducedRows {
public:
	ReducedRows(uint32 width, uint32 height, uint32 step, BBitmap* picture)
		: fWidth(width), fHeight(height), fStep(step), fPicture(picture),
		  fLight(LinearLight())
	{
	}

	// B_OK, or B_NO_MEMORY.
	status_t Init()
	{
		try {
			fSums.resize(4 * (size_t)((fWidth + fStep - 1) / fStep));
		} catch (const std::bad_alloc&) {
			return B_NO_MEMORY;
		}
		return B_OK;
	}

	// Adds the stored picture's row y, of samples bytes a pixel (1, 3 or
	// 4), rows coming in order.
	void Add(uint32 y, const uint8* in, uint32 samples)
	{
		if (y % fStep == 0)
			std::fill(fSums.begin(), fSums.end(), 0.0f);
		float* sum = fSums.data();
		for (uint32 x = 0; x < fWidth; sum += 4) {
			uint32 end = std::min(x + fStep, fWidth);
			if (samples == 4) {
				for (; x < end; x++, in += 4) {
					uint32 alpha = in[3];
					if (alpha == 0)
						continue;
					for (int c = 0; c < 3; c++) {
						uint32 straight = std::min<uint32>(255,
							(in[c] * 255 + alpha / 2) / alpha);
						sum[c] += fLight.linear[straight] * alpha;
					}
					sum[3] += alpha;
				}
			} else if (samples == 3) {
				for (; x < end; x++, in += 3) {
					sum[0] += fLight.linear[in[0]];
					sum[1] += fLight.linear[in[1]];
					sum[2] += fLight.linear[in[2]];
				}
			} else {
				for (; x < end; x++, in++)
					sum[0] += fLight.linear[in[0]];
			}
		}
		if (y % fStep == fStep - 1 || y == fHeight - 1)
			_Write(y, samples);
	}

private:
	void _Write(uint32 y, uint32 samples)
	{
		uint32 rows = y % fStep + 1;
		uint8* out = static_cast<uint8*>(fPicture->Bits())
			+ (size_t)(y / fStep) * fPicture->BytesPerRow();
		const float* sum = fSums.data();
		for (uint32 x = 0; x < fWidth; x += fStep, sum += 4, out += 4) {
			uint32 count = (std::min(x + fStep, fWidth) - x) * rows;
			if (samples != 4) {
				for (int c = 0; c < 3; c++) {
					out[c] = fLight.encoded.Encoded(
						sum[samples == 3 ? c : 0] / count);
				}
				out[3] = 255;
				continue;
			}
			uint32 alpha = (uint32)(sum[3] / count + 0.5f);
			for (int c = 0; c < 3; c++) {
				uint32 straight = sum[3] > 0
					? fLight.encoded.Encoded(sum[c] / sum[3]) : 0;
				out[c] = (uint8)((straight * alpha + 127) / 255);
			}
			out[3] = (uint8)alpha;
		}
	}

	uint32 fWidth;
	uint32 fHeight;
	uint32 fStep;
	BBitmap* fPicture;
	const linear_light& fLight;
	std::vector<float> fSums;
};

// The rows libtiff decodes together: a strip's, or a row of tiles'.
uint32
ChunkRows(const tiff_library& lib, TIFF* tiff, uint32 height)
{
	uint32 rows = height;
	if (lib.TIFFIsTiled(tiff))
		lib.TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
	else
		lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
	return rows == 0 || rows > height ? height : rows;
}

// Whether the picture is stored in strips of 8-bit RGB or grey samples,
// interleaved, which can be reduced straight from the decoded strips.
bool
ReducesFromStrips(const tiff_library& lib, TIFF* tiff)
{
	uint16 bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG;
	uint16 photometric = PHOTOMETRIC_MINISWHITE;
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
	lib.TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
	return !lib.TIFFIsTiled(tiff) && bits == 8
		&& planar == PLANARCONFIG_CONTIG
		&& ((photometric == PHOTOMETRIC_RGB && samples == 3)
			|| (photometric == PHOTOMETRIC_MINISBLACK && samples == 1));
}

// The picture of ReducesFromStrips decoded one strip at a time (without
// the RGBA reader's copy of each, or its packing of every pixel) and
// reduced by step as it is read into picture.
status_t
ReadStripsReduced(const tiff_library& lib, TIFF* tiff, uint32 width,
	uint32 height, uint32 step, uint32 stripRows, const bool& failed,
	BBitmap* picture)
{
	uint16 samples = 1;
	lib.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
	uint64 rowBytes = lib.TIFFScanlineSize64(tiff);
	uint64 stripBytes = lib.TIFFStripSize64(tiff);
	if (rowBytes < (uint64)width * samples
		|| stripBytes < rowBytes * stripRows)
		return B_BAD_DATA;
	ReducedRows reduced(width, height, step, picture);
	status_t status = reduced.Init();
	if (status != B_OK)
		return status;
	uint8* strip = static_cast<uint8*>(malloc((size_t)stripBytes));
	if (strip == NULL)
		return B_NO_MEMORY;
	for (uint32 y = 0; y < height; y++) {
		uint32 inStrip = y % stripRows;
		if (inStrip == 0) {
			uint32 rows = std::min(stripRows, height - y);
			tmsize_t read = lib.TIFFReadEncodedStrip(tiff, y / stripRows,
				strip, (tmsize_t)-1);
			if (read < 0 || (uint64)read < rowBytes * rows || failed) {
				status = B_BAD_DATA;
				break;
			}
		}
		reduced.Add(y, strip + (size_t)(rowBytes * inStrip), samples);
	}
	free(strip);
	return status;
}

// The picture read through libtiff's RGBA reader a strip or a row of tiles
// at a time, each chunk decoded once, and reduced by step (above 1) as it
// is read into picture.
status_t
ReadReduced(const tiff_library& lib, TIFFRGBAImage* image, uint32 width,
	uint32 height, uint32 step, uint32 chunkRows, const bool& failed,
	BBitmap* picture)
{
	ReducedRows reduced(width, height, step, picture);
	status_t status = reduced.Init();
	if (status != B_OK)
		return status;
	uint32* band = static_cast<uint32*>(malloc((size_t)width * chunkRows * 4));
	if (band == NULL)
		return B_NO_MEMORY;
	for (uint32 first = 0; first < height && status == B_OK;
			first += chunkRows) {
		uint32 rows = std::min(chunkRows, height - first);
		image->row_offset = first;
		if (!lib.TIFFRGBAImageGet(image, band, width, rows) || failed) {
			status = B_BAD_DATA;
			break;
		}
		for (uint32 row = 0; row < rows; row++) {
			reduced.Add(first + row, reinterpret_cast<const uint8*>(
				band + (size_t)row * width), 4);
		}
	}
	free(band);
	return status;
}

// libtiff opened on the file's bytes for the header step, its RGBA reader
// for the decode, closed with the reader. libtiff gives R, G, B, A bytes
// with alpha premultiplied, rows in stored order: the orientation is the
// roster's, the transposing ones too, which libtiff does not do.
class TIFFReader : public PictureReader {
public:
	TIFFReader(const tiff_library& lib, const uint8* data, size_t size)
		: fLib(lib), fData(data), fSize(size), fSource{data, size, 0}
	{
	}

	~TIFFReader() override
	{
		if (fTIFF != NULL)
			fLib.TIFFClose(fTIFF);
	}

	// libtiff reads the tables whole as it opens the file: they are counted
	// first, with the picture they are for.
	bool HeaderNeeds(uint64* width, uint64* height, uint64* workingBytes)
		override
	{
		fTableBytes = ChunkTableBytes(fData, fSize, width, height);
		*workingBytes = fTableBytes;
		return true;
	}

	status_t ReadHeader(picture_header* header, color_description*) override
	{
		TIFFOpenOptions* options = fLib.TIFFOpenOptionsAlloc();
		if (options == NULL)
			return B_NO_MEMORY;
		fLib.TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &fFailed);
		fLib.TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, NULL);
		// No single buffer of libtiff's may be larger than a load's memory
		// less the file's bytes.
		fLib.TIFFOpenOptionsSetMaxSingleMemAlloc(options,
			(tmsize_t)(kMaxLoadBytes - fSize));
		// "m": no memory mapping, the bytes are already in memory.
		fTIFF = fLib.TIFFClientOpenExt("picture", "rm", &fSource, ReadSource,
			WriteSource, SeekSource, CloseSource, SourceSize, MapSource,
			UnmapSource, options);
		fLib.TIFFOpenOptionsFree(options);
		if (fTIFF == NULL)
			return B_BAD_DATA;

		uint32 width = 0;
		uint32 height = 0;
		uint16 orientation = ORIENTATION_TOPLEFT;
		fLib.TIFFGetField(fTIFF, TIFFTAG_IMAGEWIDTH, &width);
		fLib.TIFFGetField(fTIFF, TIFFTAG_IMAGELENGTH, &height);
		fLib.TIFFGetFieldDefaulted(fTIFF, TIFFTAG_ORIENTATION, &orientation);
		header->width = width;
		header->height = height;
		header->order = kOrderRGBA;
		header->premultiplied = true;
		header->orientation = orientation;
		header->reducible = true;
		// libtiff decodes one strip or tile at a time beside the picture.
		header->workingBytes = ReaderBytes(fLib, fTIFF) + fTableBytes;
		return B_OK;
	}

	status_t CheckBody() override
	{
		status_t status = CheckDecodedBytes(fLib, fTIFF, _Width(), _Height());
		if (status == B_OK && fFailed)
			status = B_BAD_DATA;
		char message[1024];
		if (status == B_OK && !fLib.TIFFRGBAImageOK(fTIFF, message))
			status = B_UNSUPPORTED;
		return status;
	}

	status_t Decode(BBitmap* picture, color_description* color) override
	{
		return _Decode(picture, 1, color);
	}

	status_t DecodeReduced(BBitmap* picture, uint32 step,
		color_description* color) override
	{
		return _Decode(picture, step, color);
	}

private:
	status_t _Decode(BBitmap* picture, uint32 step,
		color_description* color)
	{
		status_t status = B_OK;
		if (step > 1 && ReducesFromStrips(fLib, fTIFF)) {
			status = ReadStripsReduced(fLib, fTIFF, _Width(), _Height(), step,
				ChunkRows(fLib, fTIFF, _Height()), fFailed, picture);
		} else {
			// Stop on the first error: a strip that cannot be read must
			// not leave the rows of another in its place.
			char message[1024];
			TIFFRGBAImage image;
			if (!fLib.TIFFRGBAImageBegin(&image, fTIFF, 1, message))
				return B_BAD_DATA;
			// Rows in stored order.
			image.req_orientation = image.orientation;
			if (step > 1) {
				status = ReadReduced(fLib, &image, _Width(), _Height(), step,
					ChunkRows(fLib, fTIFF, _Height()), fFailed, picture);
			} else if (!fLib.TIFFRGBAImageGet(&image,
					static_cast<uint32*>(picture->Bits()), _Width(),
					_Height()) || fFailed) {
				status = B_BAD_DATA;
			}
			fLib.TIFFRGBAImageEnd(&image);
		}
		if (status != B_OK)
			return status;
		// The ICC profile (tag 34675) is libtiff's until it closes the file.
		uint32 profileSize = 0;
		const void* profile = NULL;
		if (fLib.TIFFGetField(fTIFF, TIFFTAG_ICCPROFILE, &profileSize,
				&profile) && profile != NULL) {
			uint8* kept = color->KeepProfile(profileSize);
			if (kept != NULL)
				memcpy(kept, profile, profileSize);
		}
		return B_OK;
	}

	uint32 _Width() const
	{
		uint32 width = 0;
		fLib.TIFFGetField(fTIFF, TIFFTAG_IMAGEWIDTH, &width);
		return width;
	}

	uint32 _Height() const
	{
		uint32 height = 0;
		fLib.TIFFGetField(fTIFF, TIFFTAG_IMAGELENGTH, &height);
		return height;
	}

	const tiff_library& fLib;
	const uint8* fData;
	size_t fSize;
	memory_source fSource;
	TIFF* fTIFF = NULL;
	bool fFailed = false;
	uint64 fTableBytes = 0;
};

} // namespace

bool
IdentifyTIFF(const uint8* data, size_t size)
{
	return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42
			&& data[3] == 0)
		|| (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)
		|| (data[0] == 'I' && data[1] == 'I' && data[2] == 43 && data[3] == 0)
		|| (data[0] == 'M' && data[1] == 'M' && data[2] == 0
			&& data[3] == 43));
}

// libtiff is loaded with the first such file; where it cannot be, the
// format is not read here.
status_t
DecodeTIFF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _color)
{
	const tiff_library* lib = TIFFLibrary();
	if (lib == NULL)
		return B_UNSUPPORTED;
	TIFFReader reader(*lib, data, size);
	return RunReader(reader, size, _picture, _color);
}

status_t
DecodeTIFFReduced(const uint8* data, size_t size, uint32 minimumSide,
	BBitmap** _picture, reduction* _reduction, color_description* _color)
{
	const tiff_library* lib = TIFFLibrary();
	if (lib == NULL)
		return B_UNSUPPORTED;
	TIFFReader reader(*lib, data, size);
	return RunReader(reader, size, _picture, _color, minimumSide,
		_reduction);
}

} // namespace BPrivate
