// TIFF through libtiff's RGBA interface (every photometric libtiff knows,
// strips or tiles), first directory, turned upright by its orientation
// tag. libtiff is given the bytes in memory and made to keep quiet.
#include <stdarg.h>
#include <string.h>

// Its old int32-style names would clash with the platform's own.
#define TIFF_DISABLE_DEPRECATED
#include <tiffio.h>

#include "Translators.h"

namespace BPrivate {

namespace {

struct tiff_source {
	const uint8* data;
	toff_t size;
	toff_t position;
};

tmsize_t
ReadSource(thandle_t handle, void* buffer, tmsize_t length)
{
	tiff_source* source = static_cast<tiff_source*>(handle);
	if (length <= 0 || source->position >= source->size)
		return 0;
	toff_t count = source->size - source->position;
	if ((toff_t)length < count)
		count = (toff_t)length;
	memcpy(buffer, source->data + source->position, (size_t)count);
	source->position += count;
	return (tmsize_t)count;
}

tmsize_t
WriteSource(thandle_t, void*, tmsize_t)
{
	return -1;
}

toff_t
SeekSource(thandle_t handle, toff_t offset, int whence)
{
	tiff_source* source = static_cast<tiff_source*>(handle);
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
	return static_cast<tiff_source*>(handle)->size;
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
CheckDecodedBytes(TIFF* tiff, uint64 width, uint64 height)
{
	uint64 chunkBytes;
	uint64 chunks;
	if (TIFFIsTiled(tiff)) {
		chunkBytes = TIFFTileSize64(tiff);
		chunks = TIFFNumberOfTiles(tiff);
	} else {
		chunkBytes = TIFFStripSize64(tiff);
		chunks = TIFFNumberOfStrips(tiff);
	}
	if (chunkBytes == 0 || chunks == 0)
		return B_BAD_DATA;
	uint64 limit = kMaxDecodeFactor * width * height * 4 + kDecodeSlack;
	if (chunkBytes > limit || chunks > limit / chunkBytes)
		return B_NOT_ALLOWED;
	return B_OK;
}

// The buffers libtiff's RGBA reader holds beside the picture: a strip or
// tile, decoded. With separate planes that is the strip or tile of each
// plane it uses, three for colour and a fourth for alpha (every extra
// sample counts as alpha), besides one plane's raw bytes as read.
uint64
ReaderBytes(TIFF* tiff)
{
	uint64 chunkBytes = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff)
		: TIFFStripSize64(tiff);
	uint16 planar = PLANARCONFIG_CONTIG;
	uint16 samples = 1;
	uint16 photometric = PHOTOMETRIC_MINISBLACK;
	TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
	TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
	TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
	if (planar != PLANARCONFIG_SEPARATE || samples <= 1)
		return chunkBytes;
	uint16 colours = photometric == PHOTOMETRIC_MINISBLACK
		|| photometric == PHOTOMETRIC_MINISWHITE
		|| photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
	uint64 planes = samples > colours ? 4 : 3;
	return (planes + 1) * chunkBytes;
}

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

status_t
DecodeTIFF(const uint8* data, size_t size, BBitmap** _picture,
	color_description* _colour)
{
	TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
	if (options == NULL)
		return B_NO_MEMORY;
	bool failed = false;
	TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &failed);
	TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, NULL);
	// No single buffer of libtiff's may be larger than a load's memory
	// less the file's bytes.
	TIFFOpenOptionsSetMaxSingleMemAlloc(options,
		(tmsize_t)(kMaxLoadBytes - (size < kMaxLoadBytes ? size : 0)));
	tiff_source source = {data, (toff_t)size, 0};
	// "m": no memory mapping, the bytes are already in memory.
	TIFF* tiff = TIFFClientOpenExt("picture", "rm", &source, ReadSource,
		WriteSource, SeekSource, CloseSource, SourceSize, MapSource,
		UnmapSource, options);
	TIFFOpenOptionsFree(options);
	if (tiff == NULL)
		return B_BAD_DATA;

	uint32 width = 0;
	uint32 height = 0;
	uint16 orientation = ORIENTATION_TOPLEFT;
	TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
	TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
	TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
	status_t status = CheckPictureSize(width, height);
	if (status == B_OK)
		status = CheckDecodedBytes(tiff, width, height);
	// libtiff decodes one strip or tile at a time beside the picture; a
	// transposing orientation turns it into a second picture.
	if (status == B_OK) {
		uint64 working = ReaderBytes(tiff);
		if (OrientationTransposes(orientation))
			working += (uint64)width * height * 4;
		status = CheckLoadMemory(size, width, height, working);
	}
	if (status == B_OK && failed)
		status = B_BAD_DATA;
	char message[1024];
	TIFFRGBAImage image;
	BBitmap* picture = NULL;
	if (status == B_OK && !TIFFRGBAImageOK(tiff, message))
		status = B_UNSUPPORTED;
	if (status == B_OK)
		status = NewPicture(width, height, &picture);
	if (status == B_OK) {
		// Stop on the first error: a strip that cannot be read must not
		// leave the rows of another in its place.
		if (TIFFRGBAImageBegin(&image, tiff, 1, message)) {
			// Read rows in stored order; the orientation is applied below,
			// for the transposing ones too, which libtiff does not do.
			image.req_orientation = image.orientation;
			if (!TIFFRGBAImageGet(&image,
					static_cast<uint32*>(picture->Bits()), width, height)
				|| failed) {
				status = B_BAD_DATA;
			}
			TIFFRGBAImageEnd(&image);
		} else
			status = B_BAD_DATA;
	}
	// The ICC profile (tag 34675) is libtiff's until it closes the file.
	uint32 profileSize = 0;
	const void* profile = NULL;
	if (status == B_OK && TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize,
			&profile) && profile != NULL) {
		uint8* kept = _colour->KeepProfile(profileSize);
		if (kept != NULL)
			memcpy(kept, profile, profileSize);
	}
	TIFFClose(tiff);
	if (status != B_OK) {
		delete picture;
		return status;
	}

	// libtiff gives R, G, B, A bytes with alpha premultiplied.
	uint8* bits = static_cast<uint8*>(picture->Bits());
	for (size_t i = 0; i < (size_t)width * height; i++) {
		uint8 red = bits[4 * i];
		bits[4 * i] = bits[4 * i + 2];
		bits[4 * i + 2] = red;
	}
	UnpremultiplyPicture(picture);
	status = OrientPicture(&picture, orientation);
	if (status != B_OK) {
		delete picture;
		return status;
	}
	*_picture = picture;
	return B_OK;
}

} // namespace BPrivate
