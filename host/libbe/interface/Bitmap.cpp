// BBitmap: row-padded pixel memory for the colour spaces the kits use, with
// a lock of its own and at most one view drawing into it.
#include "Kits.h"
#include "KitsPrivate.h"

#include "ColorSpaces.h"
#include "DeferredPixels.h"
#include "DrawingEngine.h"
#include "HugePages.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>

namespace {

// Largest pixel memory one bitmap may own. The address space of an i386
// process is 4 GiB; a bitmap above this is refused rather than attempted.
constexpr int64 kMaxBitsLength = 512 * 1024 * 1024;

// Counted so that tests of the normal build see a bitmap left behind.
std::atomic<int32> sLiveBitmaps(0);

} // namespace

int32
BPrivate::LiveBitmapCount()
{
	return sLiveBitmaps.load();
}

int32
BRect::IntegerWidth() const
{
	return (int32)ceilf(right - left);
}

int32
BRect::IntegerHeight() const
{
	return (int32)ceilf(bottom - top);
}

// B_OK, or B_BAD_VALUE for bounds or a colour space the kit cannot hold,
// B_NO_MEMORY when the pixels cannot be had.
BBitmap::BBitmap(BRect bounds, color_space space, bool acceptsViews, bool)
	:
	fBits(NULL),
	fBitsLength(0),
	fBytesPerRow(0),
	fBounds(bounds),
	fSpace(space),
	fStatus(B_NO_INIT),
	fAcceptsViews(acceptsViews),
	fLock(NULL),
	fChild(NULL),
	fKept(NULL),
	fDeferred(NULL)
{
	sLiveBitmaps++;
	int32 pixelSize = BPrivate::BytesPerPixel(space);
	// Checked in floating point first: the float bounds may hold anything.
	if (pixelSize == 0 || !bounds.IsValid() || !(bounds.Width() < 1e6f)
		|| !(bounds.Height() < 1e6f) || bounds.left < -1e6f || bounds.top < -1e6f) {
		fStatus = B_BAD_VALUE;
		return;
	}
	int64 width = (int64)bounds.IntegerWidth() + 1;
	int64 height = (int64)bounds.IntegerHeight() + 1;
	int64 bytesPerRow = (width * pixelSize + 3) & ~(int64)3;
	int64 length = bytesPerRow * height;
	if (length > kMaxBitsLength) {
		fStatus = B_NO_MEMORY;
		return;
	}
	fLock = new (std::nothrow) BPrivate::bitmap_state;
	fBits = static_cast<uint8*>(calloc(1, (size_t)length));
	if (fLock == NULL || fBits == NULL) {
		free(fBits);
		fBits = NULL;
		fStatus = B_NO_MEMORY;
		return;
	}
	// A large picture faults in 2 MiB at a time where the system offers
	// huge pages (a 16-megapixel one would otherwise cost 16,384 faults as
	// it is written).
	AdviseHugePages(fBits, (size_t)length);
	fBytesPerRow = (int32)bytesPerRow;
	fBitsLength = (int32)length;
	fStatus = B_OK;
}

BBitmap::~BBitmap()
{
	// A view still attached goes with the bitmap, as on the platform.
	if (fChild != NULL) {
		BView* child = fChild;
		RemoveChild(child);
		delete child;
	}
	BPrivate::DrawingEngine::ForgetPixels(this);
	delete static_cast<BPrivate::DeferredPixels*>(fDeferred);
	free(fBits);
	delete static_cast<BPrivate::bitmap_state*>(fLock);
	sLiveBitmaps--;
}

status_t
BBitmap::InitCheck() const
{
	return fStatus;
}

bool
BBitmap::IsValid() const
{
	return fStatus == B_OK;
}

// Whoever gets the pixels may change them: what drawing kept of them goes.
// A picture decoded reduced is decoded whole first.
void*
BBitmap::Bits() const
{
	BPrivate::DrawingEngine::PixelsHandedOut(this);
	return BPrivate::DeferredPixels::WholePixels(this);
}

namespace BPrivate {

DeferredPixels::DeferredPixels(BBitmap* reduced, const reduced_axis& x,
	const reduced_axis& y)
	:
	fReduced(reduced),
	fX(x),
	fY(y)
{
}

DeferredPixels::~DeferredPixels()
{
	delete fReduced;
}

BBitmap*
DeferredPixels::NewBitmap(DeferredPixels* deferred)
{
	int64 width = deferred->fX.count;
	int64 height = deferred->fY.count;
	int64 length = width * 4 * height;
	BBitmap* bitmap = NULL;
	if (width > 0 && height > 0 && length <= kMaxBitsLength) {
		// Made as a one-pixel bitmap, then given the whole picture's
		// geometry without its memory.
		bitmap = new (std::nothrow) BBitmap(BRect(0, 0, 0, 0), B_RGBA32);
	}
	if (bitmap == NULL || bitmap->InitCheck() != B_OK) {
		delete bitmap;
		delete deferred;
		return NULL;
	}
	free(bitmap->fBits);
	bitmap->fBits = NULL;
	bitmap->fBounds = BRect(0, 0, (float)(width - 1), (float)(height - 1));
	bitmap->fBytesPerRow = (int32)(width * 4);
	bitmap->fBitsLength = (int32)length;
	bitmap->fDeferred = deferred;
	return bitmap;
}

const DeferredPixels*
DeferredPixels::Pending(const BBitmap* bitmap)
{
	if (bitmap->fLock == NULL)
		return NULL;
	std::lock_guard<std::recursive_mutex> lock(
		BPrivate::BitmapLock(bitmap->fLock));
	return bitmap->fBits == NULL
		? static_cast<DeferredPixels*>(bitmap->fDeferred) : NULL;
}

uint8*
DeferredPixels::WholePixels(const BBitmap* bitmap)
{
	if (bitmap->fLock == NULL)
		return bitmap->fBits;
	std::lock_guard<std::recursive_mutex> lock(
		BPrivate::BitmapLock(bitmap->fLock));
	DeferredPixels* deferred
		= static_cast<DeferredPixels*>(bitmap->fDeferred);
	if (bitmap->fBits != NULL || deferred == NULL)
		return bitmap->fBits;
	BBitmap* whole = NULL;
	if (deferred->MakeWhole(&whole) != B_OK || whole == NULL
		|| whole->fBits == NULL || whole->fSpace != B_RGBA32
		|| whole->fBytesPerRow != bitmap->fBytesPerRow
		|| whole->fBitsLength != bitmap->fBitsLength) {
		delete whole;
		return NULL;
	}
	// The whole picture's memory becomes the bitmap's; what was kept to
	// make it goes.
	BBitmap* self = const_cast<BBitmap*>(bitmap);
	self->fBits = whole->fBits;
	whole->fBits = NULL;
	delete whole;
	self->fDeferred = NULL;
	delete deferred;
	return self->fBits;
}

} // namespace BPrivate

int32
BBitmap::BitsLength() const
{
	return fBitsLength;
}

int32
BBitmap::BytesPerRow() const
{
	return fBytesPerRow;
}

BRect
BBitmap::Bounds() const
{
	return fBounds;
}

color_space
BBitmap::ColorSpace() const
{
	return fSpace;
}

bool
BBitmap::Lock()
{
	if (fLock == NULL)
		return false;
	BPrivate::BitmapLock(fLock).lock();
	return true;
}

void
BBitmap::Unlock()
{
	if (fLock != NULL)
		BPrivate::BitmapLock(fLock).unlock();
}

// Only a valid bitmap made to accept views takes one, and only a view that
// is not attached elsewhere.
void
BBitmap::AddChild(BView* view)
{
	if (view == NULL || !fAcceptsViews || fStatus != B_OK || fChild != NULL
		|| view->fBitmap != NULL) {
		return;
	}
	fChild = view;
	view->fBitmap = this;
}

bool
BBitmap::RemoveChild(BView* view)
{
	if (view == NULL || view != fChild)
		return false;
	view->Sync();
	fChild = NULL;
	view->fBitmap = NULL;
	return true;
}

int32
BBitmap::CountChildren() const
{
	return fChild != NULL ? 1 : 0;
}
