// The record of icon stores and picture loads, its observer, and the hook
// at the kit's steps (KitsPrivate.h). All are process-wide by nature: they watch every node-info of the process
// at once, whichever thread or image made it.
#include "KitsPrivate.h"

#include "StorageUtils.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

// What is recorded of one kind of event while recording is on.
template<typename Event>
struct EventRecord {
	std::mutex lock;
	bool recording = false;
	bool complete = true;
	std::vector<Event> events;

	void Start()
	{
		std::lock_guard<std::mutex> locker(lock);
		std::vector<Event>().swap(events);
		complete = true;
		recording = true;
	}

	void Stop()
	{
		std::lock_guard<std::mutex> locker(lock);
		recording = false;
	}

	bool Recording()
	{
		std::lock_guard<std::mutex> locker(lock);
		return recording;
	}

	// True when the event was recorded.
	bool Add(const Event& event)
	{
		std::lock_guard<std::mutex> locker(lock);
		if (!recording)
			return false;
		try {
			events.push_back(event);
		} catch (const std::bad_alloc&) {
			complete = false;
			return false;
		}
		return true;
	}

	int32 Count()
	{
		std::lock_guard<std::mutex> locker(lock);
		return (int32)events.size();
	}

	status_t Get(int32 index, Event* event)
	{
		if (event == NULL)
			return B_BAD_VALUE;
		std::lock_guard<std::mutex> locker(lock);
		if (index < 0 || (size_t)index >= events.size())
			return B_BAD_INDEX;
		*event = events[index];
		return B_OK;
	}

	bool Complete()
	{
		std::lock_guard<std::mutex> locker(lock);
		return complete;
	}
};

typedef EventRecord<BPrivate::icon_store> StoreRecord;
typedef EventRecord<BPrivate::picture_load> LoadRecord;

struct StepHook {
	std::mutex lock;
	BPrivate::storage_step_hook hook = NULL;
	void* cookie = NULL;
};

struct RecordObserver {
	std::mutex lock;
	BPrivate::record_observer observer = NULL;
	void* cookie = NULL;
};

// Never destroyed: a store may still be recorded while the process exits.
StoreRecord&
store_record()
{
	static StoreRecord* record = new StoreRecord;
	return *record;
}

LoadRecord&
load_record()
{
	static LoadRecord* record = new LoadRecord;
	return *record;
}

std::atomic<int32> sMemoryShortages(0);

// Set up before any code runs and never destroyed, without an allocation:
// the hook and the observer are asked for on every step, while memory may
// have run out, and a step may come while the process exits.
template<typename T>
union Immortal {
	constexpr Immortal() : value() {}
	~Immortal() {}
	T value;
};

Immortal<StepHook> sStepHook;
Immortal<RecordObserver> sObserver;

StepHook&
step_hook()
{
	return sStepHook.value;
}

RecordObserver&
installed_observer()
{
	return sObserver.value;
}

// Called unlocked, as the step hook is: the observer may use the kit.
void
tell_observer(const BPrivate::icon_store* store,
	const BPrivate::picture_load* load)
{
	BPrivate::record_observer observer;
	void* cookie;
	{
		RecordObserver& installed = installed_observer();
		std::lock_guard<std::mutex> locker(installed.lock);
		observer = installed.observer;
		cookie = installed.cookie;
	}
	if (observer != NULL)
		observer(store, load, cookie);
}

} // namespace

namespace BPrivate {

void
StartRecordingStores()
{
	store_record().Start();
}

void
StopRecordingStores()
{
	store_record().Stop();
}

int32
CountRecordedStores()
{
	return store_record().Count();
}

status_t
GetRecordedStore(int32 index, icon_store* store)
{
	return store_record().Get(index, store);
}

bool
RecordedStoresComplete()
{
	return store_record().Complete();
}

void
StartRecordingLoads()
{
	load_record().Start();
}

void
StopRecordingLoads()
{
	load_record().Stop();
}

int32
CountRecordedLoads()
{
	return load_record().Count();
}

status_t
GetRecordedLoad(int32 index, picture_load* load)
{
	return load_record().Get(index, load);
}

void
RecordPictureLoad(const picture_load& load)
{
	if (load_record().Add(load))
		tell_observer(NULL, &load);
}

void
SetRecordObserver(record_observer observer, void* cookie)
{
	RecordObserver& installed = installed_observer();
	std::lock_guard<std::mutex> locker(installed.lock);
	installed.observer = observer;
	installed.cookie = cookie;
}

int32
MemoryShortages()
{
	return sMemoryShortages.load();
}

void
NoteMemoryShortage()
{
	sMemoryShortages.fetch_add(1);
}

int32
PlatformDevice(uint64 device)
{
	return encode_device((dev_t)device);
}

void
SetStorageStepHook(storage_step_hook hook, void* cookie)
{
	StepHook& installed = step_hook();
	std::lock_guard<std::mutex> locker(installed.lock);
	installed.hook = hook;
	installed.cookie = cookie;
}

status_t
run_storage_step(storage_step step, const char* path)
{
	storage_step_hook hook;
	void* cookie;
	{
		StepHook& installed = step_hook();
		std::lock_guard<std::mutex> locker(installed.lock);
		hook = installed.hook;
		cookie = installed.cookie;
	}
	// Called unlocked: the hook may well use the kit itself.
	return hook != NULL ? hook(step, path, cookie) : B_OK;
}

void
record_store(int fd, icon_size which, status_t status)
{
	StoreRecord& record = store_record();
	if (!record.Recording())
		return;
	icon_store store = { -1, -1, (int32)which, status };
	struct stat st;
	if (fstat(fd, &st) == 0) {
		store.device = encode_device(st.st_dev);
		store.inode = (int64)st.st_ino;
	}
	if (record.Add(store))
		tell_observer(&store, NULL);
}

} // namespace BPrivate
