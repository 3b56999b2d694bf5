// BPath: the absolute, normalised path of an entry.
#include "Kits.h"

#include "StorageUtils.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

BPath::BPath()
	:
	fPath(NULL),
	fStatus(B_NO_INIT)
{
}

BPath::BPath(const char* path)
	:
	fPath(NULL),
	fStatus(B_NO_INIT)
{
	SetTo(path);
}

BPath::BPath(const BEntry* entry)
	:
	fPath(NULL),
	fStatus(B_NO_INIT)
{
	SetTo(entry);
}

BPath::BPath(const BPath& other)
	:
	fPath(NULL),
	fStatus(B_NO_INIT)
{
	*this = other;
}

BPath::~BPath()
{
	Unset();
}

BPath&
BPath::operator=(const BPath& other)
{
	if (this == &other)
		return *this;
	Unset();
	if (other.fPath != NULL) {
		fPath = strdup(other.fPath);
		fStatus = fPath != NULL ? B_OK : B_NO_MEMORY;
	} else
		fStatus = other.fStatus;
	return *this;
}

// The path is the entry's only while it still leads to the entry's
// directory: one that now leads to another directory would name another
// file. B_OK, B_BAD_VALUE (no entry), the entry's own InitCheck,
// B_ENTRY_NOT_FOUND (the directory is gone or replaced), B_NO_MEMORY.
status_t
BPath::SetTo(const BEntry* entry)
{
	Unset();
	if (entry == NULL)
		return fStatus = B_BAD_VALUE;
	if (entry->InitCheck() != B_OK)
		return fStatus = entry->InitCheck();

	int directory;
	std::string leaf;
	status_t status = BPrivate::open_entry_directory(entry->fPath,
		entry->fDirectoryDevice, entry->fDirectoryInode, &directory, &leaf);
	if (status != B_OK)
		return fStatus = status;
	close(directory);

	fPath = strdup(entry->fPath);
	if (fPath == NULL)
		return fStatus = B_NO_MEMORY;
	status = BPrivate::run_storage_step(BPrivate::B_STEP_PATH_MADE, fPath);
	if (status != B_OK) {
		Unset();
		return fStatus = status;
	}
	return fStatus = B_OK;
}

// The path is normalised as an entry's is: its directory must exist.
// B_OK and the codes of BEntry::SetTo.
status_t
BPath::SetTo(const char* path)
{
	BEntry entry(path, false);
	return SetTo(&entry);
}

void
BPath::Unset()
{
	free(fPath);
	fPath = NULL;
	fStatus = B_NO_INIT;
}

status_t
BPath::InitCheck() const
{
	return fStatus;
}

const char*
BPath::Path() const
{
	return fPath;
}

const char*
BPath::Leaf() const
{
	if (fPath == NULL)
		return NULL;
	return strrchr(fPath, '/') + 1;
}
