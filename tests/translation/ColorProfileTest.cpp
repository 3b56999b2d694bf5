// Pictures in their own colour spaces: each format's library embeds a
// profile lcms2 made, and the kit must give the colours lcms2 itself
// computes for it; a damaged or unusable profile, and sRGB's own, must
// leave the picture exactly as an untagged one.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <libheif/heif.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "FormatWriters.h"
#include "PictureFile.h"
#include "ProfileWriters.h"
#include "ScratchFolder.h"

namespace {

// Patches of 8 x 8 pixels, in the profile's own values: saturated,
// middling, dark and light.
const rgba kPatches[] = {
	{255, 0, 0, 255}, {40, 180, 90, 255}, {128, 128, 128, 255},
	{230, 200, 60, 255}, {20, 30, 200, 255}, {10, 10, 10, 255}};
constexpr int32 kPatch = 8;
constexpr int32 kPatchCount = sizeof(kPatches) / sizeof(kPatches[0]);

image
PatchPicture(bool gray = false)
{
	image picture{kPatch * kPatchCount, kPatch, {}};
	for (int32 y = 0; y < kPatch; y++) {
		for (int32 x = 0; x < picture.width; x++) {
			rgba p = kPatches[x / kPatch];
			if (gray)
				p.r = p.b = p.g;
			picture.pixels.push_back(p);
		}
	}
	return picture;
}

struct format_case {
	const char* name;
	// A picture of the patches with the profile (empty: none) embedded.
	std::function<bytes(const bytes& profile)> write;
	// Levels the format's coding may move a value, before conversion.
	int tolerance;
};

const format_case kFormats[] = {
	{"jpg", [](const bytes& p) {
		return WriteTaggedJPEG(PatchPicture(), false, p.empty() ? NULL : &p);
	}, 5},
	{"png", [](const bytes& p) {
		return WriteTaggedPNG(PatchPicture(), false, p.empty() ? NULL : &p);
	}, 2},
	{"tif", [](const bytes& p) {
		return WriteTaggedTIFF(PatchPicture(), false, p);
	}, 2},
	{"webp", [](const bytes& p) {
		return WriteTaggedWebP(PatchPicture(), p);
	}, 2},
	{"heic", [](const bytes& p) {
		return WriteTaggedHEIF(PatchPicture(), p.empty() ? NULL : &p);
	}, 5},
	{"jxl", [](const bytes& p) {
		return WriteJPEGXL(PatchPicture(), true, false, 1, false,
			p.empty() ? NULL : &p);
	}, 2},
	{"bmp", [](const bytes& p) {
		return WriteTaggedBMP(PatchPicture(), p, p.empty() ? "sRGB" : "MBED");
	}, 2},
};

int
Difference(rgba a, rgba b)
{
	return std::max(abs(a.r - b.r), std::max(abs(a.g - b.g),
		abs(a.b - b.b)));
}

class ColorProfileTest : public ScratchFolder {
protected:
	// Each patch's middle pixel against lcms2's own conversion.
	void ExpectPatches(const BBitmap* picture, const bytes& profile,
		int tolerance, const char* what, bool gray = false)
	{
		ASSERT_NE(picture, nullptr) << what;
		ASSERT_EQ(PictureWidth(picture), kPatch * kPatchCount) << what;
		for (int32 i = 0; i < kPatchCount; i++) {
			rgba source = kPatches[i];
			rgba expected = ConvertWithLcms(profile, source, gray);
			rgba got = PixelAt(picture, i * kPatch + kPatch / 2, kPatch / 2);
			EXPECT_LE(Difference(got, expected), tolerance) << what
				<< " patch " << i << ": got " << (int)got.r << ","
				<< (int)got.g << "," << (int)got.b << ", lcms2 gives "
				<< (int)expected.r << "," << (int)expected.g << ","
				<< (int)expected.b;
			if (gray) {
				EXPECT_TRUE(got.r == got.g && got.g == got.b) << what
					<< " patch " << i << " is no longer grey";
			}
		}
	}

	void ExpectSamePixels(const BBitmap* picture, const BBitmap* reference,
		const std::string& what)
	{
		ASSERT_NE(picture, nullptr) << what;
		ASSERT_NE(reference, nullptr) << what;
		ASSERT_EQ(picture->BitsLength(), reference->BitsLength()) << what;
		EXPECT_EQ(memcmp(picture->Bits(), reference->Bits(),
			picture->BitsLength()), 0) << what << ": pixels changed";
	}
};

TEST_F(ColorProfileTest, EmbeddedProfilesGiveLcmsColours)
{
	const struct {
		const char* name;
		profile_kind kind;
	} kProfiles[] = {
		{"Adobe RGB", kProfileAdobeRGB},
		{"ProPhoto", kProfileProPhoto},
		{"Display P3", kProfileDisplayP3},
		{"red-green swap", kProfileSwappedRedGreen},
	};
	for (const auto& profileCase : kProfiles) {
		bytes profile = MakeProfile(profileCase.kind);
		for (const format_case& format : kFormats) {
			std::string what = std::string(profileCase.name) + " in "
				+ format.name;
			auto picture = Load(what + "." + format.name,
				format.write(profile));
			// Conversion can stretch a coding error by half again.
			ExpectPatches(picture.get(), profile,
				format.tolerance * 3 / 2 + 1, what.c_str());
		}
	}
}

TEST_F(ColorProfileTest, SwappedProfileTurnsRedGreen)
{
	bytes profile = MakeProfile(kProfileSwappedRedGreen);
	for (const format_case& format : kFormats) {
		auto picture = Load(std::string("swap.") + format.name,
			format.write(profile));
		ASSERT_NE(picture, nullptr) << format.name;
		rgba red = PixelAt(picture.get(), kPatch / 2, kPatch / 2);
		EXPECT_LT(red.r, 60) << format.name;
		EXPECT_GT(red.g, 200) << format.name;
	}
}

TEST_F(ColorProfileTest, GrayProfileKeepsGrayPicturesGray)
{
	bytes profile = MakeProfile(kProfileGray);
	image gray = PatchPicture(true);
	const struct {
		const char* name;
		bytes file;
		int tolerance;
	} kCases[] = {
		{"gray.jpg", WriteTaggedJPEG(gray, true, &profile), 3},
		{"gray.png", WriteTaggedPNG(gray, true, &profile), 1},
		{"gray.tif", WriteTaggedTIFF(gray, true, profile), 1},
	};
	for (const auto& c : kCases) {
		auto picture = Load(c.name, c.file);
		ExpectPatches(picture.get(), profile, c.tolerance, c.name, true);
	}
}

// sRGB's own profile is recognised and the pixels are not touched: the
// same bytes as the untagged picture, in every format.
TEST_F(ColorProfileTest, SRGBProfileLeavesPixelsUnchanged)
{
	bytes sRGB = MakeProfile(kProfileSRGB);
	for (const format_case& format : kFormats) {
		auto plain = Load(std::string("plain.") + format.name,
			format.write(bytes()));
		auto tagged = Load(std::string("srgb.") + format.name,
			format.write(sRGB));
		ExpectSamePixels(tagged.get(), plain.get(), format.name);
	}
}

bytes
WithSize(bytes profile, size_t size)
{
	profile.resize(size);
	profile[0] = (uint8)(size >> 24);
	profile[1] = (uint8)(size >> 16);
	profile[2] = (uint8)(size >> 8);
	profile[3] = (uint8)size;
	return profile;
}

// A profile that cannot be used is ignored: the picture reads, as the
// untagged one does, byte for byte.
TEST_F(ColorProfileTest, BadProfilesAreIgnored)
{
	bytes adobe = MakeProfile(kProfileAdobeRGB);
	bytes truncated(adobe.begin(), adobe.begin() + adobe.size() / 2);
	bytes shortHeader = WithSize(adobe, adobe.size());
	shortHeader.resize(adobe.size() - 40);
	bytes scrambledTags = adobe;
	size_t tags = (size_t)adobe[128] << 24 | adobe[129] << 16
		| adobe[130] << 8 | adobe[131];
	for (size_t i = 132; i < 132 + 12 * tags && i < scrambledTags.size(); i++)
		scrambledTags[i] = 0xFF;
	bytes garbage(600);
	for (size_t i = 0; i < garbage.size(); i++)
		garbage[i] = (uint8)(i * 37 + 11);
	bytes oversized = WithSize(adobe, (5 << 20));
	const struct {
		const char* name;
		bytes profile;
	} kProfiles[] = {
		{"truncated", truncated},
		{"shorter than its header says", shortHeader},
		{"scrambled tag table", scrambledTags},
		{"garbage", garbage},
		{"over 4 MiB", oversized},
		// Lab is no colour space of RGB pixels.
		{"Lab", MakeProfile(kProfileLab)},
	};
	for (const format_case& format : kFormats) {
		// libjxl and libheif check the profiles they write themselves.
		if (strcmp(format.name, "jxl") == 0 || strcmp(format.name, "heic") == 0)
			continue;
		auto plain = Load(std::string("plain.") + format.name,
			format.write(bytes()));
		for (const auto& c : kProfiles) {
			// A JPEG holds at most 255 parts of 65519 bytes; WebP's mux and
			// TIFF take any size.
			std::string what = std::string(c.name) + " in " + format.name;
			std::string path = Path(what + "." + format.name);
			WriteFile(path, format.write(c.profile));
			BBitmap* picture = NULL;
			ASSERT_EQ(BPrivate::LoadPictureFile(path.c_str(), &picture), B_OK)
				<< what;
			std::unique_ptr<BBitmap> owned(picture);
			ExpectSamePixels(picture, plain.get(), what);
		}
	}
}

// A JPEG profile in several APP2 parts is put together in the order of
// their numbers, wherever they stand; a set that does not add up is
// ignored.
TEST_F(ColorProfileTest, JPEGProfilePartsAreChecked)
{
	bytes profile = MakeProfile(kProfileSwappedRedGreen);
	std::vector<bytes> parts = ICCChunks(profile, profile.size() / 3 + 1);
	ASSERT_EQ(parts.size(), 3u);
	std::vector<bytes> reversed(parts.rbegin(), parts.rend());
	std::vector<bytes> missing = {parts[0], parts[2]};
	std::vector<bytes> duplicated = {parts[0], parts[1], parts[1], parts[2]};
	std::vector<bytes> countsDisagree = parts;
	countsDisagree[1][13] = 4;
	std::vector<bytes> numberZero = parts;
	numberZero[0][12] = 0;
	std::vector<bytes> numberTooLarge = parts;
	numberTooLarge[2][12] = 4;
	image picture = PatchPicture();
	auto plain = Load("plain.jpg", WriteTaggedJPEG(picture, false, NULL));

	const struct {
		const char* name;
		std::vector<bytes> parts;
		bool used;
	} kCases[] = {
		{"in order", parts, true},
		{"reversed", reversed, true},
		{"one missing", missing, false},
		{"one twice", duplicated, false},
		{"counts disagree", countsDisagree, false},
		{"numbered 0", numberZero, false},
		{"numbered past the count", numberTooLarge, false},
	};
	for (const auto& c : kCases) {
		auto loaded = Load(std::string(c.name) + ".jpg",
			WriteTaggedJPEG(picture, false, NULL, c.parts));
		if (c.used)
			ExpectPatches(loaded.get(), profile, 8, c.name);
		else
			ExpectSamePixels(loaded.get(), plain.get(), c.name);
	}
}

// A JPEG marker segment: marker, length, payload.
bytes
Segment(uint8 marker, const bytes& payload)
{
	bytes out(4 + payload.size());
	out[0] = 0xFF;
	out[1] = marker;
	out[2] = (uint8)((payload.size() + 2) >> 8);
	out[3] = (uint8)(payload.size() + 2);
	std::copy(payload.begin(), payload.end(), out.begin() + 4);
	return out;
}

// Among megabytes of other APP1 and APP2 blocks (XMP, FlashPix), before
// and between the used ones, the Exif orientation and the profile's parts
// are found and used as in a file without them.
TEST_F(ColorProfileTest, JPEGFindsOrientationAndProfileAmongOtherBlocks)
{
	bytes profile = MakeProfile(kProfileSwappedRedGreen);
	std::vector<bytes> parts = ICCChunks(profile, profile.size() / 3 + 1);
	ASSERT_EQ(parts.size(), 3u);
	// Orientation 6 in an Exif block that follows a small XMP one.
	bytes stored = WriteJPEG(PatchPicture(), false, false, false, 6, false,
		true);
	std::string xmpHeader = "http://ns.adobe.com/xap/1.0/";
	bytes xmp(xmpHeader.begin(), xmpHeader.end());
	xmp.push_back(0);
	xmp.resize(65533, ' ');
	bytes flashPix = {'F', 'P', 'X', 'R', 0, 0};
	flashPix.resize(30000, 7);

	auto append = [](bytes& out, const bytes& more) {
		out.insert(out.end(), more.begin(), more.end());
	};
	bytes plain = {0xFF, 0xD8};
	bytes cluttered = plain;
	for (int i = 0; i < 64; i++)
		append(cluttered, Segment(0xE1, xmp));
	for (const bytes& part : {parts[2], parts[0], parts[1]}) {
		append(plain, Segment(0xE2, part));
		append(cluttered, Segment(0xE2, flashPix));
		append(cluttered, Segment(0xE1, xmp));
		append(cluttered, Segment(0xE2, part));
	}
	bytes rest(stored.begin() + 2, stored.end());
	append(plain, rest);
	append(cluttered, rest);
	auto expected = Load("plain.jpg", plain);
	auto got = Load("cluttered.jpg", cluttered);
	ASSERT_NE(expected, nullptr);
	ASSERT_NE(got, nullptr);
	// Upright: the stored rows are now columns, its red patch on top,
	// green through the profile.
	EXPECT_EQ(PictureWidth(got.get()), kPatch);
	EXPECT_EQ(PictureHeight(got.get()), kPatch * kPatchCount);
	rgba red = PixelAt(got.get(), kPatch / 2, kPatch / 2);
	EXPECT_LT(red.r, 60);
	EXPECT_GT(red.g, 200);
	ExpectSamePixels(got.get(), expected.get(), "cluttered");
}

// A BMP's embedded profile is used only from inside the file and when it
// is an RGB one; the other colour space types are sRGB, a linked profile
// too: the file it names is not opened.
TEST_F(ColorProfileTest, BMPColourSpaceTypes)
{
	bytes swapped = MakeProfile(kProfileSwappedRedGreen);
	std::string linkedPath = Path("swapped.icc");
	WriteFile(linkedPath, swapped);
	bytes linked(linkedPath.begin(), linkedPath.end());
	linked.push_back(0);
	image picture = PatchPicture();
	bytes embedded = WriteTaggedBMP(picture, swapped);
	// The offset (from the V5 header, at 14) and the size of the profile.
	auto withProfileAt = [&](uint32 offset, uint32 size) {
		bytes out = embedded;
		for (int i = 0; i < 4; i++) {
			out[14 + 112 + i] = (uint8)(offset >> (8 * i));
			out[14 + 116 + i] = (uint8)(size >> (8 * i));
		}
		return out;
	};
	uint32 profileAt = (uint32)(embedded.size() - swapped.size() - 14);
	auto plain = Load("plain.bmp", WriteTaggedBMP(picture, bytes(), "sRGB"));
	ASSERT_NE(plain, nullptr);

	auto used = Load("embedded.bmp", embedded);
	ExpectPatches(used.get(), swapped, 4, "embedded");
	const struct {
		const char* name;
		bytes file;
	} kPlainCases[] = {
		{"windows", WriteTaggedBMP(picture, bytes(), "Win ")},
		{"linked", WriteTaggedBMP(picture, linked, "LINK")},
		{"gray profile", WriteTaggedBMP(picture, MakeProfile(kProfileGray))},
		{"offset past the end", withProfileAt(0xFFFFFF00, swapped.size())},
		{"size past the end", withProfileAt(profileAt, swapped.size() + 1)},
		{"size wrapping", withProfileAt(profileAt, 0xFFFFFFFF)},
		{"no size", withProfileAt(profileAt, 0)},
	};
	for (const auto& c : kPlainCases) {
		std::string path = Path(std::string(c.name) + ".bmp");
		WriteFile(path, c.file);
		BBitmap* loaded = NULL;
		ASSERT_EQ(BPrivate::LoadPictureFile(path.c_str(), &loaded), B_OK)
			<< c.name;
		std::unique_ptr<BBitmap> owned(loaded);
		ExpectSamePixels(loaded, plain.get(), c.name);
	}
}

// A CMYK JPEG uses its CMYK profile (here one that exchanges the cyan and
// magenta inks); without one, or with one that does not fit, the plain
// conversion stays.
TEST_F(ColorProfileTest, CMYKJPEGUsesItsProfile)
{
	// Cyan, magenta, and yellow with half black, as C, M, Y, K.
	const std::vector<rgba> inks = {{255, 0, 0, 0}, {0, 255, 0, 0},
		{0, 0, 255, 128}};
	bytes swapped = MakeProfile(kProfileSwappedCMYK);
	bytes adobe = MakeProfile(kProfileAdobeRGB);
	auto plain = Load("plain-cmyk.jpg", WriteCMYKJPEG(inks, NULL));
	auto profiled = Load("swapped-cmyk.jpg", WriteCMYKJPEG(inks, &swapped));
	auto unfit = Load("rgb-profile-cmyk.jpg", WriteCMYKJPEG(inks, &adobe));
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(profiled, nullptr);
	ExpectSamePixels(unfit.get(), plain.get(), "RGB profile on CMYK");

	rgba cyan = PixelAt(plain.get(), 4, 4);
	EXPECT_LE(Difference(cyan, {0, 255, 255, 255}), 3);
	// Through the profile the cyan patch is magenta, the magenta one cyan
	// (within what the profile's coarse table gives).
	rgba first = PixelAt(profiled.get(), 4, 4);
	rgba second = PixelAt(profiled.get(), 12, 4);
	EXPECT_LE(Difference(first, {255, 0, 255, 255}), 30) << (int)first.r
		<< "," << (int)first.g << "," << (int)first.b;
	EXPECT_LE(Difference(second, {0, 255, 255, 255}), 30) << (int)second.r
		<< "," << (int)second.g << "," << (int)second.b;
	EXPECT_EQ(first.a, 255);
	// Yellow under half black stays a dark yellow.
	rgba yellow = PixelAt(profiled.get(), 20, 4);
	rgba plainYellow = PixelAt(plain.get(), 20, 4);
	EXPECT_LE(Difference(yellow, plainYellow), 30);
}

// cHRM and gAMA without a profile: libpng brings gAMA to a 2.2 power, and
// the primaries are then converted; sRGB's own primaries change nothing;
// a profile overrides both.
TEST_F(ColorProfileTest, PNGChromaticitiesAreApplied)
{
	static constexpr double kAdobe[8] = {0.3127, 0.3290, 0.64, 0.33, 0.21,
		0.71, 0.15, 0.06};
	static constexpr double kSRGB[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30,
		0.60, 0.15, 0.06};
	image picture = PatchPicture();
	png_colour adobe = {kAdobe, 1 / 2.2};
	png_colour sRGB = {kSRGB, 1 / 2.2};

	cmsCIExyY white = {kAdobe[0], kAdobe[1], 1.0};
	cmsCIExyYTRIPLE primaries = {{kAdobe[2], kAdobe[3], 1.0},
		{kAdobe[4], kAdobe[5], 1.0}, {kAdobe[6], kAdobe[7], 1.0}};
	cmsToneCurve* gamma = cmsBuildGamma(NULL, 2.2);
	cmsToneCurve* curves[3] = {gamma, gamma, gamma};
	cmsHPROFILE made = cmsCreateRGBProfile(&white, &primaries, curves);
	cmsFreeToneCurve(gamma);
	cmsUInt32Number size = 0;
	cmsSaveProfileToMem(made, NULL, &size);
	bytes reference(size);
	cmsSaveProfileToMem(made, reference.data(), &size);
	cmsCloseProfile(made);

	auto converted = Load("adobe-chrm.png", WriteTaggedPNG(picture, false,
		NULL, &adobe));
	ExpectPatches(converted.get(), reference, 2, "Adobe RGB cHRM");

	auto plain = Load("plain.png", WriteTaggedPNG(picture, false, NULL));
	auto same = Load("srgb-chrm.png", WriteTaggedPNG(picture, false, NULL,
		&sRGB));
	ExpectSamePixels(same.get(), plain.get(), "sRGB cHRM");

	// An iCCP profile replaces cHRM and gAMA, even a gAMA far from 2.2
	// that libpng applies on its own.
	bytes profile = MakeProfile(kProfileProPhoto);
	png_colour linear = {kAdobe, 1.0};
	auto overridden = Load("iccp-gama.png", WriteTaggedPNG(picture, false,
		&profile, &linear));
	ExpectPatches(overridden.get(), profile, 4, "iCCP beside gAMA 1");
}

// HEIF's coded colour: Display P3 primaries with sRGB's curve, as a phone
// writes them, and PQ and HLG tone-mapped so that reference white comes
// out light but below the brightest, black stays black and grey grey.
TEST_F(ColorProfileTest, HEIFCodedColourIsApplied)
{
	image picture = PatchPicture();
	auto p3 = Load("p3.heic", WriteTaggedHEIF(picture, NULL,
		heif_color_primaries_SMPTE_EG_432_1,
		heif_transfer_characteristic_IEC_61966_2_1));
	ExpectPatches(p3.get(), MakeProfile(kProfileDisplayP3), 8, "P3 nclx");

	// Black, reference white (PQ's code for 203 cd/m2, HLG's 75 %) and
	// the brightest code.
	const struct {
		const char* name;
		int transfer;
		uint8 reference;
	} kHDR[] = {
		{"PQ", heif_transfer_characteristic_ITU_R_BT_2100_0_PQ, 148},
		{"HLG", heif_transfer_characteristic_ITU_R_BT_2100_0_HLG, 191},
	};
	for (const auto& hdr : kHDR) {
		image levels{3 * kPatch, kPatch, {}};
		const uint8 kLevels[3] = {0, hdr.reference, 255};
		for (int32 y = 0; y < kPatch; y++) {
			for (int32 x = 0; x < levels.width; x++) {
				uint8 v = kLevels[x / kPatch];
				levels.pixels.push_back({v, v, v, 255});
			}
		}
		auto loaded = Load(std::string(hdr.name) + ".heic",
			WriteTaggedHEIF(levels, NULL, heif_color_primaries_ITU_R_BT_709_5,
				hdr.transfer));
		ASSERT_NE(loaded, nullptr) << hdr.name;
		rgba black = PixelAt(loaded.get(), kPatch / 2, kPatch / 2);
		rgba white = PixelAt(loaded.get(), kPatch + kPatch / 2, kPatch / 2);
		rgba peak = PixelAt(loaded.get(), 2 * kPatch + kPatch / 2, kPatch / 2);
		EXPECT_LE(black.g, 3) << hdr.name;
		EXPECT_GE(white.g, 225) << hdr.name;
		EXPECT_LE(white.g, 250) << hdr.name;
		EXPECT_GT(peak.g, white.g) << hdr.name;
		EXPECT_LE(Difference(white, {white.g, white.g, white.g, 255}), 2)
			<< hdr.name;
	}
}

} // namespace
