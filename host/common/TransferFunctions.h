// The transfer curves between encoded 8-bit values and linear light: the
// exact sRGB pair (IEC 61966-2-1), which drawing and the palette work in.
#ifndef MOSSVANE_TRANSFER_FUNCTIONS_H
#define MOSSVANE_TRANSFER_FUNCTIONS_H

#include <math.h>
#include <stdint.h>

namespace BPrivate {

// An encoded sRGB value in [0, 1] to linear light in [0, 1].
inline float
SRGBToLinear(float value)
{
	return value <= 0.04045f ? value / 12.92f
		: powf((value + 0.055f) / 1.055f, 2.4f);
}

// The same in double precision, for colour science that must not depend
// on float rounding.
inline double
SRGBToLinear(double value)
{
	return value <= 0.04045 ? value / 12.92
		: pow((value + 0.055) / 1.055, 2.4);
}

// Linear light in [0, 1] to an encoded sRGB value in [0, 1], unrounded.
inline double
LinearToSRGB(double linear)
{
	return linear <= 0.0031308 ? linear * 12.92
		: 1.055 * pow(linear, 1 / 2.4) - 0.055;
}

// Linear light to an 8-bit sRGB value, rounded to nearest; below 0 (or
// NaN) is 0, 1 and above is 255.
inline uint8_t
LinearToSRGB8(float linear)
{
	if (!(linear > 0.0f))
		return 0;
	if (linear >= 1.0f)
		return 255;
	float value = linear <= 0.0031308f ? linear * 12.92f
		: 1.055f * powf(linear, 1.0f / 2.4f) - 0.055f;
	return (uint8_t)(value * 255.0f + 0.5f);
}

// LinearToSRGB8 by table, for loops that round many values: indexed by
// the square root of linear light, in steps fine enough to tell the
// darkest levels apart.
class SRGB8Table {
public:
	SRGB8Table()
	{
		for (int i = 0; i <= kSteps; i++) {
			float root = (float)i / kSteps;
			fEncoded[i] = LinearToSRGB8(root * root);
		}
	}

	uint8_t Encoded(float linear) const
	{
		if (!(linear > 0.0f))
			return 0;
		if (linear >= 1.0f)
			return 255;
		return fEncoded[(int)(sqrtf(linear) * kSteps + 0.5f)];
	}

private:
	static constexpr int kSteps = 4096;
	uint8_t fEncoded[kSteps + 1];
};

} // namespace BPrivate

#endif // MOSSVANE_TRANSFER_FUNCTIONS_H
