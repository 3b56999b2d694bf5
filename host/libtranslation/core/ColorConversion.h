// A picture's own colour description, as its reader found it, and the one
// step that turns the reader's pixels into sRGB with it.
#ifndef MOSSVANE_COLOR_CONVERSION_H
#define MOSSVANE_COLOR_CONVERSION_H

#include <new>

#include "Kits.h"

namespace BPrivate {

// Largest ICC profile used; a larger one is ignored. Real profiles, even
// CMYK ones with their big tables, stay well below.
constexpr size_t kMaxProfileSize = (size_t)4 << 20;

// How coded colour information (PNG cHRM/gAMA, HEIF nclx, JPEG XL's own
// encoding) gives the way from a value to linear light.
enum color_transfer {
	kTransferSRGB,
	// value^gamma
	kTransferGamma,
	kTransferLinear,
	// HDR: tone-mapped to SDR on the way (see ColorConversion.cpp)
	kTransferPQ,
	kTransferHLG,
};

// What the reader left in the picture's four bytes a pixel.
enum color_layout {
	// B, G, R, A (grey pictures as B = G = R)
	kLayoutBGRA,
	// C, M, Y, K as libjpeg gives them, 0 no ink; alpha is opaque
	kLayoutCMYK,
	// The same with every value inverted (Adobe's CMYK JPEGs)
	kLayoutInvertedCMYK,
};

struct color_description {
	color_layout layout = kLayoutBGRA;

	// An ICC profile, as the file carries it (NULL: none). It points into
	// the file's bytes, or into storage of its own (see KeepProfile).
	const uint8* profile = NULL;
	size_t profileSize = 0;

	// Coded colour, used when there is no profile: the primaries and the
	// white as CIE xy, and the transfer.
	bool hasPrimaries = false;
	double red[2] = {0.64, 0.33};
	double green[2] = {0.30, 0.60};
	double blue[2] = {0.15, 0.06};
	double white[2] = {0.3127, 0.3290};
	bool hasTransfer = false;
	color_transfer transfer = kTransferSRGB;
	double gamma = 1.0;

	color_description() = default;
	color_description(const color_description&) = delete;
	color_description& operator=(const color_description&) = delete;
	~color_description() { delete[] fStorage; }

	void SetProfile(const uint8* bytes, size_t size)
	{
		profile = bytes;
		profileSize = size;
	}

	// Room for a profile the reader puts together, size bytes (at most
	// kMaxProfileSize), that becomes the profile; NULL when there is no
	// memory or it would be too large.
	uint8* KeepProfile(size_t size)
	{
		if (size == 0 || size > kMaxProfileSize)
			return NULL;
		delete[] fStorage;
		fStorage = new (std::nothrow) uint8[size];
		SetProfile(fStorage, fStorage != NULL ? size : 0);
		return fStorage;
	}

private:
	uint8* fStorage = NULL;
};

// The colour space an ICC profile's header names ('RGB ', 'GRAY', 'CMYK',
// ...), 0 for none; so that a reader can drop a profile that does not fit
// its pixels, and keep CMYK ink values for a CMYK one.
uint32 ProfileColorSpace(const uint8* profile, size_t size);

// Turns the picture's pixels into B, G, R, A in sRGB, in place, as the
// description says: perceptual intent with black-point compensation,
// colours outside sRGB clipped. A picture without a description, or with
// an sRGB one, is left exactly as it is. A profile that is damaged, too
// large or does not fit the pixels is ignored: the pixels are then taken
// for sRGB (CMYK ones get the plain conversion without a profile). Never
// fails.
void ConvertToSRGB(BBitmap* picture, const color_description& color);

// Each of a picture's B, G and R through the same table of 256 levels, in
// place.
void ApplyLevels(BBitmap* picture, const uint8 levels[256]);

// C, M, Y, K bytes (0 no ink; inverted: 255 no ink) to B, G, R, A without
// a profile, count pixels, in place or from in to out.
void ConvertPlainCMYK(const uint8* in, uint8* out, size_t count,
	bool inverted);

} // namespace BPrivate

#endif // MOSSVANE_COLOR_CONVERSION_H
