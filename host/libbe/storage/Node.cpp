// BNode: an open handle on the entry itself. Opened with O_PATH, so that
// opening never blocks (FIFOs, devices), never runs a device's open, never
// opens the contents for reading or writing, and keeps a link the link.
#include "Kits.h"

#include "StorageUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

BNode::BNode()
	:
	fFd(-1),
	fStatus(B_NO_INIT)
{
}

BNode::BNode(const BEntry* entry)
	:
	fFd(-1),
	fStatus(B_NO_INIT)
{
	SetTo(entry);
}

BNode::BNode(const char* path)
	:
	fFd(-1),
	fStatus(B_NO_INIT)
{
	SetTo(path);
}

BNode::~BNode()
{
	Unset();
}

// The node is opened relative to a descriptor of the entry's directory,
// taken once that descriptor is checked to be the very directory the entry
// was set in: if another directory has been moved into its place meanwhile,
// the node is not opened at all rather than opened on that one's file.
// B_OK, B_BAD_VALUE (no entry), the entry's InitCheck, B_ENTRY_NOT_FOUND
// (no such entry, or its directory is not the entry's any more),
// B_PERMISSION_DENIED, B_NO_MEMORY.
status_t
BNode::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == NULL)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();

	status_t status = BPrivate::run_storage_step(BPrivate::B_STEP_OPENING_NODE,
		entry->fPath);
	if (status != B_OK)
		return fStatus = status;

	int directory;
	std::string leaf;
	status = BPrivate::open_entry_directory(entry->fPath,
		entry->fDirectoryDevice, entry->fDirectoryInode, &directory, &leaf);
	if (status != B_OK)
		return fStatus = status;
	int fd = openat(directory, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
	int error = fd < 0 ? errno : 0;
	close(directory);
	if (fd < 0)
		return fStatus = BPrivate::status_for_errno(error);
	fFd = fd;
	return fStatus = B_OK;
}

// A path names the entry itself (a link is not followed).
status_t
BNode::SetTo(const char* path)
{
	BEntry entry(path, false);
	return SetTo(&entry);
}

void
BNode::Unset()
{
	if (fFd >= 0)
		close(fFd);
	fFd = -1;
	fStatus = B_NO_INIT;
}

status_t
BNode::InitCheck() const
{
	return fStatus;
}
