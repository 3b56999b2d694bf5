// Colour difference as the eye judges it: CIELAB with the sRGB (D65)
// white, and the CIEDE2000 difference between two CIELAB colours.
//
// Double precision throughout: the palette's inverse table is made from
// these functions and checked against them, so every build must give the
// same answers (SSE2 arithmetic, the same libm).
#ifndef MOSSVANE_COLOR_DIFFERENCE_H
#define MOSSVANE_COLOR_DIFFERENCE_H

#include <math.h>
#include <stdint.h>

#include "TransferFunctions.h"

namespace BPrivate {

struct lab_color {
	double l;
	double a;
	double b;
};

// Linear-light sRGB to CIELAB. The white is the one the sRGB primaries
// give (the matrix's row sums), so that every grey has a = b = 0.
inline lab_color
LabFromLinearRGB(double red, double green, double blue)
{
	static constexpr double kToXYZ[3][3] = {
		{0.4123907993, 0.3575843394, 0.1804807884},
		{0.2126390059, 0.7151686788, 0.0721923154},
		{0.0193308187, 0.1191947798, 0.9505321522}
	};
	double f[3];
	for (int i = 0; i < 3; i++) {
		const double* row = kToXYZ[i];
		double t = (row[0] * red + row[1] * green + row[2] * blue)
			/ (row[0] + row[1] + row[2]);
		// The cube root, continued by a line through the darkest values.
		constexpr double kEdge = 216.0 / 24389.0;    // (6/29)^3
		f[i] = t > kEdge ? cbrt(t) : t * (841.0 / 108.0) + 4.0 / 29.0;
	}
	return {116.0 * f[1] - 16.0, 500.0 * (f[0] - f[1]),
		200.0 * (f[1] - f[2])};
}

inline lab_color
LabFromSRGB8(uint8_t red, uint8_t green, uint8_t blue)
{
	return LabFromLinearRGB(SRGBToLinear(red / 255.0),
		SRGBToLinear(green / 255.0), SRGBToLinear(blue / 255.0));
}

inline double
ChromaOf(const lab_color& color)
{
	return sqrt(color.a * color.a + color.b * color.b);
}

// The lightness part of CIEDE2000, weighted as the full difference weighs
// it: a lower bound of CIEDE2000Difference(x, y). The rest of the sum under
// the root is x^2 + y^2 + RT x y with |RT| <= 2 sin 60 degrees < 2, which is
// never negative. The bound grows with |x.l - y.l| (its weight SL changes
// with slope below 0.017 per unit), so a search over colours sorted by
// lightness can stop at the first one beyond it.
inline double
CIEDE2000LightnessBound(double l1, double l2)
{
	double dl = l2 - l1;
	double offset = (l1 + l2) / 2.0 - 50.0;
	double sl = 1.0 + 0.015 * offset * offset / sqrt(20.0 + offset * offset);
	return fabs(dl) / sl;
}

// CIEDE2000 (CIE 142-2001) with kL = kC = kH = 1, following the published
// definition step by step; hue angles in degrees.
inline double
CIEDE2000Difference(const lab_color& x, const lab_color& y)
{
	constexpr double kPi = 3.14159265358979323846;
	constexpr double kRadians = kPi / 180.0;
	constexpr double k25To7 = 6103515625.0;    // 25^7

	double meanChroma = (ChromaOf(x) + ChromaOf(y)) / 2.0;
	double c7 = pow(meanChroma, 7.0);
	double g = 0.5 * (1.0 - sqrt(c7 / (c7 + k25To7)));
	double a1 = (1.0 + g) * x.a;
	double a2 = (1.0 + g) * y.a;
	double c1 = sqrt(a1 * a1 + x.b * x.b);
	double c2 = sqrt(a2 * a2 + y.b * y.b);
	double h1 = (x.b == 0.0 && a1 == 0.0) ? 0.0 : atan2(x.b, a1) / kRadians;
	if (h1 < 0.0)
		h1 += 360.0;
	double h2 = (y.b == 0.0 && a2 == 0.0) ? 0.0 : atan2(y.b, a2) / kRadians;
	if (h2 < 0.0)
		h2 += 360.0;

	double dl = y.l - x.l;
	double dc = c2 - c1;
	double dh = 0.0;
	double meanHue = h1 + h2;
	if (c1 * c2 != 0.0) {
		dh = h2 - h1;
		if (dh > 180.0)
			dh -= 360.0;
		else if (dh < -180.0)
			dh += 360.0;
		if (fabs(h1 - h2) <= 180.0)
			meanHue = (h1 + h2) / 2.0;
		else if (h1 + h2 < 360.0)
			meanHue = (h1 + h2 + 360.0) / 2.0;
		else
			meanHue = (h1 + h2 - 360.0) / 2.0;
	}
	double dH = 2.0 * sqrt(c1 * c2) * sin(dh * kRadians / 2.0);

	double meanL = (x.l + y.l) / 2.0;
	double meanC = (c1 + c2) / 2.0;
	double t = 1.0 - 0.17 * cos((meanHue - 30.0) * kRadians)
		+ 0.24 * cos(2.0 * meanHue * kRadians)
		+ 0.32 * cos((3.0 * meanHue + 6.0) * kRadians)
		- 0.20 * cos((4.0 * meanHue - 63.0) * kRadians);
	double hueOffset = (meanHue - 275.0) / 25.0;
	double rotation = 30.0 * exp(-hueOffset * hueOffset);
	double meanC7 = pow(meanC, 7.0);
	double rc = 2.0 * sqrt(meanC7 / (meanC7 + k25To7));
	double lOffset = (meanL - 50.0) * (meanL - 50.0);
	double sl = 1.0 + 0.015 * lOffset / sqrt(20.0 + lOffset);
	double sc = 1.0 + 0.045 * meanC;
	double sh = 1.0 + 0.015 * meanC * t;
	double rt = -sin(2.0 * rotation * kRadians) * rc;

	double lightness = dl / sl;
	double chroma = dc / sc;
	double hue = dH / sh;
	double sum = lightness * lightness + chroma * chroma + hue * hue
		+ rt * chroma * hue;
	return sqrt(sum > 0.0 ? sum : 0.0);
}

} // namespace BPrivate

#endif // MOSSVANE_COLOR_DIFFERENCE_H
