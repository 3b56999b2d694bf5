// tracker run ADDON FILE...: what the Add-Ons menu does.
#include "TrackerUtils.h"

#include "KitsPrivate.h"
#include "PictureFile.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// A selection's pictures and their decoders' buffers are large and live for
// one file each. Left to itself, glibc gives each such buffer a mapping of
// its own and unmaps it when it is freed, so that the kernel faults in and
// clears every page again for the next file: on a selection of photographs
// that is a tenth of the time. While the add-on converts a selection,
// freed memory is kept for the next file instead (every allocation from the
// heap, which is never trimmed); once it is done, glibc's default limits
// come back (its mapping threshold then stays where it is rather than
// following the blocks freed) and what is free is given back to the
// system.
class FreedMemoryKept {
public:
	FreedMemoryKept()
	{
		mallopt(M_MMAP_MAX, 0);
		mallopt(M_TRIM_THRESHOLD, INT_MAX);
	}

	~FreedMemoryKept()
	{
		// glibc's defaults.
		mallopt(M_MMAP_MAX, 65536);
		mallopt(M_TRIM_THRESHOLD, 128 * 1024);
		malloc_trim(0);
	}

	FreedMemoryKept(const FreedMemoryKept&) = delete;
	FreedMemoryKept& operator=(const FreedMemoryKept&) = delete;
};

struct SelectedFile {
	const char* argument;
	entry_ref ref;
	IconState large;
	IconState mini;
	// The file's identity when it was selected: the entry itself for the
	// icon stores (a link stands for itself), what it leads to for the
	// picture loads (the picture is read through the link).
	int32 device;
	int64 inode;
	int32 targetDevice;
	int64 targetInode;
	bool isLink;
};

const char*
IconChange(const IconState& before, const IconState& after)
{
	if (before == after)
		return "unchanged";
	if (before.status == B_ENTRY_NOT_FOUND && after.status == B_OK)
		return "added";
	if (before.status == B_OK && after.status == B_ENTRY_NOT_FOUND)
		return "removed";
	if (after.status != B_OK && after.status != B_ENTRY_NOT_FOUND)
		return "unreadable";
	return "replaced";
}

// What the stand-in recorded while the add-on ran.
struct conversion_record {
	std::vector<BPrivate::icon_store> stores;
	std::vector<BPrivate::picture_load> loads;
	// Whether memory ran out for the add-on: code built for the platform
	// then just leaves a file, so it is the likeliest reason for one that
	// was left unconverted or half done.
	bool memoryRanOut = false;
};

void
ReadRecord(conversion_record* record)
{
	BPrivate::icon_store store;
	for (int32 i = 0; BPrivate::GetRecordedStore(i, &store) == B_OK; i++)
		record->stores.push_back(store);
	BPrivate::picture_load load;
	for (int32 i = 0; BPrivate::GetRecordedLoad(i, &load) == B_OK; i++)
		record->loads.push_back(load);
}

// Why a store failed, in the words a user would look for.
std::string
StoreFailureText(status_t status, bool isLink)
{
	switch (status) {
		case B_PERMISSION_DENIED:
			return "permission denied";
		case B_READ_ONLY_DEVICE:
			return "read-only file system";
		case B_UNSUPPORTED:
			return "the file system does not support attributes";
		case B_DEVICE_FULL:
			return "no space left on the device";
		case B_NOT_ALLOWED:
			if (isLink)
				return "a link cannot carry attributes";
			return "not allowed";
		default:
			return StatusText(status);
	}
}

// The line for one file after the add-on ran, whether it got new icons,
// and whether its icons could not be stored (an error of the run).
std::string
Outcome(const SelectedFile& file, const conversion_record& record,
	bool* gotNewIcons, bool* storeFailed)
{
	*gotNewIcons = false;
	*storeFailed = false;
	IconState large;
	IconState mini;
	ReadIcons(file.ref, &large, &mini);
	const char* largeChange = IconChange(file.large, large);
	const char* miniChange = IconChange(file.mini, mini);
	bool changed = strcmp(largeChange, "unchanged") != 0
		|| strcmp(miniChange, "unchanged") != 0;
	std::string changes = std::string("(large ") + largeChange + ", mini "
		+ miniChange + ")";

	status_t failure = B_OK;
	int32 stores = 0;
	bool storedLarge = false;
	bool storedMini = false;
	for (const BPrivate::icon_store& store : record.stores) {
		if (store.device != file.device || store.inode != file.inode)
			continue;
		stores++;
		storedLarge |= store.which == B_LARGE_ICON;
		storedMini |= store.which == B_MINI_ICON;
		if (store.status != B_OK && failure == B_OK)
			failure = store.status;
	}
	// One icon stored and not the other.
	if (failure == B_OK && stores > 0 && record.memoryRanOut
		&& !(storedLarge && storedMini)) {
		failure = B_NO_MEMORY;
	}
	if (failure != B_OK) {
		*storeFailed = true;
		return std::string("icons not stored: ")
			+ StoreFailureText(failure, file.isLink)
			+ (changed ? " " + changes : "");
	}
	if (changed) {
		*gotNewIcons = true;
		return "icons changed " + changes;
	}
	if (stores > 0)
		return "icons unchanged (the same icons again)";

	// Nothing stored: the picture's load says why.
	status_t load = B_NO_INIT;
	for (const BPrivate::picture_load& recorded : record.loads) {
		if (recorded.device == file.targetDevice
			&& recorded.inode == file.targetInode) {
			load = recorded.status;
		}
	}
	if (load == B_NO_INIT) {
		if (record.memoryRanOut)
			return "icons unchanged: out of memory";
		return "icons unchanged: not converted";
	}
	if (load == BPrivate::kNoTranslator)
		return "icons unchanged: not a picture";
	if (load != B_OK)
		return std::string("icons unchanged: ") + BPrivate::PictureStatusText(load);
	*storeFailed = true;
	if (record.memoryRanOut)
		return "icons not stored: out of memory";
	return "icons not stored: the file could not be opened for its icons";
}


// A bare name would make dlopen search the library path: an add-on is
// always the file named, relative to the working directory if need be.
std::string
AddOnPath(const char* argument)
{
	if (strchr(argument, '/') != NULL)
		return argument;
	return std::string("./") + argument;
}

// Loads the add-on, calls it, unloads it. kExitSuccess or kExitFailure.
int
RunAddOn(const char* argument, const entry_ref& folder, BMessage* selection)
{
	std::string path = AddOnPath(argument);

	// dlopen would block on a FIFO and read a device: only regular files.
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		ReportFile(argument, "cannot load the add-on: " + ErrnoText(errno));
		return kExitFailure;
	}
	if (!S_ISREG(st.st_mode)) {
		ReportFile(argument, "cannot load the add-on: not a regular file");
		return kExitFailure;
	}

	// RTLD_NOW: a symbol the image needs and nobody has is an error now,
	// not a crash halfway through the selection.
	void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (image == NULL) {
		ReportFile(argument, "cannot load the add-on: " + Printable(dlerror()));
		return kExitFailure;
	}
	dlerror();
	void* symbol = dlsym(image, "process_refs");
	if (symbol == NULL) {
		ReportFile(argument, "the add-on has no process_refs");
		dlclose(image);
		return kExitFailure;
	}

	{
		FreedMemoryKept kept;
		// As the platform's Tracker calls it (the add-on is built for the
		// platform).
		BPrivate::CallProcessRefs(symbol, folder, selection);
	}

	if (dlclose(image) != 0)
		ReportFile(argument, "unloading the add-on: " + Printable(dlerror()));
	return kExitSuccess;
}

} // namespace

int
RunCommand(int argc, char** argv)
{
	BPrivate::command_line arguments;
	int parsed = ParseArguments(argc, argv, {}, {}, &arguments);
	if (parsed != kExitSuccess)
		return parsed;
	if (arguments.operands.empty())
		return ReportUsage("run: no ADDON given");
	if (arguments.operands.size() < 2)
		return ReportUsage("run: no FILE given");
	const char* addon = arguments.operands[0].c_str();

	int status = kExitSuccess;
	BMessage selection(B_REFS_RECEIVED);
	std::vector<SelectedFile> files;
	files.reserve(arguments.operands.size() - 1);
	for (size_t i = 1; i < arguments.operands.size(); i++) {
		const char* argument = arguments.operands[i].c_str();
		struct stat st;
		if (lstat(argument, &st) != 0) {
			ReportFile(argument, ErrnoText(errno) + "; left out of the selection");
			status = kExitSomeFilesFailed;
			continue;
		}
		SelectedFile file;
		file.argument = argument;
		status_t result = get_ref_for_path(argument, &file.ref);
		if (result == B_OK)
			result = selection.AddRef("refs", &file.ref);
		if (result != B_OK) {
			ReportFile(argument, "cannot be selected: " + StatusText(result));
			status = kExitSomeFilesFailed;
			continue;
		}
		ReadIcons(file.ref, &file.large, &file.mini);
		file.device = BPrivate::PlatformDevice((uint64)st.st_dev);
		file.inode = (int64)st.st_ino;
		file.isLink = S_ISLNK(st.st_mode);
		file.targetDevice = file.device;
		file.targetInode = file.inode;
		struct stat target;
		if (file.isLink && stat(argument, &target) == 0) {
			file.targetDevice = BPrivate::PlatformDevice((uint64)target.st_dev);
			file.targetInode = (int64)target.st_ino;
		}
		files.push_back(file);
	}

	entry_ref folder;
	status_t result = get_ref_for_path(".", &folder);
	if (result != B_OK) {
		Report("the current directory cannot be the folder ("
			+ StatusText(result) + "); the add-on gets an empty folder ref");
	}

	BPrivate::StartRecordingStores();
	BPrivate::StartRecordingLoads();
	int32 shortages = BPrivate::MemoryShortages();
	int loaded = RunAddOn(addon, folder, &selection);
	BPrivate::StopRecordingStores();
	BPrivate::StopRecordingLoads();
	if (loaded != kExitSuccess)
		return kExitFailure;
	conversion_record record;
	ReadRecord(&record);
	record.memoryRanOut = BPrivate::MemoryShortages() != shortages
		|| !BPrivate::RecordedStoresComplete();
	if (!BPrivate::RecordedStoresComplete())
		Report("out of memory while watching the add-on; some reasons may be missing");

	size_t changed = 0;
	for (const SelectedFile& file : files) {
		bool gotNewIcons;
		bool storeFailed;
		std::string outcome = Outcome(file, record, &gotNewIcons, &storeFailed);
		printf("%s: %s\n", Printable(file.argument).c_str(), outcome.c_str());
		if (gotNewIcons)
			changed++;
		if (storeFailed)
			status = kExitSomeFilesFailed;
	}
	if (files.size() > 1)
		printf("%zu of %zu files got new icons\n", changed, files.size());
	if (!FinishOutput())
		return kExitSomeFilesFailed;
	return status;
}
