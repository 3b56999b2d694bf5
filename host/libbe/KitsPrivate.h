// KitsPrivate.h: what libbe.so offers its own programs and tests beyond the
// platform's kits. Nothing here is part of the platform: the add-on is built
// against platform/Kits.h alone, and a test of the image's imported symbols
// makes sure it never comes to depend on a call declared here.
//
// Everything here is process-wide state of the library, kept to this one
// header: the count of live bitmaps and views, the record of icon stores
// and picture loads, and a hook at the Storage Kit's steps. All of it is safe to use from any
// thread.
#ifndef MOSSVANE_KITS_PRIVATE_H
#define MOSSVANE_KITS_PRIVATE_H

#include "Kits.h"

namespace BPrivate {

// A device number as the platform's 32-bit one, as entry refs and the
// store record give it.
int32 PlatformDevice(uint64 device);

// How many BBitmap and BView objects exist in the process right now.
int32 LiveBitmapCount();
int32 LiveViewCount();

// One call of BNodeInfo::SetIcon on a usable node-info: the file it was
// for, by identity (the platform's 32-bit device and the 64-bit inode of
// the node itself, as fstat gives them; -1 and -1 if it could not be asked),
// the icon size asked for (B_LARGE_ICON, B_MINI_ICON or whatever the caller
// passed) and the status SetIcon returned. Calls on a node-info that is not
// usable (B_NO_INIT) name no file and are not recorded.
struct icon_store {
	int32 device;
	int64 inode;
	int32 which;
	status_t status;
};

// StartRecordingStores forgets what was recorded and records every store
// from then on, in the order they returned, until StopRecordingStores. A
// store that cannot be recorded for want of memory marks the record as
// incomplete instead.
void StartRecordingStores();
void StopRecordingStores();
int32 CountRecordedStores();
// B_OK, B_BAD_VALUE (no store), B_BAD_INDEX.
status_t GetRecordedStore(int32 index, icon_store* store);
bool RecordedStoresComplete();

// The limit a load went over, if any: which one, the value the file asked
// for and the limit. The first four are libtranslation's central limits,
// the others the readers' own, each in the unit named (a value of 0: not
// known, only that the limit was met).
enum picture_limit {
	B_NO_PICTURE_LIMIT = 0,
	B_PICTURE_PIXEL_LIMIT = 1,     // pixels of the picture
	B_PICTURE_SIDE_LIMIT = 2,      // pixels of its longer side
	B_LOAD_MEMORY_LIMIT = 3,       // bytes one file's load would hold at once
	B_FILE_SIZE_LIMIT = 4,         // bytes of the file
	B_DECODER_SIDE_LIMIT = 5,      // pixels of a side, past what the decoder
	                               // library reads (libjpeg, libpng)
	B_DECODER_MEMORY_LIMIT = 6,    // bytes a decoder library asked for past
	                               // what the load had left (libjpeg, libjxl)
	B_DECODER_OWN_LIMIT = 7,       // a bound the decoder library keeps of its
	                               // own (libheif's): no value
	B_DECODE_TIME_LIMIT = 8,       // milliseconds of CPU time (JPEG XL)
	B_DECODE_WORK_LIMIT = 9,       // nanoseconds of work the headers tell
	                               // (JPEG 2000)
	B_TILE_LIMIT = 10,             // tiles of a JPEG 2000 codestream
	B_CHUNK_BYTES_LIMIT = 11,      // bytes of the strips or tiles a TIFF
	                               // decodes, against its picture's
	B_SCAN_LIMIT = 12,             // scans of a JPEG
	B_SCAN_BLOCKS_LIMIT = 13,      // blocks a JPEG's scans decode in all
	B_DOCUMENT_SIZE_LIMIT = 14,    // bytes of an SVG document (inflated)
	B_DOCUMENT_ELEMENT_LIMIT = 15, // elements of an SVG document
	B_DOCUMENT_WORK_LIMIT = 16,    // pixels of the side an SVG document's
	                               // work leaves, under the least it is
	                               // drawn at
	B_RENDERER_TIME_LIMIT = 17,    // milliseconds of the SVG renderer's CPU
	                               // time or of its rendering, start to end
	B_RENDERER_MEMORY_LIMIT = 18   // bytes of the SVG renderer's memory
};

struct limit_hit {
	int32 limit;      // a picture_limit
	uint64 value;
	uint64 maximum;
};

// One picture load of BTranslationUtils::GetBitmapFile, as libtranslation
// reports it: the file it read, by identity (the platform's device and the
// inode of the file named, -1 and -1 when there is none to ask), the
// reason the load gave (B_OK for a picture; see PictureFile.h) and, for
// B_NOT_ALLOWED, the limit it went over.
struct picture_load {
	int32 device;
	int64 inode;
	status_t status;
	limit_hit limit;
};

// How often memory ran out where the platform's code asked the stand-in
// for something (an object, a bitmap, memory from __builtin_new) and got
// nothing: code built for the platform can only see a NULL or an invalid
// object then, and tells nobody why. Counted since the process started.
int32 MemoryShortages();
// Counts one; libroot calls it too, when it has libbe beside it.
void NoteMemoryShortage();

// The same for loads as for stores: StartRecordingLoads forgets and
// records every load from then on, until StopRecordingLoads.
void StartRecordingLoads();
void StopRecordingLoads();
int32 CountRecordedLoads();
// B_OK, B_BAD_VALUE (no load), B_BAD_INDEX.
status_t GetRecordedLoad(int32 index, picture_load* load);
// Called by libtranslation for every load; kept only while recording.
void RecordPictureLoad(const picture_load& load);

// Told of each store or load as soon as it is recorded (one of the two is
// given, the other is NULL), on the thread that made it, with no lock of
// the record held. One observer for the whole process; NULL: none.
typedef void (*record_observer)(const icon_store* store,
	const picture_load* load, void* cookie);
void SetRecordObserver(record_observer observer, void* cookie);

// The steps of the Storage Kit at which a test may act, on the thread that
// takes them.
enum storage_step {
	// BPath::SetTo(const BEntry*) has made the path: the caller is about to
	// read the file by it. path is the entry's.
	B_STEP_PATH_MADE = 1,
	// BNode::SetTo(const BEntry*) is about to check the entry's directory
	// and open the node. path is the entry's.
	B_STEP_OPENING_NODE = 2,
	// BNodeInfo::SetTo is about to attach to an open node. path is NULL.
	B_STEP_ATTACHING_NODE_INFO = 3,
	// BNodeInfo::SetIcon is about to write or remove an icon. path is NULL.
	B_STEP_STORING_ICON = 4
};

// Called at every step; a result other than B_OK makes that call fail
// with it, as though the host had refused it.
typedef status_t (*storage_step_hook)(storage_step step, const char* path,
	void* cookie);

// Installs the hook (NULL: none). One hook for the whole process.
void SetStorageStepHook(storage_step_hook hook, void* cookie);

// Handing objects to code built for the platform (an add-on's process_refs),
// which takes the platform's objects: the platform's size and virtual
// table, standing for one of ours (see platform/ABI.md).

// A message as the platform's code takes one, standing for message (which
// it does not own) while it lives.
class PlatformMessage {
public:
	explicit PlatformMessage(const BMessage* message);
	~PlatformMessage();

	// What the platform's code gets as its BMessage*.
	void* Object() { return fObject; }

private:
	PlatformMessage(const PlatformMessage&);
	PlatformMessage& operator=(const PlatformMessage&);

	alignas(4) uint8 fObject[72];
};

// Calls processRefs, an add-on's process_refs, as the platform's Tracker
// does: with a copy of folder made by its copy constructor, passed by
// pointer and left for the add-on to destroy, and refs as a platform
// message. NULL refs passes NULL.
void CallProcessRefs(void* processRefs, const entry_ref& folder, const BMessage* refs);

// A platform BBitmap from the platform's allocator that owns bitmap, as
// the platform's code deletes one; NULL for NULL. Where it cannot be
// allocated, bitmap is deleted and the result is NULL.
void* NewPlatformBitmap(BBitmap* bitmap);

} // namespace BPrivate

#endif // MOSSVANE_KITS_PRIVATE_H
