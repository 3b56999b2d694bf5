// What the tracker's commands share: messages, options, icons read back,
// exit codes.
#ifndef MOSSVANE_TRACKER_UTILS_H
#define MOSSVANE_TRACKER_UTILS_H

#include "Kits.h"

#include "CommandLine.h"

#include <string>
#include <vector>

// Exit statuses.
enum {
	kExitSuccess = 0,
	kExitSomeFilesFailed = 1,   // the rest was done
	kExitFailure = 2            // usage, or the add-on could not be run
};

// A file name as it may be shown on a terminal (BPrivate::PrintableName).
std::string Printable(const char* text);
// The same in single quotes, for words of a usage message.
std::string Quoted(const char* text);

// A short text for a status code, and for an errno value, both in the
// same lower-case style.
std::string StatusText(status_t status);
std::string ErrnoText(int error);

// "tracker: FILE: reason" on standard error (an empty FILE shows as '').
void ReportFile(const char* file, const std::string& reason);
// "tracker: message" on standard error.
void Report(const std::string& message);
// A usage error: what was wrong and where to find help. kExitFailure.
int ReportUsage(const std::string& message);

// Flushes standard output; a write error (a full disk, a closed pipe) is
// reported. False then.
bool FinishOutput();

// Splits argv into options (anywhere before "--") and operands. Options
// in withValue take a value; every other option is checked against flags.
// kExitSuccess, or kExitFailure after reporting the usage error.
int ParseArguments(int argc, char** argv,
	const std::vector<std::string>& flags,
	const std::vector<std::string>& withValue, BPrivate::command_line* parsed);

// A node's icon of one size as read back: its status (B_OK, or why there
// is none) and its pixels when there is one.
struct IconState {
	status_t status;
	uint8 pixels[B_LARGE_ICON * B_LARGE_ICON];
	int32 edge;

	bool operator==(const IconState& other) const;
	// The size of the drawn part (the bounding box of the pixels that are
	// not transparent), as "WxH", or "empty".
	std::string DrawnSize() const;
};

// Reads both icons of the entry the ref names (a link stands for itself).
void ReadIcons(const entry_ref& ref, IconState* large, IconState* mini);
void ReadIcons(BNodeInfo& info, IconState* large, IconState* mini);

// What tracker icons --remove says it took away, from the icons read just
// before: "large and mini icons removed", "mini icon removed", "had no
// icons". An icon that was there but could not be read is removed too.
std::string RemovedIcons(const IconState& large, const IconState& mini);

int RunCommand(int argc, char** argv);
int IconsCommand(int argc, char** argv);

#endif // MOSSVANE_TRACKER_UTILS_H
