#include "IconConversion.h"

void
ScaleBitmapToIcon(BNodeInfo* info, BBitmap* picture, icon_size size,
	uint16 width, uint16 height)
{
	int32 last = (int32)size - 1;
	BRect frame(0, 0, (float)last, (float)last);

	BView* view = new BView(frame, "off-view", B_FOLLOW_NONE, B_WILL_DRAW);
	BBitmap* icon = new BBitmap(frame, B_CMAP8, true, true);
	// Without both, or without pixel memory, there is nothing to draw into
	// and nothing worth storing.
	if (view == NULL || icon == NULL || !icon->IsValid() || icon->Bits() == NULL) {
		delete view;
		delete icon;
		return;
	}

	// The fill comes before the lock: no view is attached yet.
	FillTransparent(icon);

	icon->Lock();
	icon->AddChild(view);
	view->DrawBitmapAsync(picture, BRect(0, 0, (float)width, (float)height));
	view->Sync();
	icon->Unlock();

	// The store reads the finished pixels; it is not under the lock.
	info->SetIcon(icon, size);

	icon->Lock();
	icon->RemoveChild(view);
	icon->Unlock();

	delete view;
	delete icon;
}
