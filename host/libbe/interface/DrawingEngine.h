// DrawingEngine: what a view's bitmap drawing does to the pixels of the
// bitmap it is attached to.
#ifndef MOSSVANE_DRAWING_ENGINE_H
#define MOSSVANE_DRAWING_ENGINE_H

#include "Kits.h"

#include <atomic>
#include <mutex>

namespace BPrivate {

// What a bitmap keeps beside its pixels (its fLock): its lock, and whether
// the last drawing into it ran out of memory before it was done, so that
// pixels half drawn are not taken for a picture.
struct bitmap_state {
	std::recursive_mutex lock;
	std::atomic<bool> unfinished{false};
};

inline std::recursive_mutex&
BitmapLock(void* state)
{
	return static_cast<bitmap_state*>(state)->lock;
}

class DrawingEngine {
public:
	// Maps the whole of source onto destination, given in the coordinates
	// of a view whose frame (in target's coordinates) is frame, and writes
	// what falls inside both the frame and the target. The destination's
	// edges are rounded to whole pixels and are inclusive.
	// Downscaling weights the source by a windowed sinc (Lanczos, three
	// lobes) widened by the reduction, so that every source pixel counts (a
	// source more than 24 times the destination's extent is first averaged
	// over blocks of pixels, at least 12 of them to a destination pixel);
	// upscaling interpolates linearly; both work in linear light on
	// premultiplied alpha, and what the kernel overshoots is held to the
	// representable range. In a B_CMAP8 target a pixel less than half
	// covered becomes B_TRANSPARENT_MAGIC_CMAP8 and any other the nearest
	// opaque palette entry; B_RGBA32, B_RGB32 and B_GRAY8 targets get the
	// colour itself.
	// B_OK (also when nothing is visible), B_BAD_VALUE (a missing, invalid
	// or unsupported bitmap, source and target the same, a rectangle that
	// is not a number), B_NO_MEMORY.
	// A downscaling drawing keeps what it made of the source with it, so
	// that drawing the same source again at that size or at half of it
	// does not read the source again.
	// A drawing that runs out of memory leaves the target unfinished until
	// one over all of it succeeds.
	static status_t DrawBitmap(const BBitmap* source, BBitmap* target,
		BRect frame, BRect destination);

	// Whether the last drawing into bitmap ran out of memory.
	static bool Unfinished(const BBitmap* bitmap);
	// Marks bitmap as though a drawing into it had run out of memory.
	static void SetUnfinished(BBitmap* bitmap);

	// Called by the bitmap: what was kept goes when its pixels are handed
	// out (they may change then), and when it is deleted.
	static void PixelsHandedOut(const BBitmap* bitmap);
	static void ForgetPixels(const BBitmap* bitmap);

private:
	DrawingEngine();

	static status_t _Draw(const BBitmap* source, BBitmap* target,
		BRect frame, BRect destination);

	static const uint8* _SourcePixels(const BBitmap* bitmap)
		{ return bitmap->fBits; }
	static void** _Kept(const BBitmap* bitmap) { return &bitmap->fKept; }
	static void* _Lock(const BBitmap* bitmap) { return bitmap->fLock; }
};

} // namespace BPrivate

#endif // MOSSVANE_DRAWING_ENGINE_H
