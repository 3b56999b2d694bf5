// Helpers of the tracker's commands.
#include "TrackerUtils.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// The length of the well-formed UTF-8 sequence that starts at text, with
// its code point; 0 for a byte that starts none (the NUL ends any sequence).
size_t
decode_utf8(const unsigned char* text, uint32* codePoint)
{
	unsigned char lead = text[0];
	size_t length;
	uint32 value;
	uint32 smallest;
	if (lead < 0x80) {
		*codePoint = lead;
		return 1;
	}
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
		value = lead & 0x1F;
		smallest = 0x80;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		value = lead & 0x0F;
		smallest = 0x800;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		value = lead & 0x07;
		smallest = 0x10000;
	} else
		return 0;
	for (size_t i = 1; i < length; i++) {
		if ((text[i] & 0xC0) != 0x80)
			return 0;
		value = (value << 6) | (text[i] & 0x3F);
	}
	if (value < smallest || value > 0x10FFFF
		|| (value >= 0xD800 && value <= 0xDFFF)) {
		return 0;
	}
	*codePoint = value;
	return length;
}

void
AppendByte(std::string* text, unsigned char byte)
{
	static const char kHex[] = "0123456789abcdef";
	*text += "\\x";
	*text += kHex[byte >> 4];
	*text += kHex[byte & 0xF];
}

} // namespace

// Terminals take C1 controls (U+0080 to U+009F) both as UTF-8 and as lone
// 8-bit bytes (0x9B is CSI), so those are escaped too, and so is any byte
// that is not well-formed UTF-8; the letters of any script stay.
std::string
Printable(const char* text)
{
	std::string printable;
	const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
	while (*c != '\0') {
		uint32 codePoint;
		size_t length = decode_utf8(c, &codePoint);
		if (length == 0) {
			AppendByte(&printable, *c);
			c++;
			continue;
		}
		if (codePoint == '\\')
			printable += "\\\\";
		else if (codePoint == '\t')
			printable += "\\t";
		else if (codePoint == '\n')
			printable += "\\n";
		else if (codePoint == '\r')
			printable += "\\r";
		else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) {
			for (size_t i = 0; i < length; i++)
				AppendByte(&printable, c[i]);
		} else
			printable.append(reinterpret_cast<const char*>(c), length);
		c += length;
	}
	return printable;
}

std::string
ErrnoText(int error)
{
	std::string text = strerror(error);
	if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z'
		&& (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
		text[0] = (char)(text[0] - 'A' + 'a');
	}
	return text;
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

std::string
Quoted(const char* text)
{
	return "'" + Printable(text) + "'";
}

int
ReportUsage(const std::string& message)
{
	Report(message);
	fputs("Try 'tracker --help' for more information.\n", stderr);
	return kExitFailure;
}

bool
FinishOutput()
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return true;
	int error = errno;
	Report(std::string("cannot write the output: ")
		+ ErrnoText(error));
	return false;
}

int
ParseArguments(int argc, char** argv, const std::vector<std::string>& flags,
	const std::vector<std::string>& withValue, parsed_arguments* parsed)
{
	bool options = true;
	for (int i = 0; i < argc; i++) {
		const char* argument = argv[i];
		if (options && strcmp(argument, "--") == 0) {
			options = false;
			continue;
		}
		// A lone "-" is an operand, as for most tools.
		if (!options || argument[0] != '-' || argument[1] == '\0') {
			parsed->operands.push_back(argument);
			continue;
		}
		std::string name = argument;
		std::string value;
		size_t equals = name.find('=');
		bool hasValue = false;
		if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
			value = name.substr(equals + 1);
			name = name.substr(0, equals);
			hasValue = true;
		}
		bool takesValue = false;
		for (const std::string& option : withValue)
			takesValue = takesValue || option == name;
		bool isFlag = false;
		for (const std::string& flag : flags)
			isFlag = isFlag || flag == name;
		if (!takesValue && !isFlag)
			return ReportUsage("unknown option " + Quoted(argument));
		if (isFlag && hasValue)
			return ReportUsage("option " + name + " takes no value");
		if (takesValue && !hasValue) {
			if (i + 1 >= argc)
				return ReportUsage("option " + name + " needs a value");
			value = argv[++i];
		}
		parsed->options.push_back(name);
		parsed->values.push_back(value);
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
		default: {
			char text[32];
			snprintf(text, sizeof(text), "error 0x%08x", (unsigned)status);
			return text;
		}
	}
}

std::string
IconState::DrawnSize() const
{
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
	if (right < 0)
		return "empty";
	return std::to_string(right - left + 1) + "x" + std::to_string(bottom - top + 1);
}

bool
IconState::operator==(const IconState& other) const
{
	if (status != other.status || edge != other.edge)
		return false;
	return status != B_OK || memcmp(pixels, other.pixels, (size_t)edge * edge) == 0;
}

namespace {

void
read_icon(BNodeInfo& info, icon_size which, IconState* state)
{
	state->edge = (int32)which;
	memset(state->pixels, 0, sizeof(state->pixels));
	BBitmap bitmap(BRect(0, 0, (float)(which - 1), (float)(which - 1)), B_CMAP8);
	state->status = bitmap.InitCheck();
	if (state->status != B_OK)
		return;
	state->status = info.GetIcon(&bitmap, which);
	if (state->status != B_OK)
		return;
	const uint8* bits = static_cast<const uint8*>(bitmap.Bits());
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
	BEntry entry(&ref, false);
	BNode node(&entry);
	BNodeInfo info(&node);
	if (info.InitCheck() != B_OK) {
		status_t status = node.InitCheck() != B_OK ? node.InitCheck()
			: info.InitCheck();
		large->status = mini->status = status;
		large->edge = B_LARGE_ICON;
		mini->edge = B_MINI_ICON;
		return;
	}
	ReadIcons(info, large, mini);
}
