// DeferredPixels: a picture that was first decoded reduced. Its bitmap has
// the whole picture's bounds, row length and size from the start; drawing
// much smaller than the picture reads the reduced pixels, and the whole
// picture is decoded only when its pixels are first asked for (Bits()).
#ifndef MOSSVANE_DEFERRED_PIXELS_H
#define MOSSVANE_DEFERRED_PIXELS_H

#include "Kits.h"

namespace BPrivate {

// How the reduced picture covers one axis of the whole one. The first
// reduced pixel covers whole pixels [0, first), each one after it step
// more, and the last what is left up to count: a reader whose reduced
// pixels are blocks from the picture's start has first == step; one turned
// upright across this axis has the remainder first; one whose reduced
// samples are centred on a grid of its own may have both ends differ.
// Step 0 spreads the reduced pixels evenly over the whole axis, as a
// picture's own thumbnail does.
struct reduced_axis {
	int32 count;        // whole pixels
	int32 reducedCount;
	int32 step;
	int32 first;        // whole pixels of the first reduced one

	// A position on the whole axis (0 to count) on the reduced one.
	double ReducedPosition(double position) const
	{
		if (step == 0)
			return position * reducedCount / count;
		if (reducedCount <= 1)
			return position / count;
		if (position <= first)
			return position / first;
		double lastStart = first + (double)step * (reducedCount - 2);
		if (position <= lastStart)
			return 1 + (position - first) / step;
		return reducedCount - 1 + (position - lastStart) / (count - lastStart);
	}
};

class DeferredPixels {
public:
	// Takes reduced (a B_RGBA32 picture).
	DeferredPixels(BBitmap* reduced, const reduced_axis& x,
		const reduced_axis& y);
	virtual ~DeferredPixels();

	// Decodes the whole picture: B_OK and a new B_RGBA32 bitmap of the
	// whole size, the caller's; or B_NO_MEMORY, B_BAD_DATA, B_NOT_ALLOWED.
	virtual status_t MakeWhole(BBitmap** _whole) = 0;

	const BBitmap* Reduced() const { return fReduced; }
	const reduced_axis& X() const { return fX; }
	const reduced_axis& Y() const { return fY; }

	// A B_RGBA32 bitmap of x.count x y.count pixels whose pixels deferred
	// makes when they are asked for; it takes deferred. NULL (and deferred
	// deleted) without memory or for a size no bitmap may have.
	static BBitmap* NewBitmap(DeferredPixels* deferred);

	// What is deferred of a bitmap whose whole pixels are not made yet, or
	// NULL.
	static const DeferredPixels* Pending(const BBitmap* bitmap);

	// The bitmap's pixels, its whole picture decoded first if that has not
	// been done; NULL when it cannot be (as for a bitmap whose memory could
	// not be had). Safe from several threads.
	static uint8* WholePixels(const BBitmap* bitmap);

private:
	DeferredPixels(const DeferredPixels&);
	DeferredPixels& operator=(const DeferredPixels&);

	BBitmap* fReduced;
	reduced_axis fX;
	reduced_axis fY;
};

} // namespace BPrivate

#endif // MOSSVANE_DEFERRED_PIXELS_H
