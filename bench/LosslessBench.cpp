// lossless_bench: what reading a lossless WebP's meta prefix image before
// libwebp decodes it costs beside the whole read: a 12 MP lossless WebP
// of regions of differing colour and grain (so that libwebp's encoder
// codes them by many prefix code groups), and a 100 x 100 one, as large as icons come. The
// pictures are made here.
//
//   lossless_bench
#include <algorithm>
#include <chrono>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "BenchCommon.h"
#include "Kits.h"
#include "LosslessWebP.h"
#include "PictureFile.h"
#include "PictureWriters.h"

namespace {

constexpr int kRuns = 5;

// Regions of side / 25 x side / 25 pixels, each its own colour, slope
// and amount of grain.
image
MakeRegions(int32 width, int32 height)
{
	int32 regionWidth = width / 25;
	int32 regionHeight = height / 25;
	image picture{width, height,
		std::vector<rgba>((size_t)width * height)};
	uint32 grain = 11;
	for (int32 y = 0; y < height; y++) {
		for (int32 x = 0; x < width; x++) {
			uint32 region = (uint32)(y / regionHeight * 97
				+ x / regionWidth * 31);
			int amount = 1 + (int)(region % 7) * 6;
			grain = grain * 22695477 + 1;
			int g = (int)((grain >> 16) % (uint32)amount) - amount / 2;
			auto channel = [](int value) {
				return (uint8)std::clamp(value, 0, 255);
			};
			picture.pixels[(size_t)y * width + x] = {
				channel((int)(region * 53 % 200)
					+ x % regionWidth * 40 / regionWidth + g),
				channel((int)(region * 29 % 180)
					+ y % regionHeight * 40 / regionHeight + g),
				channel((int)(region * 71 % 220) + g / 2), 255};
		}
	}
	return picture;
}

void
Measure(const char* name, const image& picture)
{
	bytes file = WriteWebP(picture, true);
	BPrivate::lossless_stream_info info = {};
	// The VP8L chunk's payload starts after the RIFF and chunk headers.
	if (BPrivate::ReadLosslessStream(file.data() + 20, file.size() - 20, true,
			picture.width, picture.height, &info) != B_OK) {
		fprintf(stderr, "lossless_bench: the stream does not read\n");
		exit(1);
	}
	double read = MedianMilliseconds(kRuns, [&]() {
		BBitmap* decoded = NULL;
		if (BPrivate::LoadPictureBytes(file.data(), file.size(), &decoded)
				!= B_OK) {
			fprintf(stderr, "lossless_bench: the picture does not read\n");
			exit(1);
		}
		delete decoded;
	});
	// The pre-parse alone, repeated so that a small one is timed well.
	constexpr int kRepeats = 20;
	double parse = MedianMilliseconds(kRuns, [&]() {
		for (int i = 0; i < kRepeats; i++) {
			uint64 bytes;
			BPrivate::LosslessDecoderMemory(file.data(), file.size(),
				picture.width, picture.height, &bytes);
		}
	}) / kRepeats;
	printf("  %-10s %5d x %-5d %9zu bytes, %3u groups, cache %2u bits: "
		"read %9.3f ms, meta prefix image %7.3f ms (%.2f %%)\n", name,
		picture.width, picture.height, file.size(), info.groups,
		info.cacheBits, read, parse, 100 * parse / read);
}

} // namespace

int
main(int argc, char** argv)
{
	int status = CheckNoArguments(argc, argv, "lossless_bench",
		"usage: lossless_bench\n"
		"Times reading a lossless WebP's meta prefix image beside the\n"
		"whole read, for a 12 MP picture and a 100 x 100 icon.\n");
	if (status >= 0)
		return status;
	printf("lossless WebP, median of %d runs\n", kRuns);
	Measure("photo", MakeRegions(4000, 3000));
	Measure("icon", MakeRegions(100, 100));
	return 0;
}
