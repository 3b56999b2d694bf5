// Colour profiles made with lcms2, and test pictures that carry them (or
// coded colour) as each format's own library writes them.
#ifndef MOSSVANE_PROFILE_WRITERS_H
#define MOSSVANE_PROFILE_WRITERS_H

#include "PictureWriters.h"

enum profile_kind {
	kProfileSRGB,
	kProfileAdobeRGB,
	kProfileProPhoto,
	kProfileDisplayP3,
	// sRGB with its red and green colorants exchanged
	kProfileSwappedRedGreen,
	// grey with a linear curve
	kProfileGray,
	// lcms2's Lab profile, a table-based one (Lab values in RGB bytes)
	kProfileLab,
	// CMYK by a table: light is what the inks leave, as in the plain
	// conversion, but with the cyan and magenta inks exchanged
	kProfileSwappedCMYK,
};

bytes MakeProfile(profile_kind kind);

// The sRGB values lcms2 itself gives for 8-bit values in a profile
// (perceptual, black-point compensation), the reference of the tests.
rgba ConvertWithLcms(const bytes& profile, rgba value, bool gray = false);

// The ICC profile in "ICC_PROFILE" APP2 payloads of at most partSize
// bytes, numbered 1 to n of n.
std::vector<bytes> ICCChunks(const bytes& profile, size_t partSize);

// Baseline JPEG at quality 100 with 4:4:4 sampling; the profile through
// libjpeg's own writer when given, or else the raw APP2 payloads.
bytes WriteTaggedJPEG(const image& picture, bool gray, const bytes* profile,
	const std::vector<bytes>& app2 = {});

// A CMYK JPEG (Adobe's, inverted) of patches of 8 x 8 pixels, one for
// each C, M, Y, K ink value (0 no ink); with the profile when given.
bytes WriteCMYKJPEG(const std::vector<rgba>& inks, const bytes* profile);

// PNG in RGB or grey, 8 bits; iCCP with a profile; cHRM (white, red,
// green, blue as x, y pairs) and gAMA (as the file stores it, 1/gamma)
// when given.
struct png_colour {
	const double* chromaticities;
	double gamma;
};
bytes WriteTaggedPNG(const image& picture, bool gray, const bytes* profile,
	const png_colour* colour = NULL);

// An empty profile: none.
bytes WriteTaggedTIFF(const image& picture, bool gray, const bytes& profile);
bytes WriteTaggedWebP(const image& picture, const bytes& profile);
// Lossless HEVC; with no profile, nclx with the given codes.
bytes WriteTaggedHEIF(const image& picture, const bytes* profile,
	int primaries = 2, int transfer = 2);

// A 24-bit BMP with a V5 header whose colour space type is type: "MBED"
// embeds the profile after the pixels; "LINK" takes its bytes for the
// name of a profile's file. Neither moves the pixels.
bytes WriteTaggedBMP(const image& picture, const bytes& profile,
	const char* type = "MBED");

#endif // MOSSVANE_PROFILE_WRITERS_H
