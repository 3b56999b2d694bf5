// Drawing an icon the way the add-on does, for the tests and the benches:
// a fresh size x size bitmap, transparent, with an off-screen view attached
// while the whole picture is drawn into the destination rectangle.
#ifndef MOSSVANE_SUPPORT_ICON_DRAWING_H
#define MOSSVANE_SUPPORT_ICON_DRAWING_H

#include <string.h>

#include <vector>

#include "Kits.h"

// The icon's pixels, rows packed: one palette index a pixel in B_CMAP8, or
// B, G, R, A in B_RGBA32 (the drawing itself, before the palette).
// Empty when the bitmap could not be made.
inline std::vector<uint8>
DrawIconLikeTheAddOn(const BBitmap* picture, int32 size, BRect destination,
	color_space space = B_CMAP8)
{
	BRect frame(0, 0, size - 1, size - 1);
	BBitmap* icon = new BBitmap(frame, space, true, true);
	if (icon->InitCheck() != B_OK) {
		delete icon;
		return {};
	}
	BView* view = new BView(frame, "off-view", B_FOLLOW_NONE, B_WILL_DRAW);
	int32 pixelSize = space == B_CMAP8 ? 1 : 4;
	memset(icon->Bits(), space == B_CMAP8 ? B_TRANSPARENT_MAGIC_CMAP8 : 0,
		icon->BitsLength());
	icon->Lock();
	icon->AddChild(view);
	view->DrawBitmapAsync(picture, destination);
	view->Sync();
	icon->Unlock();
	std::vector<uint8> pixels((size_t)size * size * pixelSize);
	const uint8* bits = static_cast<const uint8*>(icon->Bits());
	for (int32 y = 0; y < size; y++) {
		memcpy(&pixels[(size_t)y * size * pixelSize], bits + y * icon->BytesPerRow(),
			(size_t)size * pixelSize);
	}
	icon->Lock();
	icon->RemoveChild(view);
	icon->Unlock();
	delete view;
	delete icon;
	return pixels;
}

#endif // MOSSVANE_SUPPORT_ICON_DRAWING_H
