// What the tracker's commands share: messages, icons read back, exit codes.
#ifndef MOSSVANE_TRACKER_UTILS_H
#define MOSSVANE_TRACKER_UTILS_H

#include "Kits.h"

#include <string>

// Exit statuses.
enum {
	kExitSuccess = 0,
	kExitSomeFilesFailed = 1,   // the rest was done
	kExitFailure = 2            // usage, or the add-on could not be run
};

// A file name as it may be shown on a terminal: control characters (C0, DEL
// and C1) and bytes that are not UTF-8 become '?', so a name cannot drive
// the terminal.
std::string Printable(const char* text);

// A short text for a status code.
std::string StatusText(status_t status);

// A node's icon of one size as read back: its status (B_OK, or why there
// is none) and its pixels when there is one.
struct IconState {
	status_t status;
	uint8 pixels[B_LARGE_ICON * B_LARGE_ICON];
	int32 edge;

	bool operator==(const IconState& other) const;
};

// Reads both icons of the entry the ref names (a link stands for itself).
void ReadIcons(const entry_ref& ref, IconState* large, IconState* mini);
void ReadIcons(BNodeInfo& info, IconState* large, IconState* mini);

int RunCommand(int argc, char** argv);
int IconsCommand(int argc, char** argv);

#endif // MOSSVANE_TRACKER_UTILS_H
