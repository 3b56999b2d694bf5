// tracker icons FILE... [--png DIR]: the icons files carry, on the terminal
// and as PNG files.
#include "TrackerUtils.h"

#include "IconDisplay.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Goes through the named files one by one, reads the large and mini icon from each one's node
// info, and describes, draws or exports them, or removes them with --remove. IconsCommand settles
// the options first; then OpenNodeInfo, ReadIcons and DescribeIcons run in that order for a file,
// and the status in each IconState decides what may be drawn or written. A file that fails is
// reported and the loop goes on, with the exit status remembering it. Across files, png_folder
// keeps whether the directory exists, and a set of leaf names keeps one file's PNGs from replacing
// another's. The icon_pixels made here borrow the pixels of the IconState, which must outlive
// them.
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

// Large and mini icon side by side.
void
show_icons(const IconState& large, const IconState& mini)
{
	std::vector<std::string> largeLines;
	std::vector<std::string> miniLines;
	// An icon that was not read leaves its list empty, and the loop below then gives it no column.
	if (large.status == B_OK)
		RenderIconToTerminal(pixels_of(large), &largeLines);
	if (mini.status == B_OK)
		RenderIconToTerminal(pixels_of(mini), &miniLines);
	size_t count = largeLines.size() > miniLines.size() ? largeLines.size()
		: miniLines.size();
	// Stands in for the large icon once its rows run out, so that any further mini rows keep their
	// column.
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

// The directory PNG files go to, made only when the first one is written.
struct png_folder {
	// Borrowed: the caller's string must outlive this struct.
	const char* path;
	// Also set when the directory was there from the start, in which case mkdir is never called.
	bool ready;
};

// False when the icon could not be written (reported).
bool
write_png(const IconState& state, png_folder* folder, const std::string& leaf,
	const char* which, bool quiet)
{
	if (!folder->ready) {
		// EEXIST is accepted because the directory may have appeared since the options were
		// checked. mkdir makes the last component only, so a missing parent is an error here.
		// After a failure ready stays false, and the next icon tries again.
		if (mkdir(folder->path, 0777) != 0 && errno != EEXIST) {
			ReportFile(folder->path, ErrnoText(errno));
			return false;
		}
		folder->ready = true;
	}
	// The leaf keeps its extension: photo.jpg in folder out gives out/photo.jpg-large.png.
	std::string path = std::string(folder->path) + "/" + leaf + "-" + which + ".png";
	std::string error;
	if (!WriteIconPng(pixels_of(state), path.c_str(), &error)) {
		ReportFile(path.c_str(), error);
		return false;
	}
	if (!quiet)
		printf("  wrote %s\n", Printable(path.c_str()).c_str());
	return true;
}

// What a file's icons are, for its line: "large and mini icon (32x24,
// 16x12)" and the like; reasons an icon cannot be read go to problems.
std::string
DescribeIcons(const IconState& large, const IconState& mini,
	std::string* problems)
{
	const IconState* states[2] = {&large, &mini};
	const char* names[2] = {"large", "mini"};
	std::string present;
	std::string sizes;
	std::string absent;
	for (int i = 0; i < 2; i++) {
		const IconState& state = *states[i];
		if (state.status == B_OK) {
			present += present.empty() ? names[i] : std::string(" and ") + names[i];
			sizes += sizes.empty() ? state.DrawnSize() : ", " + state.DrawnSize();
			continue;
		}
		// An icon that exists but cannot be read is a problem, not an absence, so it is left out
		// of the description and named in problems instead.
		if (state.status != B_ENTRY_NOT_FOUND) {
			if (!problems->empty())
				*problems += ", ";
			*problems += std::string(names[i]) + " icon " + StatusText(state.status);
			continue;
		}
		absent += std::string(", no ") + names[i] + " icon";
	}
	// This is also the answer when an icon was unreadable and none could be read; problems then
	// says more.
	if (present.empty())
		return "no icons";
	// The " and " put between two names decides the plural. A large icon alone, drawn at 32x24,
	// gives "large icon (32x24), no mini icon".
	return present + " icon" + (present.find(" and ") != std::string::npos ? "s" : "")
		+ " (" + sizes + ")" + absent;
}

// Why a file's icons cannot be read at all; a file that may not be read is
// said to be so, so that it is not taken for one without icons.
std::string
UnreadableText(status_t error)
{
	if (error == B_PERMISSION_DENIED || error == B_IO_ERROR)
		return "cannot be read: " + StatusText(error);
	return StatusText(error);
}

// Opens the node-info of the entry at path (a link stands for itself).
// B_OK, or why it cannot be had.
status_t
OpenNodeInfo(const char* path, BEntry& entry, BNode& node, BNodeInfo& info)
{
	// Each step runs only if those before it succeeded, so the first failure is the one returned.
	// The caller owns the three objects and keeps them alive while it uses info.
	status_t error = entry.InitCheck();
	struct stat st;
	// A file in a folder that may not be entered is not a missing one.
	if (error == B_OK && lstat(path, &st) != 0)
		error = errno == EACCES ? B_PERMISSION_DENIED : B_ENTRY_NOT_FOUND;
	if (error == B_OK)
		error = node.SetTo(&entry);
	if (error == B_OK)
		error = info.SetTo(&node);
	return error;
}

int
RemoveIcons(const std::vector<const char*>& files)
{
	int status = kExitSuccess;
	for (const char* file : files) {
		BEntry entry(file, false);
		BNode node;
		BNodeInfo info;
		status_t error = OpenNodeInfo(file, entry, node, info);
		IconState large;
		IconState mini;
		if (error == B_OK)
			ReadIcons(info, &large, &mini);
		if (error == B_OK)
			error = info.SetIcon(NULL, B_LARGE_ICON);
		if (error == B_OK)
			error = info.SetIcon(NULL, B_MINI_ICON);
		if (error != B_OK) {
			ReportFile(file, "icons not removed: " + StatusText(error));
			status = kExitSomeFilesFailed;
			continue;
		}
		printf("%s: %s\n", Printable(file).c_str(),
			RemovedIcons(large, mini).c_str());
	}
	if (!FinishOutput())
		return kExitSomeFilesFailed;
	return status;
}

} // namespace

int
IconsCommand(int argc, char** argv)
{
	BPrivate::command_line arguments;
	int parsed = ParseArguments(argc, argv, {"-q", "--quiet", "--remove"},
		{"--png", "--color"}, &arguments);
	if (parsed != kExitSuccess)
		return parsed;
	bool quiet = false;
	bool remove = false;
	bool hasPng = false;
	std::string pngValue;
	const char* pngDirectory = NULL;
	std::string color = "auto";
	for (size_t i = 0; i < arguments.options.size(); i++) {
		const std::string& option = arguments.options[i];
		if (option == "-q" || option == "--quiet")
			quiet = true;
		else if (option == "--remove")
			remove = true;
		else if (option == "--png") {
			hasPng = true;
			pngValue = arguments.values[i];
		} else if (option == "--color")
			color = arguments.values[i];
	}
	if (!BPrivate::IsColorChoice(color))
		return ReportUsage("--color takes auto, always or never, not " + Quoted(color.c_str()));
	std::vector<const char*> files;
	for (const std::string& operand : arguments.operands)
		files.push_back(operand.c_str());
	if (files.empty())
		return ReportUsage("icons: no FILE given");
	if (remove) {
		if (hasPng || quiet)
			return ReportUsage("--remove goes with no other option");
		return RemoveIcons(files);
	}
	png_folder folder = {NULL, false};
	if (hasPng) {
		if (pngValue.empty())
			return ReportUsage("--png needs a directory");
		pngDirectory = pngValue.c_str();
		struct stat st;
		if (stat(pngDirectory, &st) == 0) {
			if (!S_ISDIR(st.st_mode))
				return ReportUsage("--png " + Quoted(pngDirectory) + ": not a directory");
			folder.ready = true;
		} else if (errno != ENOENT) {
			ReportFile(pngDirectory, ErrnoText(errno));
			return kExitFailure;
		}
		folder.path = pngDirectory;
	}
	bool pictures = !quiet && BPrivate::WantsColor(color);

	int status = kExitSuccess;
	std::set<std::string> written;
	for (size_t i = 0; i < files.size(); i++) {
		std::string shown = Printable(files[i]);
		BEntry entry(files[i], false);
		BNode node;
		BNodeInfo info;
		status_t error = OpenNodeInfo(files[i], entry, node, info);
		if (error != B_OK) {
			ReportFile(files[i], UnreadableText(error));
			status = kExitSomeFilesFailed;
			continue;
		}

		IconState large;
		IconState mini;
		ReadIcons(info, &large, &mini);
		// Neither icon could be asked for: the file's icons cannot be read,
		// which is not the same as its having none.
		if (large.status == mini.status && large.status != B_OK
			&& large.status != B_ENTRY_NOT_FOUND) {
			ReportFile(files[i], UnreadableText(large.status));
			status = kExitSomeFilesFailed;
			continue;
		}
		std::string problems;
		std::string description = DescribeIcons(large, mini, &problems);
		if (!problems.empty()) {
			ReportFile(files[i], problems);
			status = kExitSomeFilesFailed;
		}
		if (!quiet)
			printf("%s: %s\n", shown.c_str(), description.c_str());
		if (large.status != B_OK && mini.status != B_OK)
			continue;
		if (pictures)
			show_icons(large, mini);

		if (pngDirectory == NULL)
			continue;
		char leaf[B_FILE_NAME_LENGTH];
		entry.GetName(leaf);
		// Two FILEs with one leaf would write the same PNG files.
		if (!written.insert(leaf).second) {
			ReportFile(files[i], "an earlier FILE has the same name; its PNG "
				"files are kept");
			status = kExitSomeFilesFailed;
			continue;
		}
		if ((large.status == B_OK
				&& !write_png(large, &folder, leaf, "large", quiet))
			|| (mini.status == B_OK
				&& !write_png(mini, &folder, leaf, "mini", quiet))) {
			status = kExitSomeFilesFailed;
		}
	}
	if (!FinishOutput())
		return kExitSomeFilesFailed;
	return status;
}
