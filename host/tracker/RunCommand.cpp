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
icon_change(const IconState& before, const IconState& after)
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
addon_path(const char* argument)
{
	if (strchr(argument, '/') != NULL)
		return argument;
	return std::string("./") + argument;
}

// Loads the add-on, calls it, unloads it. kExitSuccess or kExitFailure.
int
run_addon(const char* argument, const entry_ref& folder, BMessage* selection)
{
	std::string path = addon_path(argument);
	std::string shown = Printable(argument);

	// dlopen would block on a FIFO and read a device: only regular files.
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		fprintf(stderr, "tracker: cannot load add-on '%s': %s\n", shown.c_str(),
			strerror(errno));
		return kExitFailure;
	}
	if (!S_ISREG(st.st_mode)) {
		fprintf(stderr, "tracker: cannot load add-on '%s': not a regular file\n",
			shown.c_str());
		return kExitFailure;
	}

	// RTLD_NOW: a symbol the image needs and nobody has is an error now,
	// not a crash halfway through the selection.
	void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (image == NULL) {
		fprintf(stderr, "tracker: cannot load add-on '%s': %s\n", shown.c_str(),
			Printable(dlerror()).c_str());
		return kExitFailure;
	}
	dlerror();
	void* symbol = dlsym(image, "process_refs");
	if (symbol == NULL) {
		fprintf(stderr, "tracker: add-on '%s' has no process_refs\n",
			shown.c_str());
		dlclose(image);
		return kExitFailure;
	}

	ProcessRefsFunction processRefs;
	memcpy(&processRefs, &symbol, sizeof(processRefs));
	processRefs(folder, selection, NULL);

	if (dlclose(image) != 0) {
		fprintf(stderr, "tracker: unloading add-on '%s': %s\n", shown.c_str(),
			Printable(dlerror()).c_str());
	}
	return kExitSuccess;
}

} // namespace

int
RunCommand(int argc, char** argv)
{
	int first = 0;
	if (first < argc && strcmp(argv[first], "--") == 0)
		first++;
	if (first < argc && argv[first][0] == '-') {
		fprintf(stderr, "tracker run: unknown option '%s'\n",
			Printable(argv[first]).c_str());
		return kExitFailure;
	}
	if (argc - first < 2) {
		fputs("usage: tracker run ADDON FILE...\n", stderr);
		return kExitFailure;
	}
	const char* addon = argv[first];

	int status = kExitSuccess;
	BMessage selection(B_REFS_RECEIVED);
	std::vector<SelectedFile> files;
	files.reserve(argc - first - 1);
	for (int i = first + 1; i < argc; i++) {
		std::string shown = Printable(argv[i]);
		struct stat st;
		if (lstat(argv[i], &st) != 0) {
			fprintf(stderr, "tracker: %s: %s; left out of the selection\n",
				shown.c_str(), strerror(errno));
			status = kExitSomeFilesFailed;
			continue;
		}
		SelectedFile file;
		file.argument = argv[i];
		status_t result = get_ref_for_path(argv[i], &file.ref);
		if (result == B_OK)
			result = selection.AddRef("refs", &file.ref);
		if (result != B_OK) {
			fprintf(stderr, "tracker: %s: cannot be selected: %s\n",
				shown.c_str(), StatusText(result).c_str());
			status = kExitSomeFilesFailed;
			continue;
		}
		ReadIcons(file.ref, &file.large, &file.mini);
		files.push_back(file);
	}

	entry_ref folder;
	status_t result = get_ref_for_path(".", &folder);
	if (result != B_OK) {
		fprintf(stderr, "tracker: the current directory cannot be the folder "
			"(%s); the add-on gets an empty folder ref\n",
			StatusText(result).c_str());
	}

	if (run_addon(addon, folder, &selection) != kExitSuccess)
		return kExitFailure;

	for (size_t i = 0; i < files.size(); i++) {
		IconState large;
		IconState mini;
		ReadIcons(files[i].ref, &large, &mini);
		std::string shown = Printable(files[i].argument);
		const char* largeChange = icon_change(files[i].large, large);
		const char* miniChange = icon_change(files[i].mini, mini);
		if (strcmp(largeChange, "unchanged") == 0
			&& strcmp(miniChange, "unchanged") == 0) {
			printf("%s: icons unchanged\n", shown.c_str());
		} else {
			printf("%s: icons changed (large %s, mini %s)\n", shown.c_str(),
				largeChange, miniChange);
		}
	}
	return status;
}
