// BView: a view that draws into the bitmap it is attached to. Drawing is
// done by the time a drawing call returns, so Sync has nothing to wait for.
#include "Kits.h"

#include <stdlib.h>
#include <string.h>

#include "DrawingEngine.h"

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	:
	fFrame(frame),
	fName(name != NULL ? strdup(name) : NULL),
	fResizingMode(resizingMode),
	fFlags(flags),
	fBitmap(NULL)
{
}

BView::~BView()
{
	// Deleting an attached view detaches it first rather than leave the
	// bitmap pointing at freed memory.
	if (fBitmap != NULL)
		fBitmap->RemoveChild(this);
	free(fName);
}

// Draws nothing unless the view is attached and the source usable.
void
BView::DrawBitmapAsync(const BBitmap* bitmap, BRect destination)
{
	if (fBitmap == NULL || bitmap == NULL)
		return;
	BPrivate::DrawingEngine::DrawBitmap(bitmap, fBitmap, fFrame, destination);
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

BBitmap*
BView::Bitmap() const
{
	return fBitmap;
}
