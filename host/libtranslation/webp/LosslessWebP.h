// What libwebp's lossless decoder holds of its own beside a picture's
// pixels, read from the stream before libwebp sees it.
#ifndef MOSSVANE_LOSSLESS_WEBP_H
#define MOSSVANE_LOSSLESS_WEBP_H

#include "Kits.h"

namespace BPrivate {

// A lossless stream read up to its main image's pixels: its transforms and
// their sub-images, its colour cache and its meta prefix image.
struct lossless_stream_info {
	uint32 width;               // of the main image, packed by colour indexing
	uint32 height;
	uint32 cacheBits;           // 0: no colour cache
	uint32 groups;              // prefix code groups named (largest index + 1)
	uint32 usedGroups;          // of those, the ones some block uses
	uint64 subImageBytes;       // the transforms' and meta prefix images'
	uint64 decoderBytes;        // all libwebp holds beside the pixels
};

// Reads the lossless stream of a width x height picture in data: a VP8L
// chunk's payload (withHeader, whose size must be the picture's) or a
// lossless alpha plane (no header). Reads no further than the start of the main image's
// prefix codes, at most size bytes. B_OK and *_info, or B_BAD_DATA for a
// stream that libwebp would refuse.
status_t ReadLosslessStream(const uint8* data, size_t size, bool withHeader,
	uint32 width, uint32 height, lossless_stream_info* _info);

// For a WebP file, or an animation frame's chunks (the frame's picture
// width x height): what libwebp holds beside the pixels for the lossless
// streams among the chunks, the picture's VP8L or a lossy picture's
// lossless ALPH, 0 when there is none. B_OK, B_BAD_DATA.
status_t LosslessDecoderMemory(const uint8* data, size_t size, uint32 width,
	uint32 height, uint64* _bytes);

} // namespace BPrivate

#endif // MOSSVANE_LOSSLESS_WEBP_H
