// tracker run ADDON FILE...: what the Add-Ons menu does.
#include "TrackerUtils.h"

#include "RunProgress.h"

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
#include <unordered_map>
#include <utility>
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

// What is kept of an icon to tell afterwards whether it changed: whether
// the node had it (or why it could not be read) and a digest of its
// pixels, a few bytes per file however large the selection.
struct icon_digest {
	status_t status;
	uint64 hash;

	bool operator==(const icon_digest& other) const
	{
		return status == other.status && hash == other.hash;
	}
};

icon_digest
Digest(const IconState& state)
{
	icon_digest digest = {state.status, 0};
	if (state.status != B_OK)
		return digest;
	// 64-bit FNV-1a.
	uint64 hash = 0xcbf29ce484222325ULL;
	size_t size = (size_t)state.edge * state.edge;
	for (size_t i = 0; i < size; i++) {
		hash ^= state.pixels[i];
		hash *= 0x100000001b3ULL;
	}
	digest.hash = hash;
	return digest;
}

void
ReadDigests(const entry_ref& ref, icon_digest* large, icon_digest* mini)
{
	IconState largeState;
	IconState miniState;
	ReadIcons(ref, &largeState, &miniState);
	*large = Digest(largeState);
	*mini = Digest(miniState);
}

struct SelectedFile {
	const char* argument;
	entry_ref ref;
	icon_digest large;
	icon_digest mini;
	// The file's identity when it was selected: the entry itself for the
	// icon stores (a link stands for itself), what it leads to for the
	// picture loads (the picture is read through the link).
	int32 device;
	int64 inode;
	int32 targetDevice;
	int64 targetInode;
	bool isLink;
	// For a link, why what it leads to could not be found (0: it could).
	int targetError;
};

const char*
IconChange(const icon_digest& before, const icon_digest& after)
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

// A file as the records name it.
struct file_identity {
	int32 device;
	int64 inode;

	bool operator==(const file_identity& other) const
	{
		return device == other.device && inode == other.inode;
	}
};

struct identity_hash {
	size_t operator()(const file_identity& identity) const
	{
		uint64 key = (uint64)identity.inode * 0x9e3779b97f4a7c15ULL
			^ (uint32)identity.device;
		return (size_t)(key ^ (key >> 32));
	}
};

struct store_summary {
	int32 count;
	status_t failure;   // the first store's that failed, or B_OK
	bool large;         // a large and a mini icon were stored
	bool mini;
};

// What the stand-in recorded while the add-on ran, by file: every store's
// count and first failure, and the last load's reason. Built once after
// the run, so that each file's outcome is found at once.
struct conversion_record {
	std::unordered_map<file_identity, store_summary, identity_hash> stores;
	std::unordered_map<file_identity, BPrivate::picture_load, identity_hash>
		loads;
	// Whether memory ran out for the add-on: code built for the platform
	// then just leaves a file, so it is the likeliest reason for one that
	// was left unconverted or half done.
	bool memoryRanOut = false;
};

void
ReadRecord(conversion_record* record)
{
	BPrivate::icon_store store;
	for (int32 i = 0; BPrivate::GetRecordedStore(i, &store) == B_OK; i++) {
		store_summary& summary = record->stores[{store.device, store.inode}];
		summary.count++;
		summary.large |= store.which == B_LARGE_ICON;
		summary.mini |= store.which == B_MINI_ICON;
		if (store.status != B_OK && summary.failure == B_OK)
			summary.failure = store.status;
	}
	BPrivate::picture_load load;
	for (int32 i = 0; BPrivate::GetRecordedLoad(i, &load) == B_OK; i++) {
		// A load that named no file cannot be told from another.
		if (load.device == -1 && load.inode == -1)
			continue;
		record->loads[{load.device, load.inode}] = load;
	}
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

// 67108864 as "67,108,864".
std::string
Grouped(uint64 value)
{
	std::string digits = std::to_string(value);
	std::string grouped;
	for (size_t i = 0; i < digits.size(); i++) {
		if (i > 0 && (digits.size() - i) % 3 == 0)
			grouped += ',';
		grouped += digits[i];
	}
	return grouped;
}

// Which limit a picture went over, and by how much: the value the file
// asked for where the reader knows it, and the limit.
std::string
LimitText(const BPrivate::limit_hit& hit)
{
	std::string over = ", over the limit of " + Grouped(hit.maximum);
	// A limit met on the way, with no value of its own to tell.
	std::string reached = ": the limit of " + Grouped(hit.maximum);
	auto told = [&](const std::string& unit) {
		return hit.value == 0 ? reached + " " + unit
			: ": " + Grouped(hit.value) + " " + unit + over;
	};
	switch (hit.limit) {
		case BPrivate::B_PICTURE_PIXEL_LIMIT:
			return "over the pixel limit: " + Grouped(hit.value) + " pixels"
				+ over;
		case BPrivate::B_PICTURE_SIDE_LIMIT:
			return "over the side limit: a side of " + Grouped(hit.value)
				+ " pixels" + over;
		case BPrivate::B_LOAD_MEMORY_LIMIT:
			return "over the memory limit of one file: " + Grouped(hit.value)
				+ " bytes" + over;
		case BPrivate::B_FILE_SIZE_LIMIT:
			return "over the file size limit: " + Grouped(hit.value)
				+ " bytes" + over;
		case BPrivate::B_DECODER_SIDE_LIMIT:
			return "over the decoder's side limit: a side of "
				+ Grouped(hit.value) + " pixels" + over;
		case BPrivate::B_DECODER_MEMORY_LIMIT:
			return "over the decoder's memory limit" + told("bytes");
		case BPrivate::B_DECODER_OWN_LIMIT:
			return "over a limit of the decoder's own";
		case BPrivate::B_DECODE_TIME_LIMIT:
			return "over the decoding time limit" + told("ms");
		case BPrivate::B_DECODE_WORK_LIMIT:
			return "over the decoding work limit" + told("ns");
		case BPrivate::B_TILE_LIMIT:
			return "over the tile limit" + told("tiles");
		case BPrivate::B_CHUNK_BYTES_LIMIT:
			return "over the strip and tile limit" + told("bytes");
		case BPrivate::B_SCAN_LIMIT:
			return "over the scan limit" + told("scans");
		case BPrivate::B_SCAN_BLOCKS_LIMIT:
			return "over the scan work limit" + told("blocks");
		case BPrivate::B_DOCUMENT_SIZE_LIMIT:
			return "over the document size limit" + told("bytes");
		case BPrivate::B_DOCUMENT_ELEMENT_LIMIT:
			return "over the element limit" + told("elements");
		case BPrivate::B_DOCUMENT_WORK_LIMIT:
			// The side the document's work leaves, under the least.
			return "over the drawing work limit: drawn at "
				+ Grouped(hit.value) + " pixels at most, under the least of "
				+ Grouped(hit.maximum);
		case BPrivate::B_RENDERER_TIME_LIMIT:
			return "over the renderer's time limit" + told("ms");
		case BPrivate::B_RENDERER_MEMORY_LIMIT:
			return "over the renderer's memory limit" + told("bytes");
		default:
			return "over a work limit";
	}
}

// What became of one file: its line on standard output, whether it got
// new icons, and for a failure (an error of the run) what standard error
// says of it.
struct file_outcome {
	std::string line;
	std::string failure;
	bool gotNewIcons;
};

// Nothing was stored for the file: the picture's load says why.
file_outcome
UnconvertedOutcome(const SelectedFile& file, const conversion_record& record)
{
	file_outcome outcome = {"", "", false};
	auto found = record.loads.find({file.targetDevice, file.targetInode});
	if (found == record.loads.end()) {
		if (file.isLink && file.targetError != 0) {
			outcome.failure = file.targetError == ENOENT
				? "a link that points nowhere"
				: "cannot be read: " + ErrnoText(file.targetError);
			outcome.line = "icons unchanged: " + outcome.failure;
			return outcome;
		}
		if (record.memoryRanOut) {
			outcome.failure = "out of memory";
			outcome.line = "icons unchanged: " + outcome.failure;
			return outcome;
		}
		outcome.line = "icons unchanged: not converted";
		return outcome;
	}
	const BPrivate::picture_load& load = found->second;
	switch (load.status) {
		case B_OK:
			outcome.failure = record.memoryRanOut ? "icons not stored: out of memory"
				: "icons not stored: the file could not be opened for its icons";
			outcome.line = outcome.failure;
			return outcome;
		case BPrivate::kNoTranslator:
			outcome.line = "icons unchanged: not a picture";
			return outcome;
		case B_NOT_ALLOWED:
			outcome.line = "icons unchanged: " + LimitText(load.limit);
			return outcome;
		case B_PERMISSION_DENIED:
		case B_ENTRY_NOT_FOUND:
		case B_IO_ERROR:
			outcome.failure = "cannot be read: " + StatusText(load.status);
			outcome.line = "icons unchanged: " + outcome.failure;
			return outcome;
		default:
			outcome.line = std::string("icons unchanged: ")
				+ BPrivate::PictureStatusText(load.status);
			return outcome;
	}
}

file_outcome
Outcome(const SelectedFile& file, const conversion_record& record)
{
	icon_digest large;
	icon_digest mini;
	ReadDigests(file.ref, &large, &mini);
	const char* largeChange = IconChange(file.large, large);
	const char* miniChange = IconChange(file.mini, mini);
	bool changed = strcmp(largeChange, "unchanged") != 0
		|| strcmp(miniChange, "unchanged") != 0;
	std::string changes = std::string("(large ") + largeChange + ", mini "
		+ miniChange + ")";

	store_summary stores = {0, B_OK, false, false};
	auto found = record.stores.find({file.device, file.inode});
	if (found != record.stores.end())
		stores = found->second;
	// One icon stored and not the other. What the file itself shows counts
	// as well as the record: memory running out may have lost a store's
	// record (or come after both stores) while the icon was written.
	bool largeStored = stores.large || strcmp(largeChange, "unchanged") != 0;
	bool miniStored = stores.mini || strcmp(miniChange, "unchanged") != 0;
	if (stores.failure == B_OK && stores.count > 0 && record.memoryRanOut
		&& !(largeStored && miniStored)) {
		stores.failure = B_NO_MEMORY;
	}
	file_outcome outcome = {"", "", false};
	if (stores.failure != B_OK) {
		outcome.failure = "icons not stored: "
			+ StoreFailureText(stores.failure, file.isLink);
		outcome.line = outcome.failure + (changed ? " " + changes : "");
		return outcome;
	}
	if (changed) {
		outcome.gotNewIcons = true;
		outcome.line = "icons changed " + changes;
		return outcome;
	}
	if (stores.count > 0) {
		outcome.line = "icons unchanged (the same icons again)";
		return outcome;
	}
	return UnconvertedOutcome(file, record);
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

// Loads the add-on, calls it with progress (NULL: none) shown meanwhile,
// unloads it. kExitSuccess or kExitFailure.
int
RunAddOn(const char* argument, const entry_ref& folder, BMessage* selection,
	RunProgress* progress)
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

	// Shown only while the add-on works, so that a message of the loading
	// has a line of its own.
	if (progress != NULL)
		progress->Start();
	{
		FreedMemoryKept kept;
		// As the platform's Tracker calls it (the add-on is built for the
		// platform).
		BPrivate::CallProcessRefs(symbol, folder, selection);
	}
	if (progress != NULL)
		progress->Finish();

	if (dlclose(image) != 0)
		ReportFile(argument, "unloading the add-on: " + Printable(dlerror()));
	return kExitSuccess;
}

} // namespace

int
RunCommand(int argc, char** argv)
{
	BPrivate::command_line arguments;
	int parsed = ParseArguments(argc, argv, {"-q", "--quiet"}, {}, &arguments);
	if (parsed != kExitSuccess)
		return parsed;
	bool quiet = !arguments.options.empty();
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
		ReadDigests(file.ref, &file.large, &file.mini);
		file.device = BPrivate::PlatformDevice((uint64)st.st_dev);
		file.inode = (int64)st.st_ino;
		file.isLink = S_ISLNK(st.st_mode);
		file.targetDevice = file.device;
		file.targetInode = file.inode;
		file.targetError = 0;
		struct stat target;
		if (file.isLink) {
			if (stat(argument, &target) == 0) {
				file.targetDevice = BPrivate::PlatformDevice((uint64)target.st_dev);
				file.targetInode = (int64)target.st_ino;
			} else
				file.targetError = errno;
		}
		files.push_back(std::move(file));
	}

	entry_ref folder;
	status_t result = get_ref_for_path(".", &folder);
	if (result != B_OK) {
		Report("the current directory cannot be the folder ("
			+ StatusText(result) + "); the add-on gets an empty folder ref");
	}

	std::vector<const char*> names;
	if (!quiet) {
		names.reserve(files.size());
		for (const SelectedFile& file : files)
			names.push_back(file.argument);
	}
	RunProgress progress(names);
	BPrivate::StartRecordingStores();
	BPrivate::StartRecordingLoads();
	int32 shortages = BPrivate::MemoryShortages();
	int loaded = RunAddOn(addon, folder, &selection, quiet ? NULL : &progress);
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
		file_outcome outcome = Outcome(file, record);
		if (!quiet)
			printf("%s: %s\n", Printable(file.argument).c_str(), outcome.line.c_str());
		if (outcome.gotNewIcons)
			changed++;
		if (!outcome.failure.empty()) {
			// Kept in order with the results when both go to one file.
			fflush(stdout);
			ReportFile(file.argument, outcome.failure);
			status = kExitSomeFilesFailed;
		}
	}
	if (files.size() > 1)
		printf("%zu of %zu files got new icons\n", changed, files.size());
	if (!FinishOutput())
		return kExitSomeFilesFailed;
	return status;
}
