// ImageKits.h: the kits' classes as the platform's own code reaches them.
//
// The platform's libraries and Tracker were built by gcc 2.95, whose binary
// interface the image must speak although a later compiler builds it (see
// ABI.md beside this header). So the classes here are not the kits' real
// declarations but their outside: each object is as large as the
// platform's, and every call the image makes goes straight to the
// platform's own symbol:
//
// - constructors and destructors are inline and call the platform's
//   functions, declared extern "C" under the platform's names; a
//   destructor passes 2 (destroy, do not free), and delete frees through
//   the class's operator delete;
// - member functions carry the platform's name as an asm label; the
//   virtual ones among them (SetIcon, AddChild, RemoveChild) are called
//   directly, since the image always knows the class of the object;
// - new and delete go to the platform's __builtin_new and
//   __builtin_delete; new may give NULL, which the new-expression then
//   passes on without constructing;
// - BRect has a copy constructor, as the platform's has, so a BRect
//   argument goes as a pointer to a copy, and a returned one through a
//   pointer the callee pops;
// - a class argument passed by value is destroyed by the function that
//   receives it (process_refs does so itself, see process_refs.cpp).
//
// Only what the image calls is declared. Included by Kits.h when
// MOSSVANE_PLATFORM_ABI is defined; C++98, no library beyond the platform.
#ifndef MOSSVANE_PLATFORM_IMAGE_KITS_H
#define MOSSVANE_PLATFORM_IMAGE_KITS_H

class BAlert;
class BApplication;
class BBitmap;
class BEntry;
class BMessage;
class BNode;
class BNodeInfo;
class BPath;
class BRect;
class BTranslatorRoster;
class BView;
struct entry_ref;

namespace BPlatform {

// The platform's runtime (libroot.so).
extern "C" {
void* BuiltinNew(size_t size) __asm__("__builtin_new");
void BuiltinDelete(void* pointer) __asm__("__builtin_delete");
}

// A destructor's argument: bit 0 frees the object after destroying it,
// bit 1 also destroys virtual bases. Objects on the stack and members get
// kDestroy.
const int kDestroy = 2;

// Every kit object the image makes comes from the platform's allocator and
// goes back to it.
class Allocated {
public:
	static void* operator new(size_t size) throw() { return BuiltinNew(size); }
	static void operator delete(void* pointer) { BuiltinDelete(pointer); }
};

// A class argument passed by value is the called function's to destroy
// under the platform's convention, on whatever path it returns; the caller
// never destroys it. Held for the length of the function that received it:
//   BPlatform::HandedOver<entry_ref> folder(directory);
template<class T>
class HandedOver {
public:
	HandedOver(T& argument) : fArgument(argument) {}
	~HandedOver() { fArgument.~T(); }

private:
	HandedOver(const HandedOver&);
	HandedOver& operator=(const HandedOver&);

	T& fArgument;
};

// Fails to compile where a class is not exactly the platform's size.
template<bool> struct SizeIsThePlatforms;
template<> struct SizeIsThePlatforms<true> { enum { kChecked = 1 }; };

// The constructors and destructors of the classes below. Constructors
// return the object.
extern "C" {
void* EntryRefConstruct(entry_ref* self) __asm__("__9entry_ref");
void* EntryRefCopy(entry_ref* self, const entry_ref* other)
	__asm__("__9entry_refRC9entry_ref");
void EntryRefDestroy(entry_ref* self, int flags) __asm__("_._9entry_ref");
void* EntryConstruct(BEntry* self) __asm__("__6BEntry");
void EntryDestroy(BEntry* self, int flags) __asm__("_._6BEntry");
void* PathConstruct(BPath* self) __asm__("__5BPath");
void PathDestroy(BPath* self, int flags) __asm__("_._5BPath");
void* NodeConstruct(BNode* self, const BEntry* entry) __asm__("__5BNodePC6BEntry");
void NodeDestroy(BNode* self, int flags) __asm__("_._5BNode");
void* NodeInfoConstruct(BNodeInfo* self, BNode* node) __asm__("__9BNodeInfoP5BNode");
void NodeInfoDestroy(BNodeInfo* self, int flags) __asm__("_._9BNodeInfo");
}

} // namespace BPlatform

// ---------------------------------------------------------------------------
// Storage Kit

// A reference to an entry: the device and inode of its directory and its
// leaf name, laid out as the platform's (16 bytes, the name at 12).
struct entry_ref {
	entry_ref() { BPlatform::EntryRefConstruct(this); }
	entry_ref(const entry_ref& other) { BPlatform::EntryRefCopy(this, &other); }
	~entry_ref() { BPlatform::EntryRefDestroy(this, BPlatform::kDestroy); }

	int32 device;
	int64 directory;
	char* name;

private:
	entry_ref& operator=(const entry_ref&);
};

class BEntry : public BPlatform::Allocated {
public:
	BEntry() { BPlatform::EntryConstruct(this); }
	~BEntry() { BPlatform::EntryDestroy(this, BPlatform::kDestroy); }

	status_t SetTo(const entry_ref* ref, bool traverse = false)
		__asm__("SetTo__6BEntryPC9entry_refb");
	status_t InitCheck() const __asm__("InitCheck__C6BEntry");

private:
	BEntry(const BEntry&);
	BEntry& operator=(const BEntry&);

	uint32 fPlatform[12];
};

class BPath : public BPlatform::Allocated {
public:
	BPath() { BPlatform::PathConstruct(this); }
	~BPath() { BPlatform::PathDestroy(this, BPlatform::kDestroy); }

	status_t SetTo(const BEntry* entry) __asm__("SetTo__5BPathPC6BEntry");
	status_t InitCheck() const __asm__("InitCheck__C5BPath");
	const char* Path() const __asm__("Path__C5BPath");

private:
	BPath(const BPath&);
	BPath& operator=(const BPath&);

	uint32 fPlatform[7];
};

class BNode : public BPlatform::Allocated {
public:
	BNode(const BEntry* entry) { BPlatform::NodeConstruct(this, entry); }
	~BNode() { BPlatform::NodeDestroy(this, BPlatform::kDestroy); }

private:
	BNode(const BNode&);
	BNode& operator=(const BNode&);

	uint32 fPlatform[12];
};

class BNodeInfo : public BPlatform::Allocated {
public:
	BNodeInfo(BNode* node) { BPlatform::NodeInfoConstruct(this, node); }
	~BNodeInfo() { BPlatform::NodeInfoDestroy(this, BPlatform::kDestroy); }

	status_t InitCheck() const __asm__("InitCheck__C9BNodeInfo");
	// Virtual on the platform.
	status_t SetIcon(const BBitmap* icon, icon_size which = B_LARGE_ICON)
		__asm__("SetIcon__9BNodeInfoPC7BBitmap9icon_size");

private:
	BNodeInfo(const BNodeInfo&);
	BNodeInfo& operator=(const BNodeInfo&);

	uint32 fPlatform[5];
};

// ---------------------------------------------------------------------------
// Application Kit

// Only handed to the image, never made by it.
class BMessage {
public:
	// The platform's one public member, its first word.
	uint32 what;

	status_t FindRef(const char* name, int32 index, entry_ref* ref) const
		__asm__("FindRef__C8BMessagePCclP9entry_ref");

private:
	BMessage();
	BMessage(const BMessage&);
	~BMessage();
	BMessage& operator=(const BMessage&);

	uint32 fPlatform[17];
};

namespace BPlatform {
extern "C" {
void* ApplicationConstruct(BApplication* self, const char* signature)
	__asm__("__12BApplicationPCc");
void ApplicationDestroy(BApplication* self, int flags) __asm__("_._12BApplication");
}
} // namespace BPlatform

class BApplication : public BPlatform::Allocated {
public:
	BApplication(const char* signature)
	{
		BPlatform::ApplicationConstruct(this, signature);
	}
	~BApplication() { BPlatform::ApplicationDestroy(this, BPlatform::kDestroy); }

private:
	BApplication(const BApplication&);
	BApplication& operator=(const BApplication&);

	uint32 fPlatform[66];
};

// ---------------------------------------------------------------------------
// Interface Kit

class BRect {
public:
	BRect() : left(0), top(0), right(-1), bottom(-1) {}
	BRect(float l, float t, float r, float b)
		: left(l), top(t), right(r), bottom(b) {}
	BRect(const BRect& other)
		: left(other.left), top(other.top), right(other.right), bottom(other.bottom) {}
	BRect& operator=(const BRect& other)
	{
		left = other.left;
		top = other.top;
		right = other.right;
		bottom = other.bottom;
		return *this;
	}

	float Width() const { return right - left; }
	float Height() const { return bottom - top; }

	float left;
	float top;
	float right;
	float bottom;
};

namespace BPlatform {
extern "C" {
void* BitmapConstruct(BBitmap* self, const BRect* bounds, color_space space,
	bool acceptsViews, bool needsContiguous) __asm__("__7BBitmapG5BRect11color_spacebT3");
void BitmapDestroy(BBitmap* self, int flags) __asm__("_._7BBitmap");
void* ViewConstruct(BView* self, const BRect* frame, const char* name,
	uint32 resizingMode, uint32 flags) __asm__("__5BViewG5BRectPCcUlUl");
void ViewDestroy(BView* self, int flags) __asm__("_._5BView");
void* AlertConstruct(BAlert* self, const char* title, const char* text,
	const char* button0, const char* button1, const char* button2,
	button_width width, alert_type type)
	__asm__("__6BAlertPCcN4112button_width10alert_type");
}
} // namespace BPlatform

class BBitmap : public BPlatform::Allocated {
public:
	// The platform's copy of bounds is the one this constructor was given.
	BBitmap(BRect bounds, color_space space, bool acceptsViews = false,
		bool needsContiguous = false)
	{
		BPlatform::BitmapConstruct(this, &bounds, space, acceptsViews, needsContiguous);
	}
	// Virtual on the platform.
	~BBitmap() { BPlatform::BitmapDestroy(this, BPlatform::kDestroy); }

	bool IsValid() const __asm__("IsValid__C7BBitmap");
	void* Bits() const __asm__("Bits__C7BBitmap");
	int32 BitsLength() const __asm__("BitsLength__C7BBitmap");
	BRect Bounds() const __asm__("Bounds__C7BBitmap");

	bool Lock() __asm__("Lock__7BBitmap");
	void Unlock() __asm__("Unlock__7BBitmap");

	// Virtual on the platform.
	void AddChild(BView* view) __asm__("AddChild__7BBitmapP5BView");
	bool RemoveChild(BView* view) __asm__("RemoveChild__7BBitmapP5BView");

private:
	BBitmap(const BBitmap&);
	BBitmap& operator=(const BBitmap&);

	uint32 fPlatform[19];
};

class BView : public BPlatform::Allocated {
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
	{
		BPlatform::ViewConstruct(this, &frame, name, resizingMode, flags);
	}
	// Virtual on the platform.
	~BView() { BPlatform::ViewDestroy(this, BPlatform::kDestroy); }

	void DrawBitmapAsync(const BBitmap* bitmap, BRect destination)
		__asm__("DrawBitmapAsync__5BViewPC7BBitmapG5BRect");
	void Sync() const __asm__("Sync__C5BView");

private:
	BView(const BView&);
	BView& operator=(const BView&);

	uint32 fPlatform[44];
};

class BAlert : public BPlatform::Allocated {
public:
	BAlert(const char* title, const char* text, const char* button0,
		const char* button1 = NULL, const char* button2 = NULL,
		button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT)
	{
		BPlatform::AlertConstruct(this, title, text, button0, button1, button2,
			width, type);
	}

	// Shows the alert and returns the index of the button that dismissed it;
	// the alert deletes itself.
	int32 Go() __asm__("Go__6BAlert");

private:
	BAlert(const BAlert&);
	BAlert& operator=(const BAlert&);
	~BAlert();

	uint32 fPlatform[108];
};

// ---------------------------------------------------------------------------
// Translation Kit

class BTranslationUtils {
public:
	// A new B_RGBA32 bitmap of the picture's full size, the caller's to
	// delete, or NULL.
	static BBitmap* GetBitmapFile(const char* path, BTranslatorRoster* roster = NULL)
		__asm__("GetBitmapFile__17BTranslationUtilsPCcP17BTranslatorRoster");

private:
	BTranslationUtils();
};

namespace BPlatform {
// The platform's sizes (ABI.md).
enum {
	kSizesChecked = SizeIsThePlatforms<sizeof(entry_ref) == 16>::kChecked
		+ SizeIsThePlatforms<sizeof(BRect) == 16>::kChecked
		+ SizeIsThePlatforms<sizeof(BEntry) == 48>::kChecked
		+ SizeIsThePlatforms<sizeof(BPath) == 28>::kChecked
		+ SizeIsThePlatforms<sizeof(BNode) == 48>::kChecked
		+ SizeIsThePlatforms<sizeof(BNodeInfo) == 20>::kChecked
		+ SizeIsThePlatforms<sizeof(BMessage) == 72>::kChecked
		+ SizeIsThePlatforms<sizeof(BApplication) == 264>::kChecked
		+ SizeIsThePlatforms<sizeof(BBitmap) == 76>::kChecked
		+ SizeIsThePlatforms<sizeof(BView) == 176>::kChecked
		+ SizeIsThePlatforms<sizeof(BAlert) == 432>::kChecked
};
} // namespace BPlatform

#endif // MOSSVANE_PLATFORM_IMAGE_KITS_H
