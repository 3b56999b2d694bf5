// profile_bench: what turning a picture's colours into sRGB costs beside
// decoding it: a 16 MP JPEG read untagged and with a ProPhoto, an Adobe
// RGB and an sRGB profile, and the conversion step alone on the decoded
// picture. The pictures are made here.
//
//   profile_bench
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "BenchCommon.h"
#include "ColorConversion.h"
#include "Kits.h"
#include "PictureFile.h"
#include "ProfileWriters.h"

namespace {

constexpr int32 kWidth = 4896;
constexpr int32 kHeight = 3264;
constexpr int kRuns = 5;

// Light and colour that change across the picture, with fine grain, so
// that the JPEG holds as much as a photograph's.
image
MakePhoto()
{
	image photo{kWidth, kHeight, std::vector<rgba>((size_t)kWidth * kHeight)};
	uint32 grain = 7;
	for (int32 y = 0; y < kHeight; y++) {
		for (int32 x = 0; x < kWidth; x++) {
			grain = grain * 22695477 + 1;
			int g = (int)(grain >> 27) - 16;
			int red = 40 + 180 * x / kWidth + g;
			int green = 200 - 150 * y / kHeight + g;
			int blue = 90 + 100 * ((x / 300 + y / 200) % 2) + g;
			photo.pixels[(size_t)y * kWidth + x] = {
				(uint8)std::clamp(red, 0, 255), (uint8)std::clamp(green, 0, 255),
				(uint8)std::clamp(blue, 0, 255), 255};
		}
	}
	return photo;
}

double
TimeRead(const bytes& file)
{
	return MedianMilliseconds(kRuns, [&]() {
		BBitmap* picture = NULL;
		if (BPrivate::LoadPictureBytes(file.data(), file.size(), &picture)
				!= B_OK) {
			fprintf(stderr, "profile_bench: the picture does not read\n");
			exit(1);
		}
		delete picture;
	});
}

} // namespace

int
main(int argc, char** argv)
{
	int status = CheckNoArguments(argc, argv, "profile_bench",
		"usage: profile_bench\n"
		"Times reading a 16 MP JPEG untagged and with a ProPhoto, Adobe RGB\n"
		"and sRGB profile, and the conversion to sRGB alone.\n");
	if (status >= 0)
		return status;
	image photo = MakePhoto();
	bytes plain = WriteTaggedJPEG(photo, false, NULL);
	printf("16 MP JPEG (%d x %d, quality 100, 4:4:4), median of %d runs\n",
		kWidth, kHeight, kRuns);
	double decode = TimeRead(plain);
	printf("  %-28s %8.1f ms\n", "read untagged", decode);

	const struct {
		const char* name;
		profile_kind kind;
	} kProfiles[] = {
		{"ProPhoto", kProfileProPhoto},
		{"Adobe RGB", kProfileAdobeRGB},
		{"sRGB", kProfileSRGB},
	};
	BBitmap* decoded = NULL;
	BPrivate::LoadPictureBytes(plain.data(), plain.size(), &decoded);
	std::unique_ptr<BBitmap> original(decoded);
	BBitmap work(original->Bounds(), B_RGBA32);
	for (const auto& p : kProfiles) {
		bytes profile = MakeProfile(p.kind);
		bytes tagged = WriteTaggedJPEG(photo, false, &profile);
		double read = TimeRead(tagged);
		BPrivate::color_description colour;
		colour.SetProfile(profile.data(), profile.size());
		double convert = MedianMilliseconds(kRuns, [&]() {
			memcpy(work.Bits(), original->Bits(), original->BitsLength());
			BPrivate::ConvertToSRGB(&work, colour);
		});
		double copy = MedianMilliseconds(kRuns, [&]() {
			memcpy(work.Bits(), original->Bits(), original->BitsLength());
		});
		printf("  read with %-18s %8.1f ms; conversion alone %6.1f ms "
			"(%.1f %% of the untagged read)\n", p.name, read, convert - copy,
			100 * (convert - copy) / decode);
	}
	return 0;
}
