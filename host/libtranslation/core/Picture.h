// What every translator shares: the limits on what it may allocate, making
// the B_RGBA32 picture it hands over, and turning a picture upright.
#ifndef MOSSVANE_PICTURE_H
#define MOSSVANE_PICTURE_H

#include "Kits.h"
#include "TransferFunctions.h"

namespace BPrivate {

// Largest picture read, in pixels (256 MiB as B_RGBA32): the i386 address
// space is 4 GiB, and a decoder needs room beside the picture.
constexpr uint64 kMaxPicturePixels = (uint64)1 << 26;
// Longest side: bitmap bounds are floats, exact only up to 2^24.
constexpr uint32 kMaxPictureSide = (uint32)1 << 24;
// Largest file read into memory.
constexpr uint64 kMaxFileSize = (uint64)256 * 1024 * 1024;
// Most memory one file's load may hold at once: its bytes, the picture and
// the decoder's working memory. With what the process itself needs, a
// load stays under 512 MiB; a 64 MP progressive photograph (its
// coefficients, about 192 MiB, beside the 256 MiB picture) fits.
constexpr uint64 kMaxLoadBytes = (uint64)480 * 1024 * 1024;

// The translator interface, one pair of functions per format.
//
// Identify looks at the file's first bytes only (at most kIdentifyBytes,
// fewer for a shorter file) and claims the file or not; the rest of the
// file is read only for the translator that claims it. A format without a
// magic number must check its header strictly.
//
// Decode gets the whole claimed file's bytes (for most formats, a
// PictureReader run by the reader skeleton: PictureReader.h) and returns
// B_OK and a new B_RGBA32 picture whose first pixel is at (0, 0), or
// B_BAD_DATA (corrupt or truncated), B_NOT_ALLOWED (over a size, work or
// memory limit: see CheckLoadMemory), B_UNSUPPORTED (a variant of the
// format that is not read), B_NO_MEMORY; on failure it hands nothing over.
//
// Decode also fills in *_color (never NULL; it starts as "sRGB") with
// what the file says of its colours, and leaves the pixels as they are
// coded: the roster then has ConvertToSRGB turn them into sRGB, the one
// place every decode passes, reduced, whole or streamed. Only the readers
// of formats that carry colour information use it.
//
// Later needs go into further members of translator_info, so that an
// entry written as {name, identify, decode, ...} stays valid.
struct color_description;
typedef bool (*identify_function)(const uint8* data, size_t size);
typedef status_t (*decode_function)(const uint8* data, size_t size,
	BBitmap** _picture, color_description* _color);

// A reduced decode, for a picture that will be drawn much smaller than
// itself: it checks the whole file as decode does, and may hand back the
// picture reduced, each side 1/step of the whole (rounded up), as long as
// both sides stay at least minimumSide; step 1 is the whole picture.
// orientation is the EXIF orientation the picture was turned upright by,
// width and height the whole upright picture's. A reader whose reduced
// samples do not start at a step's boundary (orientation 1 only) says how
// many whole columns and rows its first ones cover, the last ones covering
// the rest; 0 is a whole step. Step 0 is a picture of a size of its own,
// each side at most the whole one's, its pixels spread evenly over the
// whole picture (as a file's own thumbnail is); the drawing takes it for
// drawings down to half its size. The same results as decode.
struct reduction {
	uint32 step;
	int32 orientation;
	uint32 width;
	uint32 height;
	uint32 firstColumns;
	uint32 firstRows;
};
typedef status_t (*decode_reduced_function)(const uint8* data, size_t size,
	uint32 minimumSide, BBitmap** _picture, reduction* _reduction,
	color_description* _color);

// A decode that reads the claimed file itself, as a stream from its start
// (fd is open for reading, fileSize its size when opened), for a format
// whose file need not be held whole beside its picture. The same results
// as decode, and B_IO_ERROR.
typedef status_t (*decode_file_function)(int fd, uint64 fileSize,
	BBitmap** _picture, color_description* _color);

struct translator_info {
	const char* name;
	identify_function identify;
	decode_function decode;
	decode_reduced_function decodeReduced;  // NULL: none
	decode_file_function decodeFile;        // NULL: none
};

// The shorter side a reduced decode keeps at least: several times any
// icon, so that an icon's pixel averages many reduced ones.
constexpr uint32 kMinReducedSide = 128;

// The load's budget, kept by the roster: B_OK, B_BAD_DATA (an empty
// side), or B_NOT_ALLOWED when a picture of the given size is beyond the
// side or pixel limits, or when the file's bytes, the picture and a
// decoder's working memory would not fit in kMaxLoadBytes together. A
// limit gone over is noted for the load (NoteLimitHit). *_workingLimit
// (when not NULL) gets what is left for the decoder's own use. The reader
// skeleton asks it for every reader (PictureReader.h); a reader that keeps
// an escape asks it itself, before anything of the picture's size is
// allocated.
status_t CheckLoadMemory(uint64 fileBytes, uint64 width, uint64 height,
	uint64 workingBytes, uint64* _workingLimit = NULL);

// The limit the calling thread's load went over, kept per thread beside
// the load's reason so that the stand-in's tools can say which limit and
// by how much (GetLastLimitHit in PictureFile.h). Every refusal over a
// limit, the central ones above and each reader's own, notes its limit;
// ForgetLimitHit starts each load afresh.
// limit is a picture_limit of KitsPrivate.h.
void NoteLimitHit(int32 limit, uint64 value, uint64 maximum);
void ForgetLimitHit();

// The step of a reader that reduces by any power of two: the largest that
// leaves both sides (rounded up) at least minimumSide, 1 where none does
// or minimumSide is 0.
uint32 PowerOfTwoStep(uint32 width, uint32 height, uint32 minimumSide);

// 8-bit sRGB values in linear light, and the way back: a reader that
// averages blocks of pixels into a reduced picture averages light, as
// drawing does.
struct linear_light {
	float linear[256];
	SRGB8Table encoded;

	linear_light();
};
const linear_light& LinearLight();

// A new, fully transparent B_RGBA32 picture. B_OK, B_BAD_DATA,
// B_NOT_ALLOWED, B_NO_MEMORY.
status_t NewPicture(uint32 width, uint32 height, BBitmap** _picture);

// Applies an EXIF/TIFF orientation (1 to 8; anything else is left as it
// is): 2 to 4 mirror in place, 5 to 8 replace the picture by a transposed
// one. B_OK, B_NO_MEMORY (the picture is then left as it was).
status_t OrientPicture(BBitmap** picture, int32 orientation);

// Whether an orientation (5 to 8) makes the upright picture stored height
// wide.
inline bool
OrientationTransposes(int32 orientation)
{
	return orientation >= 5 && orientation <= 8;
}

// Stores row y of a stored picture, of storedWidth x storedHeight pixels,
// into the upright picture of a transposing orientation, so that a reader
// that knows the orientation beforehand needs no second picture.
void StoreTransposedRow(BBitmap* upright, const uint32* row, int32 y,
	int32 storedWidth, int32 storedHeight, int32 orientation);

// The orientation in an APP1 "Exif" block, 1 when it has none.
int32 ExifOrientation(const uint8* data, size_t size);

// A 16-bit sample as the nearest 8-bit one.
inline uint8
NarrowSample(uint32 sample)
{
	return (uint8)((sample * 255 + 32767) / 65535);
}

// Straight alpha from premultiplied B, G, R, A pixels, in place.
void UnpremultiplyPicture(BBitmap* picture);

} // namespace BPrivate

#endif // MOSSVANE_PICTURE_H
