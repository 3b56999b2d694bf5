// Helpers of the tracker's commands.
#include "TrackerUtils.h"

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

} // namespace

// Terminals take C1 controls (U+0080 to U+009F) both as UTF-8 and as lone
// 8-bit bytes (0x9B is CSI), so those go too, and so does any byte that is
// not well-formed UTF-8; the letters of any script stay.
std::string
Printable(const char* text)
{
	std::string printable;
	const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
	while (*c != '\0') {
		uint32 codePoint;
		size_t length = decode_utf8(c, &codePoint);
		if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0)) {
			printable += '?';
			c += length == 0 ? 1 : length;
			continue;
		}
		printable.append(reinterpret_cast<const char*>(c), length);
		c += length;
	}
	return printable;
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
