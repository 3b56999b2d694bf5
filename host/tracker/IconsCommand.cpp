// tracker icons FILE... [--png DIR]: the icons files carry, on the terminal
// and as PNG files.
#include "TrackerUtils.h"

#include "IconDisplay.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

icon_pixels
pixels_of(const IconState& state)
{
	icon_pixels icon;
	icon.bits = state.pixels;
	icon.width = state.edge;
	icon.height = state.edge;
	icon.bytesPerRow = state.edge;
	return icon;
}

std::string
missing_icon(const char* which, const IconState& state)
{
	if (state.status == B_ENTRY_NOT_FOUND)
		return std::string("no ") + which + " icon";
	return std::string(which) + " icon " + StatusText(state.status);
}

// Large and mini icon side by side.
void
show_icons(const IconState& large, const IconState& mini)
{
	std::vector<std::string> largeLines;
	std::vector<std::string> miniLines;
	if (large.status == B_OK)
		RenderIconToTerminal(pixels_of(large), &largeLines);
	if (mini.status == B_OK)
		RenderIconToTerminal(pixels_of(mini), &miniLines);
	size_t count = largeLines.size() > miniLines.size() ? largeLines.size()
		: miniLines.size();
	std::string blank(B_LARGE_ICON, ' ');
	for (size_t i = 0; i < count; i++) {
		std::string line = "  ";
		if (!largeLines.empty())
			line += i < largeLines.size() ? largeLines[i] : blank;
		if (!largeLines.empty() && !miniLines.empty())
			line += "  ";
		if (i < miniLines.size())
			line += miniLines[i];
		printf("%s\n", line.c_str());
	}
}

// False when the icon could not be written.
bool
write_png(const IconState& state, const std::string& directory,
	const std::string& leaf, const char* which)
{
	std::string path = directory + "/" + leaf + "-" + which + ".png";
	std::string error;
	if (!WriteIconPng(pixels_of(state), path.c_str(), &error)) {
		fprintf(stderr, "tracker: %s: %s\n", Printable(path.c_str()).c_str(),
			error.c_str());
		return false;
	}
	printf("  wrote %s\n", Printable(path.c_str()).c_str());
	return true;
}

} // namespace

int
IconsCommand(int argc, char** argv)
{
	std::vector<const char*> files;
	const char* pngDirectory = NULL;
	bool options = true;
	for (int i = 0; i < argc; i++) {
		if (options && strcmp(argv[i], "--") == 0) {
			options = false;
			continue;
		}
		if (options && strcmp(argv[i], "--png") == 0) {
			if (i + 1 >= argc) {
				fputs("tracker icons: --png needs a directory\n", stderr);
				return kExitFailure;
			}
			pngDirectory = argv[++i];
			continue;
		}
		if (options && argv[i][0] == '-') {
			fprintf(stderr, "tracker icons: unknown option '%s'\n",
				Printable(argv[i]).c_str());
			return kExitFailure;
		}
		files.push_back(argv[i]);
	}
	if (files.empty()) {
		fputs("usage: tracker icons FILE... [--png DIR]\n", stderr);
		return kExitFailure;
	}
	if (pngDirectory != NULL) {
		struct stat st;
		if (stat(pngDirectory, &st) != 0 && (errno != ENOENT
				|| mkdir(pngDirectory, 0755) != 0 || stat(pngDirectory, &st) != 0)) {
			fprintf(stderr, "tracker icons: %s: %s\n",
				Printable(pngDirectory).c_str(), strerror(errno));
			return kExitFailure;
		}
		if (!S_ISDIR(st.st_mode)) {
			fprintf(stderr, "tracker icons: %s: not a directory\n",
				Printable(pngDirectory).c_str());
			return kExitFailure;
		}
	}

	int status = kExitSuccess;
	std::set<std::string> written;
	for (size_t i = 0; i < files.size(); i++) {
		std::string shown = Printable(files[i]);
		BEntry entry(files[i], false);
		BNode node;
		BNodeInfo info;
		status_t error = entry.InitCheck();
		if (error == B_OK && !entry.Exists())
			error = B_ENTRY_NOT_FOUND;
		if (error == B_OK)
			error = node.SetTo(&entry);
		if (error == B_OK)
			error = info.SetTo(&node);
		if (error != B_OK) {
			fprintf(stderr, "tracker: %s: %s\n", shown.c_str(),
				StatusText(error).c_str());
			status = kExitSomeFilesFailed;
			continue;
		}

		IconState large;
		IconState mini;
		ReadIcons(info, &large, &mini);
		if (large.status != B_OK && mini.status != B_OK) {
			if (large.status == B_ENTRY_NOT_FOUND && mini.status == B_ENTRY_NOT_FOUND)
				printf("%s: no icons\n", shown.c_str());
			else {
				printf("%s: %s, %s\n", shown.c_str(),
					missing_icon("large", large).c_str(),
					missing_icon("mini", mini).c_str());
			}
			continue;
		}
		if (large.status == B_OK && mini.status == B_OK)
			printf("%s: large and mini icon\n", shown.c_str());
		else if (large.status == B_OK)
			printf("%s: large icon, %s\n", shown.c_str(),
				missing_icon("mini", mini).c_str());
		else
			printf("%s: mini icon, %s\n", shown.c_str(),
				missing_icon("large", large).c_str());
		show_icons(large, mini);

		if (pngDirectory == NULL)
			continue;
		char leaf[B_FILE_NAME_LENGTH];
		entry.GetName(leaf);
		// Two FILEs with one leaf would write the same PNG files.
		if (!written.insert(leaf).second) {
			fprintf(stderr, "tracker: %s: an earlier FILE has the same name; "
				"its PNG files are kept\n", shown.c_str());
			status = kExitSomeFilesFailed;
			continue;
		}
		if ((large.status == B_OK && !write_png(large, pngDirectory, leaf, "large"))
			|| (mini.status == B_OK && !write_png(mini, pngDirectory, leaf, "mini"))) {
			status = kExitSomeFilesFailed;
		}
	}
	fflush(stdout);
	return status;
}
