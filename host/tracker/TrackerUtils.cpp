// Helpers of the tracker's commands.
#include "TrackerUtils.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

std::string
Printable(const char* text)
{
	return BPrivate::PrintableName(text, strlen(text));
}

std::string
Quoted(const char* text)
{
	return BPrivate::QuotedName(text);
}

std::string
ErrnoText(int error)
{
	return BPrivate::ErrnoText(error);
}

void
Report(const std::string& message)
{
	fprintf(stderr, "tracker: %s\n", message.c_str());
}

void
ReportFile(const char* file, const std::string& reason)
{
	// An empty name would leave the message with nothing before its colon.
	Report((file[0] == '\0' ? std::string("''") : Printable(file)) + ": " + reason);
}

int
ReportUsage(const std::string& message)
{
	return BPrivate::ReportUsageError("tracker", message);
}

bool
FinishOutput()
{
	return BPrivate::FinishStandardOutput("tracker");
}

// A usage error is reported here already, so a caller only has to return any result other than
// kExitSuccess as its own exit status, as RunCommand does.
int
ParseArguments(int argc, char** argv, const std::vector<std::string>& flags,
	const std::vector<std::string>& withValue, BPrivate::command_line* parsed)
{
	std::string error;
	if (!BPrivate::SplitCommandLine(std::vector<std::string>(argv, argv + argc),
			flags, withValue, parsed, &error)) {
		return ReportUsage(error);
	}
	return kExitSuccess;
}

std::string
StatusText(status_t status)
{
	switch (status) {
		case B_OK:
			return "no error";
		case B_NO_MEMORY:
			return "out of memory";
		case B_PERMISSION_DENIED:
			return "permission denied";
		case B_BAD_VALUE:
			return "not a name an entry can have";
		case B_NOT_ALLOWED:
			return "operation not allowed";
		case B_BAD_DATA:
			return "damaged";
		case B_ENTRY_NOT_FOUND:
			return "no such file or directory";
		case B_NAME_TOO_LONG:
			return "name too long";
		case B_NOT_A_DIRECTORY:
			return "not a directory";
		case B_LINK_LIMIT:
			return "too many symbolic links";
		case B_UNSUPPORTED:
			return "not supported";
		case B_IO_ERROR:
			return "input/output error";
		default: {
			char text[32];
			// The cast prints a negative code as its 32-bit pattern, always eight digits, so the
			// text is 16 characters and fits the buffer.
			snprintf(text, sizeof(text), "error 0x%08x", (unsigned)status);
			return text;
		}
	}
}

std::string
IconState::DrawnSize() const
{
	// The box starts inside out, so the first drawn pixel sets all four sides. Pixels drawn at x 3
	// to 10 in row 5 alone give "8x1", as both ends count.
	int32 left = edge, top = edge, right = -1, bottom = -1;
	for (int32 y = 0; y < edge; y++) {
		for (int32 x = 0; x < edge; x++) {
			if (pixels[y * edge + x] == B_TRANSPARENT_MAGIC_CMAP8)
				continue;
			left = x < left ? x : left;
			right = x > right ? x : right;
			top = y < top ? y : top;
			bottom = y > bottom ? y : bottom;
		}
	}
	// Still -1 only when every pixel was transparent.
	if (right < 0)
		return "empty";
	return std::to_string(right - left + 1) + "x" + std::to_string(bottom - top + 1);
}

bool
IconState::operator==(const IconState& other) const
{
	if (status != other.status || edge != other.edge)
		return false;
	// Two icons that failed with the same status are equal whatever their pixels hold. Only edge *
	// edge bytes are compared, since a mini icon fills just the start of an array sized for the
	// large one.
	return status != B_OK || memcmp(pixels, other.pixels, (size_t)edge * edge) == 0;
}

namespace {

void
read_icon(BNodeInfo& info, icon_size which, IconState* state)
{
	state->edge = (int32)which;
	memset(state->pixels, 0, sizeof(state->pixels));
	// A BRect includes its right and bottom edges, so a 32 pixel icon needs 0 to 31.
	BBitmap bitmap(BRect(0, 0, (float)(which - 1), (float)(which - 1)), B_CMAP8);
	state->status = bitmap.InitCheck();
	if (state->status != B_OK)
		return;
	state->status = info.GetIcon(&bitmap, which);
	if (state->status != B_OK)
		return;
	const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
	// Copied row by row because the bitmap may pad its rows, while state->pixels is packed with no
	// gaps, as DrawnSize indexes it.
	for (int32 row = 0; row < (int32)which; row++)
		memcpy(state->pixels + row * which, bits + row * bitmap.BytesPerRow(), which);
}

} // namespace

void
ReadIcons(BNodeInfo& info, IconState* large, IconState* mini)
{
	read_icon(info, B_LARGE_ICON, large);
	read_icon(info, B_MINI_ICON, mini);
}

void
ReadIcons(const entry_ref& ref, IconState* large, IconState* mini)
{
	// false keeps the entry from following a link, so the link's own icons are read.
	BEntry entry(&ref, false);
	BNode node(&entry);
	BNodeInfo info(&node);
	if (info.InitCheck() != B_OK) {
		// The node's error comes first, as it is the cause when the node could not be opened.
		status_t status = node.InitCheck() != B_OK ? node.InitCheck()
			: info.InitCheck();
		// The pixels stay unset on this path, so check status before using them.
		large->status = mini->status = status;
		large->edge = B_LARGE_ICON;
		mini->edge = B_MINI_ICON;
		return;
	}
	ReadIcons(info, large, mini);
}

std::string
RemovedIcons(const IconState& large, const IconState& mini)
{
	// A status such as B_IO_ERROR counts as an icon that was there; only B_ENTRY_NOT_FOUND means
	// none.
	bool hadLarge = large.status != B_ENTRY_NOT_FOUND;
	bool hadMini = mini.status != B_ENTRY_NOT_FOUND;
	if (hadLarge && hadMini)
		return "large and mini icons removed";
	if (hadLarge)
		return "large icon removed";
	if (hadMini)
		return "mini icon removed";
	return "had no icons";
}
