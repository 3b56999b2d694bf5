// The record of icon stores and the hook at the kit's steps (KitsPrivate.h).
// Both are process-wide by nature: they watch every node-info of the process
// at once, whichever thread or image made it.
#include "KitsPrivate.h"

#include "StorageUtils.h"

#include <sys/stat.h>

#include <mutex>
#include <new>
#include <vector>

namespace {

struct StoreRecord {
	std::mutex lock;
	bool recording = false;
	bool complete = true;
	std::vector<BPrivate::icon_store> stores;
};

struct StepHook {
	std::mutex lock;
	BPrivate::storage_step_hook hook = NULL;
	void* cookie = NULL;
};

// Never destroyed: a store may still be recorded while the process exits.
StoreRecord&
store_record()
{
	static StoreRecord* record = new StoreRecord;
	return *record;
}

StepHook&
step_hook()
{
	static StepHook* hook = new StepHook;
	return *hook;
}

} // namespace

namespace BPrivate {

void
StartRecordingStores()
{
	StoreRecord& record = store_record();
	std::lock_guard<std::mutex> locker(record.lock);
	std::vector<icon_store>().swap(record.stores);
	record.complete = true;
	record.recording = true;
}

void
StopRecordingStores()
{
	StoreRecord& record = store_record();
	std::lock_guard<std::mutex> locker(record.lock);
	record.recording = false;
}

int32
CountRecordedStores()
{
	StoreRecord& record = store_record();
	std::lock_guard<std::mutex> locker(record.lock);
	return (int32)record.stores.size();
}

status_t
GetRecordedStore(int32 index, icon_store* store)
{
	if (store == NULL)
		return B_BAD_VALUE;
	StoreRecord& record = store_record();
	std::lock_guard<std::mutex> locker(record.lock);
	if (index < 0 || (size_t)index >= record.stores.size())
		return B_BAD_INDEX;
	*store = record.stores[index];
	return B_OK;
}

bool
RecordedStoresComplete()
{
	StoreRecord& record = store_record();
	std::lock_guard<std::mutex> locker(record.lock);
	return record.complete;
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
	{
		std::lock_guard<std::mutex> locker(record.lock);
		if (!record.recording)
			return;
	}
	icon_store store = { -1, -1, (int32)which, status };
	struct stat st;
	if (fstat(fd, &st) == 0) {
		store.device = encode_device(st.st_dev);
		store.inode = (int64)st.st_ino;
	}
	std::lock_guard<std::mutex> locker(record.lock);
	if (!record.recording)
		return;
	try {
		record.stores.push_back(store);
	} catch (const std::bad_alloc&) {
		record.complete = false;
	}
}

} // namespace BPrivate
