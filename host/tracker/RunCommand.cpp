// tracker run ADDON FILE...: what the Add-Ons menu does.
#include "TrackerUtils.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

typedef void (*ProcessRefsFunction)(entry_ref, BMessage*, void*);

struct SelectedFile {
	const char* argument;
	entry_ref ref;
	IconState large;
	IconState mini;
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

	ProcessRefsFunction processRefs;
	memcpy(&processRefs, &symbol, sizeof(processRefs));
	processRefs(folder, selection, NULL);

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
		files.push_back(file);
	}

	entry_ref folder;
	status_t result = get_ref_for_path(".", &folder);
	if (result != B_OK) {
		Report("the current directory cannot be the folder ("
			+ StatusText(result) + "); the add-on gets an empty folder ref");
	}

	if (RunAddOn(addon, folder, &selection) != kExitSuccess)
		return kExitFailure;

	size_t changed = 0;
	for (size_t i = 0; i < files.size(); i++) {
		IconState large;
		IconState mini;
		ReadIcons(files[i].ref, &large, &mini);
		std::string shown = Printable(files[i].argument);
		const char* largeChange = IconChange(files[i].large, large);
		const char* miniChange = IconChange(files[i].mini, mini);
		if (strcmp(largeChange, "unchanged") == 0
			&& strcmp(miniChange, "unchanged") == 0) {
			printf("%s: icons unchanged\n", shown.c_str());
		} else {
			printf("%s: icons changed (large %s, mini %s)\n", shown.c_str(),
				largeChange, miniChange);
			changed++;
		}
	}
	if (files.size() > 1)
		printf("%zu of %zu files got new icons\n", changed, files.size());
	if (!FinishOutput())
		return kExitSomeFilesFailed;
	return status;
}
