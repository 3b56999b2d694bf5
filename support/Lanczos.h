// The Lanczos kernel of three lobes, the definition the tests and the
// benches measure drawings against: sinc(x) windowed by sinc(x / 3).
#ifndef MOSSVANE_SUPPORT_LANCZOS_H
#define MOSSVANE_SUPPORT_LANCZOS_H

#include <math.h>

inline double
Lanczos3(double x)
{
	const double pi = 3.14159265358979323846;
	x = fabs(x);
	if (x < 1e-12)
		return 1.0;
	if (x >= 3.0)
		return 0.0;
	return 3.0 * sin(pi * x) * sin(pi * x / 3.0) / (pi * pi * x * x);
}

#endif // MOSSVANE_SUPPORT_LANCZOS_H
