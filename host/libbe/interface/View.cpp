// BView: a view that draws into the bitmap it is attached to. Drawing is
// done by the time a drawing call returns, so Sync has nothing to wait for.
#include "Kits.h"
#include "KitsPrivate.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "DrawingEngine.h"

namespace {

// Counted so that tests of the normal build see a view left behind.
std::atomic<int32> sLiveViews(0);

} // namespace

int32
BPrivate::LiveViewCount()
{
	return sLiveViews.load();
}

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	:
	fFrame(frame),
	fName(name != NULL ? strdup(name) : NULL),
	fResizingMode(resizingMode),
	fFlags(flags),
	fBitmap(NULL)
{
	sLiveViews++;
}

BView::~BView()
{
	// Deleting an attached view detaches it first rather than leave the
	// bitmap pointing at freed memory.
	if (fBitmap != NULL)
		fBitmap->RemoveChild(this);
	free(fName);
	sLiveViews--;
}

// Draws nothing unless the view is attached and the source usable. The
// caller learns nothing of a drawing that ran out of memory: the bitmap is
// left marked unfinished, and the shortage counted.
void
BView::DrawBitmapAsync(const BBitmap* bitmap, BRect destination)
{
	if (fBitmap == NULL || bitmap == NULL)
		return;
	if (BPrivate::DrawingEngine::DrawBitmap(bitmap, fBitmap, fFrame, destination)
			== B_NO_MEMORY) {
		BPrivate::NoteMemoryShortage();
	}
}

void
BView::DrawBitmap(const BBitmap* bitmap, BRect destination)
{
	DrawBitmapAsync(bitmap, destination);
	Sync();
}

void
BView::Sync() const
{
}

BRect
BView::Frame() const
{
	return fFrame;
}

const char*
BView::Name() const
{
	return fName;
}

uint32
BView::ResizingMode() const
{
	return fResizingMode;
}

uint32
BView::Flags() const
{
	return fFlags;
}
