// Kits.h: the platform's kits as the add-on sees them.
//
// Every type and operation of the Storage, Application, Interface and
// Translation kits that Mossvane calls, with the platform's own signatures,
// plus the few more that the host programs (tracker, rc, listres) need to
// build a selection and read icons back, which the platform has as well.
// Calls that only the stand-in has are declared apart, for its own
// programs and tests. The add-on includes nothing else of the
// platform. The kits behind it live in libbe.so and libtranslation.so; the
// runtime in libroot.so.
//
// The image is built with MOSSVANE_PLATFORM_ABI defined: its classes then
// come from ImageKits.h, which lays them out and calls them as the
// platform's own compiler does, so that the image loads in the platform's
// Tracker. Everything else (the stand-in, its tools and tests) sees the
// classes below, the stand-in's own C++ interface. The types, codes and
// enumerations are the same for both, and keep to C++98.
#ifndef MOSSVANE_PLATFORM_KITS_H
#define MOSSVANE_PLATFORM_KITS_H

#include <stddef.h>
#ifndef MOSSVANE_PLATFORM_ABI
#include <stdint.h>
#include <sys/types.h>
#endif

// ---------------------------------------------------------------------------
// Basic types and result codes

typedef signed char int8;
typedef unsigned char uint8;
typedef short int16;
typedef unsigned short uint16;
typedef int int32;
typedef unsigned int uint32;
typedef long long int64;
typedef unsigned long long uint64;
typedef int32 status_t;
typedef uint32 type_code;

// The general error base is INT32_MIN; the storage errors start 0x6000 above.
#define B_GENERAL_ERROR_BASE ((status_t)(-2147483647 - 1))
#define B_STORAGE_ERROR_BASE (B_GENERAL_ERROR_BASE + 0x6000)

enum {
	B_OK = 0,
	B_ERROR = -1,

	B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
	B_IO_ERROR = B_GENERAL_ERROR_BASE + 1,
	B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 2,
	B_BAD_INDEX = B_GENERAL_ERROR_BASE + 3,
	B_BAD_TYPE = B_GENERAL_ERROR_BASE + 4,
	B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5,
	B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 6,
	B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7,
	B_NAME_IN_USE = B_GENERAL_ERROR_BASE + 8,
	B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9,
	B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10,
	B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11,
	B_NO_INIT = B_GENERAL_ERROR_BASE + 13,
	B_BUSY = B_GENERAL_ERROR_BASE + 14,
	B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 15,
	B_BAD_DATA = B_GENERAL_ERROR_BASE + 16,

	B_FILE_ERROR = B_STORAGE_ERROR_BASE + 0,
	B_FILE_EXISTS = B_STORAGE_ERROR_BASE + 2,
	B_ENTRY_NOT_FOUND = B_STORAGE_ERROR_BASE + 3,
	B_NAME_TOO_LONG = B_STORAGE_ERROR_BASE + 4,
	B_NOT_A_DIRECTORY = B_STORAGE_ERROR_BASE + 5,
	B_DEVICE_FULL = B_STORAGE_ERROR_BASE + 7,
	B_READ_ONLY_DEVICE = B_STORAGE_ERROR_BASE + 8,
	B_IS_A_DIRECTORY = B_STORAGE_ERROR_BASE + 9,
	B_LINK_LIMIT = B_STORAGE_ERROR_BASE + 12,
	B_UNSUPPORTED = B_STORAGE_ERROR_BASE + 14
};

// Four-character codes: the first character is the most significant byte.
enum {
	B_ANY_TYPE = 0x414E5954,           // 'ANYT'
	B_LARGE_ICON_TYPE = 0x49434F4E,    // 'ICON'
	B_MINI_ICON_TYPE = 0x4D49434E,     // 'MICN'
	B_MIME_STRING_TYPE = 0x4D494D53,   // 'MIMS'
	B_MESSAGE_TYPE = 0x4D534747,       // 'MSGG'
	B_VERSION_INFO_TYPE = 0x41505056,  // 'APPV'
	B_REF_TYPE = 0x52524546,           // 'RREF'
	B_STRING_TYPE = 0x43535452,        // 'CSTR'
	B_INT32_TYPE = 0x4C4F4E47,         // 'LONG'
	B_RAW_TYPE = 0x52415754            // 'RAWT'
};

// The code of the message that hands a program a list of entries in
// "refs", as Tracker's selection does.
enum {
	B_REFS_RECEIVED = 0x5F525243       // '_RRC'
};

// Longest leaf name the platform's file systems accept, without the NUL.
#define B_FILE_NAME_LENGTH 256
#define B_PATH_NAME_LENGTH 1024

// The sizes of a file's icons.
enum icon_size {
	B_LARGE_ICON = 32,
	B_MINI_ICON = 16
};

enum color_space {
	B_NO_COLOR_SPACE = 0x0000,
	B_GRAY8 = 0x0002,
	B_CMAP8 = 0x0004,
	B_RGB32 = 0x0008,
	B_RGBA32 = 0x2008
};

// The palette index of a transparent B_CMAP8 pixel (0xFF).
extern const uint8 B_TRANSPARENT_MAGIC_CMAP8;

enum {
	B_FOLLOW_NONE = 0
};

enum {
	B_WILL_DRAW = 0x20000000
};

enum button_width {
	B_WIDTH_AS_USUAL = 0,
	B_WIDTH_FROM_WIDEST = 1,
	B_WIDTH_FROM_LABEL = 2
};

enum alert_type {
	B_EMPTY_ALERT = 0,
	B_INFO_ALERT = 1,
	B_IDEA_ALERT = 2,
	B_WARNING_ALERT = 3,
	B_STOP_ALERT = 4
};

#ifdef MOSSVANE_PLATFORM_ABI
#include "ImageKits.h"
#else

class BBitmap;
class BView;
class BPath;

namespace BPrivate {
class DrawingEngine;
class DeferredPixels;
}

// ---------------------------------------------------------------------------
// Storage Kit

// A reference to an entry: the directory it lives in (device and inode) and
// its leaf name. The platform's fields are dev_t (32 bits) and ino_t (64
// bits); they are spelt out here so as not to clash with the host's types.
struct entry_ref {
	entry_ref();
	entry_ref(int32 device, int64 directory, const char* name);
	entry_ref(const entry_ref& other);
	~entry_ref();

	status_t set_name(const char* name);

	bool operator==(const entry_ref& other) const;
	bool operator!=(const entry_ref& other) const;
	entry_ref& operator=(const entry_ref& other);

	int32 device;
	int64 directory;
	char* name;
};

// Makes the ref of the entry at path (which need not exist, as long as its
// directory does). B_OK, B_BAD_VALUE, B_ENTRY_NOT_FOUND, B_NAME_TOO_LONG,
// B_NOT_A_DIRECTORY, B_NO_MEMORY.
status_t get_ref_for_path(const char* path, entry_ref* ref);

class BEntry {
public:
	BEntry();
	BEntry(const char* path, bool traverse = false);
	BEntry(const entry_ref* ref, bool traverse = false);
	BEntry(const BEntry& other);
	virtual ~BEntry();

	status_t SetTo(const entry_ref* ref, bool traverse = false);
	status_t SetTo(const char* path, bool traverse = false);
	void Unset();
	status_t InitCheck() const;

	bool Exists() const;
	status_t GetRef(entry_ref* ref) const;
	status_t GetPath(BPath* path) const;
	status_t GetName(char* buffer) const;

	BEntry& operator=(const BEntry& other);

private:
	friend class BPath;
	friend class BNode;

	status_t _SetTo(const char* directory, const char* leaf, bool traverse,
		const entry_ref* ref);

	char* fPath;        // absolute, normalised path of the entry itself
	int32 fDirectoryDevice;   // identity of its directory when it was set
	int64 fDirectoryInode;
	status_t fStatus;
};

class BPath {
public:
	BPath();
	BPath(const char* path);
	BPath(const BEntry* entry);
	BPath(const BPath& other);
	virtual ~BPath();

	status_t SetTo(const BEntry* entry);
	status_t SetTo(const char* path);
	void Unset();
	status_t InitCheck() const;

	const char* Path() const;
	const char* Leaf() const;

	BPath& operator=(const BPath& other);

private:
	char* fPath;
	status_t fStatus;
};

class BNode {
public:
	BNode();
	BNode(const BEntry* entry);
	BNode(const char* path);
	virtual ~BNode();

	status_t SetTo(const BEntry* entry);
	status_t SetTo(const char* path);
	void Unset();
	status_t InitCheck() const;

private:
	friend class BNodeInfo;

	BNode(const BNode&);
	BNode& operator=(const BNode&);

	int fFd;
	status_t fStatus;
};

class BNodeInfo {
public:
	BNodeInfo();
	BNodeInfo(BNode* node);
	virtual ~BNodeInfo();

	status_t SetTo(BNode* node);
	status_t InitCheck() const;

	// Stores the bitmap as the node's icon of that size; a NULL bitmap
	// removes it. B_OK, B_NO_INIT, B_BAD_VALUE (size or colour space),
	// B_PERMISSION_DENIED, B_NOT_ALLOWED, B_UNSUPPORTED, B_IO_ERROR.
	virtual status_t SetIcon(const BBitmap* icon, icon_size which = B_LARGE_ICON);
	// Copies the node's icon of that size into the bitmap. B_OK, B_NO_INIT,
	// B_BAD_VALUE, B_ENTRY_NOT_FOUND (no icon), B_BAD_DATA (damaged icon).
	virtual status_t GetIcon(BBitmap* icon, icon_size which = B_LARGE_ICON) const;

private:
	BNodeInfo(const BNodeInfo&);
	BNodeInfo& operator=(const BNodeInfo&);

	BNode* fNode;
	status_t fStatus;
};

// ---------------------------------------------------------------------------
// Application Kit

class BMessage {
public:
	BMessage();
	BMessage(uint32 what);
	BMessage(const BMessage& other);
	virtual ~BMessage();

	BMessage& operator=(const BMessage& other);

	status_t AddRef(const char* name, const entry_ref* ref);
	status_t AddString(const char* name, const char* string);
	status_t AddInt32(const char* name, int32 value);
	status_t AddData(const char* name, type_code type, const void* data,
		ssize_t numBytes, bool isFixedSize = true);

	status_t FindRef(const char* name, entry_ref* ref) const;
	status_t FindRef(const char* name, int32 index, entry_ref* ref) const;
	status_t FindString(const char* name, const char** string) const;
	status_t FindString(const char* name, int32 index, const char** string) const;
	status_t FindInt32(const char* name, int32* value) const;
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindData(const char* name, type_code type, int32 index,
		const void** data, ssize_t* numBytes) const;

	// Fields: how many there are (of a type, or of B_ANY_TYPE), and what the
	// one at an index is called, holds and counts.
	int32 CountNames(type_code type) const;
	bool IsEmpty() const;
	status_t GetInfo(type_code type, int32 index, const char** name,
		type_code* typeFound, int32* countFound = NULL) const;
	status_t GetInfo(const char* name, type_code* typeFound,
		int32* countFound = NULL) const;
	status_t RemoveName(const char* name);
	status_t MakeEmpty();

	// The old (R5) flattened format.
	ssize_t FlattenedSize() const;
	status_t Flatten(char* buffer, ssize_t size) const;
	// Reads a flattened message of at most size bytes; never reads past them.
	// B_OK, B_BAD_DATA (no magic), B_BAD_VALUE (truncated or inconsistent),
	// B_NO_MEMORY.
	status_t Unflatten(const char* buffer, ssize_t size);

	uint32 what;

private:
	struct Field;
	struct FieldIndex;
	status_t _AddItem(const char* name, type_code type, const void* data,
		size_t size, bool fixedSize);
	status_t _AppendItem(Field* field, const uint8* data, size_t size);
	Field* _FindField(const char* name) const;
	status_t _FindItem(const char* name, type_code type, int32 index,
		const void** data, size_t* size) const;
	status_t _CopyFieldsFrom(const BMessage& other);
	status_t _UnflattenFields(const uint8* data, size_t size);
	status_t _UnflattenField(Field* field, type_code type, bool fixedSize,
		uint32 count, const uint8* data, size_t dataSize);
	status_t _AppendField(Field* field);

	Field* fFields;     // a linked list, in the order the fields were added
	Field* fLastField;
	FieldIndex* fIndex; // the same fields by name
	int32 fFieldCount;
};

class BApplication {
public:
	BApplication(const char* signature);
	virtual ~BApplication();

	status_t InitCheck() const;
	const char* Signature() const;

private:
	BApplication(const BApplication&);
	BApplication& operator=(const BApplication&);

	char* fSignature;
	status_t fStatus;
};

// ---------------------------------------------------------------------------
// Interface Kit

class BRect {
public:
	BRect() : left(0), top(0), right(-1), bottom(-1) {}
	BRect(float l, float t, float r, float b)
		: left(l), top(t), right(r), bottom(b) {}

	float Width() const { return right - left; }
	float Height() const { return bottom - top; }
	int32 IntegerWidth() const;
	int32 IntegerHeight() const;
	bool IsValid() const { return left <= right && top <= bottom; }

	float left;
	float top;
	float right;
	float bottom;
};

class BBitmap {
public:
	BBitmap(BRect bounds, color_space space, bool acceptsViews = false,
		bool needsContiguous = false);
	virtual ~BBitmap();

	status_t InitCheck() const;
	bool IsValid() const;

	void* Bits() const;
	int32 BitsLength() const;
	int32 BytesPerRow() const;
	BRect Bounds() const;
	color_space ColorSpace() const;

	bool Lock();
	void Unlock();

	virtual void AddChild(BView* view);
	bool RemoveChild(BView* view);
	int32 CountChildren() const;

private:
	BBitmap(const BBitmap&);
	BBitmap& operator=(const BBitmap&);

	uint8* fBits;
	int32 fBitsLength;
	int32 fBytesPerRow;
	BRect fBounds;
	color_space fSpace;
	status_t fStatus;
	bool fAcceptsViews;
	void* fLock;        // the bitmap's own lock
	BView* fChild;
	// What drawing from the bitmap learned of its pixels, until they are
	// handed out again.
	friend class BPrivate::DrawingEngine;
	mutable void* fKept;
	// A picture first decoded reduced: what makes its full pixels when they
	// are first asked for (fBits is NULL until then).
	friend class BPrivate::DeferredPixels;
	mutable void* fDeferred;
};

class BView {
public:
	BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
	virtual ~BView();

	// Scales the whole source into destination (inclusive coordinates) in
	// the bitmap the view is attached to, clipped to it.
	void DrawBitmapAsync(const BBitmap* bitmap, BRect destination);
	void DrawBitmap(const BBitmap* bitmap, BRect destination);
	// Returns once everything drawn so far is in the target's pixels.
	void Sync() const;

	BRect Frame() const;
	const char* Name() const;
	uint32 ResizingMode() const;
	uint32 Flags() const;

private:
	friend class BBitmap;
	BView(const BView&);
	BView& operator=(const BView&);

	BRect fFrame;
	char* fName;
	uint32 fResizingMode;
	uint32 fFlags;
	BBitmap* fBitmap;   // the bitmap drawn into while attached
};

namespace BPrivate {
struct AlertAccess;
}

class BAlert {
public:
	BAlert(const char* title, const char* text, const char* button0,
		const char* button1 = NULL, const char* button2 = NULL,
		button_width width = B_WIDTH_AS_USUAL, alert_type type = B_INFO_ALERT);

	// Shows the alert and returns the index of the button that dismissed it;
	// the alert deletes itself.
	int32 Go();

private:
	friend struct BPrivate::AlertAccess;

	const char* Title() const;
	const char* Text() const;
	const char* ButtonLabel(int32 index) const;
	int32 CountButtons() const;
	button_width ButtonWidth() const;
	alert_type Type() const;

	BAlert(const BAlert&);
	BAlert& operator=(const BAlert&);
	virtual ~BAlert();

	char* fTitle;
	char* fText;
	char* fButtons[3];
	button_width fWidth;
	alert_type fType;
};

// ---------------------------------------------------------------------------
// Translation Kit

class BTranslatorRoster {
public:
	// The roster of the installed translators.
	static BTranslatorRoster* Default();

private:
	BTranslatorRoster();
	~BTranslatorRoster();
	BTranslatorRoster(const BTranslatorRoster&);
	BTranslatorRoster& operator=(const BTranslatorRoster&);
};

class BTranslationUtils {
public:
	// Reads the picture in the file at path with the roster's translators
	// (NULL: the installed ones). A new B_RGBA32 bitmap of the picture's full
	// size, the caller's to delete, or NULL.
	static BBitmap* GetBitmapFile(const char* path,
		BTranslatorRoster* roster = NULL);

private:
	BTranslationUtils();
};

#endif // MOSSVANE_PLATFORM_ABI

// ---------------------------------------------------------------------------
// Tracker's add-on entry, looked up by this very name.

extern "C" void process_refs(entry_ref directory, BMessage* refs,
	void* reserved);

#endif // MOSSVANE_PLATFORM_KITS_H
