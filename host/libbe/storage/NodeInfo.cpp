// BNodeInfo: a node's icons. A file's icon is one of its attributes; on
// Linux an attribute is a "user.haiku." extended attribute whose value is
// the type code (4 bytes, host order) followed by the data, the layout the
// platform's own tools use on Linux hosts.
#include "Kits.h"

#include "StorageUtils.h"
#include "../interface/DrawingEngine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include <string>

namespace {

const char* const kLargeIconAttribute = "BEOS:L:STD_ICON";
const char* const kMiniIconAttribute = "BEOS:M:STD_ICON";
const char* const kAttributePrefix = "user.haiku.";
const size_t kTypeCodeSize = sizeof(type_code);
const size_t kLargestIcon = B_LARGE_ICON * B_LARGE_ICON;

// '%' and '/' cannot stand in an xattr name the way the tools expect them.
std::string
xattr_name(const char* attribute)
{
	std::string name(kAttributePrefix);
	for (const char* c = attribute; *c != '\0'; c++) {
		if (*c == '%')
			name += "%%";
		else if (*c == '/')
			name += "%\\";
		else
			name += *c;
	}
	return name;
}

// The node's descriptor is an O_PATH one, on which the f*xattr calls are
// refused; its /proc link reaches the very inode it holds (a link stays
// the link) without looking its path up again.
void
descriptor_path(int fd, char* buffer, size_t size)
{
	snprintf(buffer, size, "/proc/self/fd/%d", fd);
}

bool
icon_geometry(icon_size which, const char** attribute, type_code* type)
{
	switch (which) {
		case B_LARGE_ICON:
			*attribute = kLargeIconAttribute;
			*type = B_LARGE_ICON_TYPE;
			return true;
		case B_MINI_ICON:
			*attribute = kMiniIconAttribute;
			*type = B_MINI_ICON_TYPE;
			return true;
		default:
			return false;
	}
}

// Where an icon of that size is kept on the node: the path that reaches the
// node through its descriptor, the attribute's name and its type code.
struct icon_attribute {
	char target[64];
	std::string name;
	type_code type;
};

// B_OK, B_BAD_VALUE (not an icon size), B_NO_MEMORY.
status_t
locate_icon(int fd, icon_size which, icon_attribute* icon)
{
	const char* attribute;
	if (!icon_geometry(which, &attribute, &icon->type))
		return B_BAD_VALUE;
	descriptor_path(fd, icon->target, sizeof(icon->target));
	try {
		icon->name = xattr_name(attribute);
	} catch (...) {
		return B_NO_MEMORY;
	}
	return B_OK;
}

// A bitmap an icon of that size can be copied from or into.
bool
fits_icon(const BBitmap* bitmap, icon_size which)
{
	if (bitmap == NULL || bitmap->InitCheck() != B_OK
		|| bitmap->ColorSpace() != B_CMAP8) {
		return false;
	}
	BRect bounds = bitmap->Bounds();
	float last = (float)((int32)which - 1);
	return bounds.Width() == last && bounds.Height() == last
		&& bitmap->BytesPerRow() >= (int32)which
		&& bitmap->BitsLength() >= bitmap->BytesPerRow() * (int32)which;
}

// The attribute is written with a single setxattr, so a reader sees the
// old icon or the new one, never a mixture. The node's contents are not
// touched. Linux refuses user attributes on links and special files
// (B_NOT_ALLOWED) and on files the caller may not write
// (B_PERMISSION_DENIED).
status_t
store_icon(int fd, const BBitmap* icon, icon_size which)
{
	icon_attribute where;
	status_t status = locate_icon(fd, which, &where);
	if (status != B_OK)
		return status;
	if (icon != NULL && !fits_icon(icon, which))
		return B_BAD_VALUE;
	// A drawing that ran out of memory left pixels that are no icon.
	if (icon != NULL && BPrivate::DrawingEngine::Unfinished(icon))
		return B_NO_MEMORY;
	status = BPrivate::run_storage_step(BPrivate::B_STEP_STORING_ICON, NULL);
	if (status != B_OK)
		return status;
	const char* target = where.target;
	const std::string& name = where.name;
	type_code type = where.type;

	if (icon == NULL) {
		if (removexattr(target, name.c_str()) != 0 && errno != ENODATA)
			return BPrivate::status_for_errno(errno);
		return B_OK;
	}

	uint8 value[kTypeCodeSize + kLargestIcon];
	memcpy(value, &type, kTypeCodeSize);
	const uint8* bits = static_cast<const uint8*>(icon->Bits());
	int32 bytesPerRow = icon->BytesPerRow();
	for (int32 row = 0; row < (int32)which; row++) {
		memcpy(value + kTypeCodeSize + row * (int32)which,
			bits + row * bytesPerRow, (size_t)which);
	}
	size_t length = kTypeCodeSize + (size_t)which * (size_t)which;
	if (setxattr(target, name.c_str(), value, length, 0) != 0)
		return BPrivate::status_for_errno(errno);
	return B_OK;
}

} // namespace

BNodeInfo::BNodeInfo()
	:
	fNode(NULL),
	fStatus(B_NO_INIT)
{
}

BNodeInfo::BNodeInfo(BNode* node)
	:
	fNode(NULL),
	fStatus(B_NO_INIT)
{
	SetTo(node);
}

BNodeInfo::~BNodeInfo()
{
}

// B_OK, B_BAD_VALUE (no node, or one that is not open).
status_t
BNodeInfo::SetTo(BNode* node)
{
	fNode = NULL;
	if (node == NULL || node->InitCheck() != B_OK)
		return fStatus = B_BAD_VALUE;
	status_t status = BPrivate::run_storage_step(
		BPrivate::B_STEP_ATTACHING_NODE_INFO, NULL);
	if (status != B_OK)
		return fStatus = status;
	fNode = node;
	return fStatus = B_OK;
}

status_t
BNodeInfo::InitCheck() const
{
	return fStatus;
}

// Every call on a usable node-info goes into the store record.
status_t
BNodeInfo::SetIcon(const BBitmap* icon, icon_size which)
{
	if (fStatus != B_OK)
		return B_NO_INIT;
	status_t status = store_icon(fNode->fFd, icon, which);
	BPrivate::record_store(fNode->fFd, which, status);
	return status;
}

// B_OK, B_NO_INIT, B_BAD_VALUE (size, or a bitmap that cannot hold the
// icon), B_ENTRY_NOT_FOUND (no icon of that size), B_BAD_DATA (an
// attribute of the wrong type or length), and the host's refusals.
status_t
BNodeInfo::GetIcon(BBitmap* icon, icon_size which) const
{
	if (fStatus != B_OK)
		return B_NO_INIT;
	icon_attribute where;
	status_t status = locate_icon(fNode->fFd, which, &where);
	if (status != B_OK)
		return status;
	if (!fits_icon(icon, which))
		return B_BAD_VALUE;
	const char* target = where.target;
	const std::string& name = where.name;
	type_code type = where.type;

	// One byte more than an icon takes, to tell an oversized one.
	uint8 value[kTypeCodeSize + kLargestIcon + 1];
	size_t expected = kTypeCodeSize + (size_t)which * (size_t)which;
	ssize_t length = getxattr(target, name.c_str(), value, expected + 1);
	if (length < 0) {
		if (errno == ERANGE)
			return B_BAD_DATA;
		return BPrivate::status_for_errno(errno);
	}
	type_code found;
	if ((size_t)length != expected)
		return B_BAD_DATA;
	memcpy(&found, value, kTypeCodeSize);
	if (found != type)
		return B_BAD_DATA;

	uint8* bits = static_cast<uint8*>(icon->Bits());
	int32 bytesPerRow = icon->BytesPerRow();
	for (int32 row = 0; row < (int32)which; row++) {
		memcpy(bits + row * bytesPerRow,
			value + kTypeCodeSize + row * (int32)which, (size_t)which);
	}
	return B_OK;
}
