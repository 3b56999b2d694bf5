// The Interface Kit's calls under the platform's names, for code built for
// the platform: BBitmap, BView and BAlert, each standing for one of ours.
#include "PlatformObject.h"

#include "KitsPrivate.h"
#include "interface/AlertAccess.h"
#include "interface/DrawingEngine.h"

#include <new>

using namespace BPrivate;

namespace {

struct PlatformBitmapClass : platform_layout<76, 8, 0> {
	static constexpr const char* kName = "BBitmap";
	static const platform_slot kSlots[3];
};

struct PlatformView : platform_layout<176, 8, 0> {
	static constexpr const char* kName = "BView";
	static const platform_slot kSlots[1];
};

struct PlatformAlert : platform_layout<432, 8, 0> {
	static constexpr const char* kName = "BAlert";
	static const platform_slot kSlots[1];
};

struct AlertDeleter {
	void operator()(BAlert* alert) const { AlertAccess::Delete(alert); }
};

typedef PlatformObject<PlatformBitmapClass, BBitmap> BitmapObject;
typedef PlatformObject<PlatformView, BView> ViewObject;
typedef PlatformObject<PlatformAlert, BAlert, AlertDeleter> AlertObject;

} // namespace

PLATFORM_ENTRY void* BitmapConstruct(void* self, const BRect* bounds, color_space space,
	uint32 acceptsViews, uint32 needsContiguous)
	__asm__("__7BBitmapG5BRect11color_spacebT3");
PLATFORM_ENTRY void BitmapDestroy(void* self, int flags) __asm__("_._7BBitmap");
PLATFORM_ENTRY bool BitmapIsValid(const void* self) __asm__("IsValid__C7BBitmap");
PLATFORM_ENTRY void* BitmapBits(const void* self) __asm__("Bits__C7BBitmap");
PLATFORM_ENTRY int32 BitmapBitsLength(const void* self) __asm__("BitsLength__C7BBitmap");
PLATFORM_ENTRY BRect BitmapBounds(const void* self) __asm__("Bounds__C7BBitmap");
PLATFORM_ENTRY bool BitmapLock(void* self) __asm__("Lock__7BBitmap");
PLATFORM_ENTRY void BitmapUnlock(void* self) __asm__("Unlock__7BBitmap");
PLATFORM_ENTRY void BitmapAddChild(void* self, void* view)
	__asm__("AddChild__7BBitmapP5BView");
PLATFORM_ENTRY bool BitmapRemoveChild(void* self, void* view)
	__asm__("RemoveChild__7BBitmapP5BView");

PLATFORM_ENTRY void* ViewConstruct(void* self, const BRect* frame, const char* name,
	uint32 resizingMode, uint32 flags) __asm__("__5BViewG5BRectPCcUlUl");
PLATFORM_ENTRY void ViewDestroy(void* self, int flags) __asm__("_._5BView");
PLATFORM_ENTRY void ViewDrawBitmapAsync(void* self, const void* bitmap,
	const BRect* destination) __asm__("DrawBitmapAsync__5BViewPC7BBitmapG5BRect");
PLATFORM_ENTRY void ViewSync(const void* self) __asm__("Sync__C5BView");

PLATFORM_ENTRY void* AlertConstruct(void* self, const char* title, const char* text,
	const char* button0, const char* button1, const char* button2, button_width width,
	alert_type type) __asm__("__6BAlertPCcN4112button_width10alert_type");
PLATFORM_ENTRY void AlertDestroy(void* self, int flags) __asm__("_._6BAlert");
PLATFORM_ENTRY int32 AlertGo(void* self) __asm__("Go__6BAlert");

namespace {

const platform_slot PlatformBitmapClass::kSlots[3] = {
	{ 0x08, reinterpret_cast<void*>(&BitmapDestroy) },
	{ 0x38, reinterpret_cast<void*>(&BitmapAddChild) },
	{ 0x40, reinterpret_cast<void*>(&BitmapRemoveChild) } };
const platform_slot PlatformView::kSlots[1] = {
	{ 0x08, reinterpret_cast<void*>(&ViewDestroy) } };
const platform_slot PlatformAlert::kSlots[1] = {
	{ 0x08, reinterpret_cast<void*>(&AlertDestroy) } };

} // namespace

BBitmap*
BPrivate::PlatformBitmap(const void* object)
{
	return BitmapObject::Of(object);
}

void*
BPrivate::NewPlatformBitmap(BBitmap* bitmap)
{
	if (bitmap == NULL)
		return NULL;
	// __builtin_new counts a shortage itself.
	void* object = PlatformBuiltinNew(PlatformBitmapClass::kSize);
	if (object == NULL) {
		delete bitmap;
		return NULL;
	}
	return BitmapObject::Attach(object, bitmap, true);
}

// BBitmap: one that could not be made is not valid, has no pixels and the
// bounds of no pixel.

void*
BitmapConstruct(void* self, const BRect* bounds, color_space space, uint32 acceptsViews,
	uint32 needsContiguous)
{
	return BitmapObject::Attach(self, Checked(new (std::nothrow) BBitmap(*bounds,
		space, PlatformBool(acceptsViews), PlatformBool(needsContiguous))), true);
}

void
BitmapDestroy(void* self, int flags)
{
	BitmapObject::Destroy(self, flags);
}

bool
BitmapIsValid(const void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL && bitmap->IsValid();
}

void*
BitmapBits(const void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL ? bitmap->Bits() : NULL;
}

int32
BitmapBitsLength(const void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL ? bitmap->BitsLength() : 0;
}

BRect
BitmapBounds(const void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL ? bitmap->Bounds() : BRect();
}

bool
BitmapLock(void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL && bitmap->Lock();
}

void
BitmapUnlock(void* self)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	if (bitmap != NULL)
		bitmap->Unlock();
}

void
BitmapAddChild(void* self, void* view)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	if (bitmap == NULL)
		return;
	// A view that could not be made draws nothing: whatever is drawn
	// through it is lost, so the bitmap is not taken for finished.
	if (view != NULL && ViewObject::Of(view) == NULL)
		BPrivate::DrawingEngine::SetUnfinished(bitmap);
	else
		bitmap->AddChild(ViewObject::Of(view));
}

bool
BitmapRemoveChild(void* self, void* view)
{
	BBitmap* bitmap = BitmapObject::Of(self);
	return bitmap != NULL && bitmap->RemoveChild(ViewObject::Of(view));
}

// BView

void*
ViewConstruct(void* self, const BRect* frame, const char* name, uint32 resizingMode,
	uint32 flags)
{
	return ViewObject::Attach(self, new (std::nothrow) BView(*frame, name, resizingMode,
		flags), true);
}

void
ViewDestroy(void* self, int flags)
{
	ViewObject::Destroy(self, flags);
}

void
ViewDrawBitmapAsync(void* self, const void* bitmap, const BRect* destination)
{
	BView* view = ViewObject::Of(self);
	if (view != NULL)
		view->DrawBitmapAsync(BitmapObject::Of(bitmap), *destination);
}

void
ViewSync(const void* self)
{
	BView* view = ViewObject::Of(self);
	if (view != NULL)
		view->Sync();
}

// BAlert: Go deletes the alert, ours and the platform's object (which
// came from __builtin_new, as the platform's Go expects).

void*
AlertConstruct(void* self, const char* title, const char* text, const char* button0,
	const char* button1, const char* button2, button_width width, alert_type type)
{
	return AlertObject::Attach(self, new (std::nothrow) BAlert(title, text, button0,
		button1, button2, width, type), true);
}

void
AlertDestroy(void* self, int flags)
{
	AlertObject::Destroy(self, flags);
}

// -1 for an alert that could not be made (nothing was shown).
int32
AlertGo(void* self)
{
	BAlert* alert = AlertObject::Of(self);
	int32 button = alert != NULL ? alert->Go() : -1;
	// Ours is gone with Go; the platform's object goes now.
	PlatformBuiltinDelete(self);
	return button;
}
