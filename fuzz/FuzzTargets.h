// The fuzz targets' entry functions, one per reader of outside bytes.
// libFuzzer calls them from FuzzMain.cpp; the test suite replays the
// regression files through the very same functions.
#ifndef MOSSVANE_FUZZ_TARGETS_H
#define MOSSVANE_FUZZ_TARGETS_H

#include <stddef.h>
#include <stdint.h>

// The picture path: the bytes through the roster, then the picture drawn
// into a 32 x 32 and a 16 x 16 B_CMAP8 bitmap as the add-on draws it.
int FuzzPicture(const uint8_t* data, size_t size);

// The WebP reader's read of a lossless stream up to its main image's
// prefix codes (the bytes a VP8L chunk's payload, and after its header a
// lossless alpha plane of its size); what it tells must hold together.
int FuzzLosslessWebP(const uint8_t* data, size_t size);

// BMessage::Unflatten; what it accepts must flatten and read back equal.
int FuzzMessage(const uint8_t* data, size_t size);

// listres's resource block reader.
int FuzzResourceBlock(const uint8_t* data, size_t size);

// rc's definition parser.
int FuzzResourceDefinition(const uint8_t* data, size_t size);

struct fuzz_target {
	const char* name;
	int (*function)(const uint8_t* data, size_t size);
};

constexpr fuzz_target kFuzzTargets[] = {
	{"picture", FuzzPicture},
	{"lossless-webp", FuzzLosslessWebP},
	{"message", FuzzMessage},
	{"resource-block", FuzzResourceBlock},
	{"resource-definition", FuzzResourceDefinition},
};

#endif // MOSSVANE_FUZZ_TARGETS_H
