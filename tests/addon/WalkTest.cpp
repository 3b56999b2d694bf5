// What the add-on does with each entry of a selection, watched from inside
// the stand-in while the built image runs as Tracker runs it: the order of
// the walk and its FindRef calls, each store by file, the objects left
// alive afterwards, and the folder of an entry swapped mid-way.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Kits.h"
#include "KitsPrivate.h"
#include "LoadedAddOn.h"
#include "TestFiles.h"

namespace {

// One FindRef call the image made: the index asked for, its result, and how
// many stores had returned by then.
struct FindRefCall {
	int32 index;
	status_t status;
	int32 storesBefore;
};

// FindRef calls on the message being watched, recorded by the definition
// below, which the test program exports so that it comes before libbe's;
// and the entry_refs destroyed through the platform's destructor, by
// address.
struct FindRefLog {
	std::mutex lock;
	const void* watched = nullptr;
	std::vector<FindRefCall> calls;
	std::vector<const void*> destroyedRefs;
};

FindRefLog&
find_ref_log()
{
	static FindRefLog log;
	return log;
}

template<typename Function>
Function
NextDefinition(const char* name)
{
	void* symbol = dlsym(RTLD_NEXT, name);
	Function function = nullptr;
	memcpy(&function, &symbol, sizeof(function));
	return function;
}

} // namespace

extern "C" status_t WatchedFindRef(const void* self, const char* name, int32 index,
	entry_ref* ref) __asm__("FindRef__C8BMessagePCclP9entry_ref");
extern "C" void WatchedEntryRefDestroy(entry_ref* self, int flags)
	__asm__("_._9entry_ref");

// Forwards to libbe's own FindRef, noting each call on the watched message.
extern "C" __attribute__((visibility("default"), force_align_arg_pointer)) status_t
WatchedFindRef(const void* self, const char* name, int32 index, entry_ref* ref)
{
	typedef status_t (*FindRefFunction)(const void*, const char*, int32, entry_ref*);
	static FindRefFunction next = NextDefinition<FindRefFunction>(
		"FindRef__C8BMessagePCclP9entry_ref");
	if (next == nullptr)
		return B_ERROR;
	int32 storesBefore = BPrivate::CountRecordedStores();
	status_t status = next(self, name, index, ref);
	FindRefLog& log = find_ref_log();
	std::lock_guard<std::mutex> locker(log.lock);
	if (log.watched == self)
		log.calls.push_back({ index, status, storesBefore });
	return status;
}

extern "C" __attribute__((visibility("default"), force_align_arg_pointer)) void
WatchedEntryRefDestroy(entry_ref* self, int flags)
{
	typedef void (*DestroyFunction)(entry_ref*, int);
	static DestroyFunction next = NextDefinition<DestroyFunction>("_._9entry_ref");
	{
		FindRefLog& log = find_ref_log();
		std::lock_guard<std::mutex> locker(log.lock);
		log.destroyedRefs.push_back(self);
	}
	if (next != nullptr)
		next(self, flags);
}

namespace {

// The file's inode: what the store record knows it by (all the test's
// files are on one device).
int64
InodeOf(const std::string& path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? (int64)st.st_ino : -1;
}

class Walk : public LoadedAddOn {
protected:
	void SetUp() override
	{
		LoadedAddOn::SetUp();
		fBitmaps = BPrivate::LiveBitmapCount();
		fViews = BPrivate::LiveViewCount();
	}

	void TearDown() override
	{
		BPrivate::SetStorageStepHook(nullptr, nullptr);
		BPrivate::StopRecordingStores();
		// Whatever the add-on made, it released: in the normal build too,
		// not only under the leak sanitizer.
		EXPECT_EQ(BPrivate::LiveBitmapCount(), fBitmaps) << "bitmaps left alive";
		EXPECT_EQ(BPrivate::LiveViewCount(), fViews) << "views left alive";
		LoadedAddOn::TearDown();
	}

	// Runs process_refs on a selection of paths, recording its stores, its
	// FindRef calls and the refs it destroyed.
	void Run(const std::vector<std::string>& paths)
	{
		BMessage message = Selection(paths);
		Run(&message);
	}

	// The same for a message (NULL: none).
	void Run(const BMessage* message)
	{
		{
			std::lock_guard<std::mutex> locker(find_ref_log().lock);
			find_ref_log().calls.clear();
			find_ref_log().destroyedRefs.clear();
		}
		BPrivate::StartRecordingStores();
		CallProcessRefs(entry_ref(), message, nullptr,
			[](const void* platformMessage) {
				std::lock_guard<std::mutex> locker(find_ref_log().lock);
				find_ref_log().watched = platformMessage;
			});
		BPrivate::StopRecordingStores();
		std::lock_guard<std::mutex> locker(find_ref_log().lock);
		find_ref_log().watched = nullptr;
		fCalls = find_ref_log().calls;
		fDestroyedRefs = find_ref_log().destroyedRefs;
		fStores.clear();
		for (int32 i = 0; i < BPrivate::CountRecordedStores(); i++) {
			BPrivate::icon_store store;
			ASSERT_EQ(BPrivate::GetRecordedStore(i, &store), B_OK);
			fStores.push_back(store);
		}
		EXPECT_TRUE(BPrivate::RecordedStoresComplete());
	}

	// The recorded stores of one file, as (size, status) in their order.
	std::vector<std::pair<int32, status_t>> StoresOf(const std::string& path) const
	{
		int64 inode = InodeOf(path);
		std::vector<std::pair<int32, status_t>> stores;
		for (const BPrivate::icon_store& store : fStores) {
			if (store.inode == inode)
				stores.push_back({ store.which, store.status });
		}
		return stores;
	}

	int32 fBitmaps = 0;
	int32 fViews = 0;
	std::vector<FindRefCall> fCalls;
	std::vector<const void*> fDestroyedRefs;
	std::vector<BPrivate::icon_store> fStores;
};

typedef std::vector<std::pair<int32, status_t>> StoreList;
const StoreList kBothStored = { { B_LARGE_ICON, B_OK }, { B_MINI_ICON, B_OK } };

// Index 0, 1, ... n, each asked once, the last one past the end; and each
// asked only once the one before it has been stored in full.
TEST_F(Walk, EntriesAreConvertedOneAfterAnotherInIndexOrder)
{
	std::vector<std::string> paths = { Solid("c.ppm", 9, 4), Solid("a.ppm", 4, 9),
		Solid("b.ppm", 6, 6) };
	Run(paths);

	ASSERT_EQ(fCalls.size(), paths.size() + 1);
	for (size_t i = 0; i < fCalls.size(); i++) {
		EXPECT_EQ(fCalls[i].index, (int32)i);
		EXPECT_EQ(fCalls[i].status, i < paths.size() ? B_OK : B_BAD_INDEX) << i;
		EXPECT_EQ(fCalls[i].storesBefore, (int32)(2 * i)) << "before index " << i;
	}
	ASSERT_EQ(fStores.size(), 2 * paths.size());
	for (size_t i = 0; i < paths.size(); i++) {
		EXPECT_EQ(fStores[2 * i].inode, InodeOf(paths[i])) << paths[i];
		EXPECT_EQ(fStores[2 * i].which, B_LARGE_ICON) << paths[i];
		EXPECT_EQ(fStores[2 * i + 1].inode, InodeOf(paths[i])) << paths[i];
		EXPECT_EQ(fStores[2 * i + 1].which, B_MINI_ICON) << paths[i];
	}
}

// The folder's ref is handed over as the platform's Tracker hands it, a copy
// for process_refs to destroy: it is destroyed once, whether or not there is
// a message and whatever the message holds; the ref the walk reads into is
// destroyed too.
TEST_F(Walk, TheFolderRefHandedOverIsDestroyedOnEveryPath)
{
	BMessage empty(B_REFS_RECEIVED);
	BMessage selection = Selection({ Solid("one.ppm", 5, 3) });
	const struct {
		const char* what;
		const BMessage* message;
		size_t destroyed;   // the folder's copy and the walk's own ref
	} cases[] = {
		{ "no message", nullptr, 1 },
		{ "no refs", &empty, 2 },
		{ "one ref", &selection, 2 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Run(c.message);
		ASSERT_NE(fLastFolderCopy, nullptr);
		EXPECT_EQ(std::count(fDestroyedRefs.begin(), fDestroyedRefs.end(),
			fLastFolderCopy), 1);
		EXPECT_EQ(fDestroyedRefs.size(), c.destroyed);
	}
}

// Every time a ref is selected it is converted again, whether the same ref
// comes right after itself or later.
TEST_F(Walk, ARefSelectedAgainIsConvertedAgain)
{
	std::string thrice = Solid("thrice.ppm", 12, 8);
	std::string once = Solid("once.ppm", 8, 12);
	Run({ thrice, thrice, once, thrice });
	StoreList expected;
	for (int i = 0; i < 3; i++)
		expected.insert(expected.end(), kBothStored.begin(), kBothStored.end());
	EXPECT_EQ(StoresOf(thrice), expected);
	EXPECT_EQ(StoresOf(once), kBothStored);
	EXPECT_EQ(fCalls.size(), 5u);
}

// A store that the host refuses (Linux keeps no user attributes on a link)
// still releases the icon bitmap and the view, and the walk goes on.
TEST_F(Walk, ARefusedStoreReleasesEverything)
{
	std::string target = Solid("target.ppm", 8, 8);
	std::string link = fDirectory / "link.ppm";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	std::string after = Solid("after.ppm", 8, 8);
	Run({ link, after });
	EXPECT_EQ(StoresOf(link), StoreList({ { B_LARGE_ICON, B_NOT_ALLOWED },
		{ B_MINI_ICON, B_NOT_ALLOWED } }));
	EXPECT_EQ(StoresOf(target), StoreList());
	EXPECT_EQ(StoresOf(after), kBothStored);
}

// Failing on purpose each step after the picture has been loaded: the file
// is skipped, the picture is deleted all the same (TearDown counts it), and
// the next file is converted.
TEST_F(Walk, ANodeInfoUnusableAfterThePictureLoadedStillDeletesThePicture)
{
	const BPrivate::storage_step steps[] = { BPrivate::B_STEP_OPENING_NODE,
		BPrivate::B_STEP_ATTACHING_NODE_INFO };
	for (BPrivate::storage_step step : steps) {
		SCOPED_TRACE(step);
		std::string failing = Solid("failing" + std::to_string(step) + ".ppm", 10, 10);
		std::string after = Solid("after" + std::to_string(step) + ".ppm", 10, 10);
		struct Failure {
			BPrivate::storage_step step;
			std::string path;
			bool armed;
			int32 bitmapsAtFailure;
		} failure = { step, failing, false, 0 };
		BPrivate::SetStorageStepHook([](BPrivate::storage_step at, const char* path,
				void* cookie) -> status_t {
			Failure* failure = static_cast<Failure*>(cookie);
			// Armed once the picture's path is made; the node step that
			// follows is the one to fail.
			if (at == BPrivate::B_STEP_PATH_MADE)
				failure->armed = path != nullptr && failure->path == path;
			if (at != failure->step || !failure->armed)
				return B_OK;
			failure->armed = false;
			failure->bitmapsAtFailure = BPrivate::LiveBitmapCount();
			return B_IO_ERROR;
		}, &failure);
		Run({ failing, after });
		BPrivate::SetStorageStepHook(nullptr, nullptr);

		// The picture was alive when the step failed.
		EXPECT_EQ(failure.bitmapsAtFailure, fBitmaps + 1);
		EXPECT_EQ(BPrivate::LiveBitmapCount(), fBitmaps);
		EXPECT_EQ(StoresOf(failing), StoreList());
		EXPECT_FALSE(ReadAttribute(failing, kLargeIconAttribute));
		EXPECT_EQ(StoresOf(after), kBothStored);
	}
}

// The selected file's folder renamed away and another folder with a file of
// that name moved into its place, before the picture is read (it would be
// the newcomer's) and after (the icon would land on the newcomer): either
// way neither file gets an icon. Once the node is open it stays on the
// file it opened, whose picture was read: the icons are that file's own.
TEST_F(Walk, AFolderSwappedAroundThePictureLoadNeverPairsTwoFiles)
{
	const struct {
		BPrivate::storage_step step;
		bool stored;
	} cases[] = {
		{ BPrivate::B_STEP_PATH_MADE, false },
		{ BPrivate::B_STEP_OPENING_NODE, false },
		{ BPrivate::B_STEP_ATTACHING_NODE_INFO, true },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.step);
		std::string base = fDirectory / std::to_string(c.step);
		ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((base + "/A").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((base + "/B").c_str(), 0755), 0);
		// A's picture is wide, B's tall: an icon tells whose picture it is.
		WriteSolidPpm(base + "/A/f.ppm", 20, 10, { 200, 0, 0 });
		WriteSolidPpm(base + "/B/f.ppm", 10, 20, { 0, 200, 0 });
		struct Swap {
			BPrivate::storage_step step;
			std::string base;
			bool done;
		} swap = { c.step, base, false };
		BPrivate::SetStorageStepHook([](BPrivate::storage_step at, const char*,
				void* cookie) -> status_t {
			Swap* swap = static_cast<Swap*>(cookie);
			if (at != swap->step || swap->done)
				return B_OK;
			swap->done = true;
			if (rename((swap->base + "/A").c_str(), (swap->base + "/A.old").c_str()) != 0
				|| rename((swap->base + "/B").c_str(), (swap->base + "/A").c_str()) != 0) {
				return B_ERROR;
			}
			return B_OK;
		}, &swap);
		Run({ base + "/A/f.ppm" });
		BPrivate::SetStorageStepHook(nullptr, nullptr);

		EXPECT_TRUE(swap.done);
		std::string own = base + "/A.old/f.ppm";
		std::string newcomer = base + "/A/f.ppm";
		EXPECT_EQ(StoresOf(own), c.stored ? kBothStored : StoreList());
		EXPECT_EQ(fStores.size(), c.stored ? 2u : 0u);
		EXPECT_FALSE(ReadAttribute(newcomer, kLargeIconAttribute));
		EXPECT_FALSE(ReadAttribute(newcomer, kMiniIconAttribute));
		std::optional<std::vector<uint8_t>> large = ReadIcon(own, 32);
		ASSERT_EQ((bool)large, c.stored);
		if (large) {
			// 19 x 9 fits to 31 x 14: A's own wide picture.
			EXPECT_NE((*large)[31], B_TRANSPARENT_MAGIC_CMAP8);
			EXPECT_EQ((*large)[15 * 32], B_TRANSPARENT_MAGIC_CMAP8);
		}
	}
}

} // namespace
