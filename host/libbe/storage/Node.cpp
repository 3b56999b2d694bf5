// BNode: an open handle on the entry itself. Opened with O_PATH, so that
// opening never blocks (FIFOs, devices), never runs a device's open, never
// opens the contents for reading or writing, and keeps a link the link.
#include "Kits.h"

#include "StorageUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

BNode::BNode()
	:
	fFd(-1),
	fPath(NULL),
	fIsLink(false),
	fStatus(B_NO_INIT)
{
}

BNode::BNode(const BEntry* entry)
	:
	fFd(-1),
	fPath(NULL),
	fIsLink(false),
	fStatus(B_NO_INIT)
{
	SetTo(entry);
}

BNode::BNode(const char* path)
	:
	fFd(-1),
	fPath(NULL),
	fIsLink(false),
	fStatus(B_NO_INIT)
{
	SetTo(path);
}

BNode::~BNode()
{
	Unset();
}

// B_OK, B_BAD_VALUE (no entry), the entry's InitCheck, B_ENTRY_NOT_FOUND
// (no such entry), B_PERMISSION_DENIED, B_NO_MEMORY.
status_t
BNode::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == NULL)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();

	char* path = strdup(entry->fPath);
	if (path == NULL)
		return fStatus = B_NO_MEMORY;
	int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		free(path);
		return fStatus = BPrivate::status_for_errno(errno);
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		status_t status = BPrivate::status_for_errno(errno);
		close(fd);
		free(path);
		return fStatus = status;
	}
	fFd = fd;
	fPath = path;
	fIsLink = S_ISLNK(st.st_mode);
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
	free(fPath);
	fPath = NULL;
	fIsLink = false;
	fStatus = B_NO_INIT;
}

status_t
BNode::InitCheck() const
{
	return fStatus;
}

int
BNode::Descriptor() const
{
	return fFd;
}

const char*
BNode::Path() const
{
	return fPath;
}
