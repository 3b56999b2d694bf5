// BEntry: one entry of a directory, named by its absolute path and the
// identity its directory had when the entry was set. The entry itself need
// not exist; its directory must. Whatever later uses the entry (a path, a
// node) checks that the path still leads to that very directory, so an
// entry never comes to name a file of another directory moved into place.
#include "Kits.h"

#include "RefRegistry.h"
#include "StorageUtils.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

BEntry::BEntry()
	:
	fPath(NULL),
	fDirectoryDevice(-1),
	fDirectoryInode(-1),
	fStatus(B_NO_INIT)
{
}

BEntry::BEntry(const char* path, bool traverse)
	:
	fPath(NULL),
	fDirectoryDevice(-1),
	fDirectoryInode(-1),
	fStatus(B_NO_INIT)
{
	SetTo(path, traverse);
}

BEntry::BEntry(const entry_ref* ref, bool traverse)
	:
	fPath(NULL),
	fDirectoryDevice(-1),
	fDirectoryInode(-1),
	fStatus(B_NO_INIT)
{
	SetTo(ref, traverse);
}

BEntry::BEntry(const BEntry& other)
	:
	fPath(NULL),
	fDirectoryDevice(-1),
	fDirectoryInode(-1),
	fStatus(B_NO_INIT)
{
	*this = other;
}

BEntry::~BEntry()
{
	Unset();
}

BEntry&
BEntry::operator=(const BEntry& other)
{
	if (this == &other)
		return *this;
	Unset();
	if (other.fPath != NULL) {
		fPath = strdup(other.fPath);
		fDirectoryDevice = other.fDirectoryDevice;
		fDirectoryInode = other.fDirectoryInode;
		fStatus = fPath != NULL ? other.fStatus : B_NO_MEMORY;
	} else
		fStatus = other.fStatus;
	return *this;
}

// B_OK, B_BAD_VALUE (no ref, or a name a ref may not carry),
// B_ENTRY_NOT_FOUND (the directory is gone or is not the one the ref was
// made for; with traverse, a link that leads nowhere), B_LINK_LIMIT,
// B_NO_MEMORY.
status_t
BEntry::SetTo(const entry_ref* ref, bool traverse)
{
	Unset();
	if (ref == NULL)
		return fStatus = B_BAD_VALUE;
	status_t status = BPrivate::check_leaf_name(ref->name);
	if (status != B_OK)
		return fStatus = status;

	try {
		std::string directory;
		status = BPrivate::RefRegistry::Default().Resolve(ref->device,
			ref->directory, &directory);
		if (status != B_OK)
			return fStatus = status;
		return _SetTo(directory.c_str(), ref->name, traverse, ref);
	} catch (const std::bad_alloc&) {
		return fStatus = B_NO_MEMORY;
	}
}

// B_OK, B_BAD_VALUE, B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY, B_NAME_TOO_LONG,
// B_PERMISSION_DENIED, B_LINK_LIMIT, B_NO_MEMORY.
status_t
BEntry::SetTo(const char* path, bool traverse)
{
	Unset();
	try {
		std::string directory;
		std::string leaf;
		status_t status = BPrivate::split_entry_path(path, &directory, &leaf);
		if (status != B_OK)
			return fStatus = status;
		return _SetTo(directory.c_str(), leaf.c_str(), traverse, NULL);
	} catch (const std::bad_alloc&) {
		return fStatus = B_NO_MEMORY;
	}
}

// directory is a real path. Without traversal the entry is the leaf itself,
// whatever it is; with it, a link is followed to the entry it ends at. For
// an entry made from a ref, the directory must still be the ref's.
status_t
BEntry::_SetTo(const char* directory, const char* leaf, bool traverse,
	const entry_ref* ref)
{
	int32 device;
	int64 inode;
	status_t status = BPrivate::directory_identity(directory, &device, &inode);
	if (status != B_OK)
		return fStatus = status;
	if (ref != NULL && (device != ref->device || inode != ref->directory))
		return fStatus = B_ENTRY_NOT_FOUND;

	std::string path = BPrivate::join_path(directory, leaf);

	struct stat st;
	if (traverse && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
		char* target = realpath(path.c_str(), NULL);
		if (target == NULL) {
			return fStatus = errno == ENOENT ? B_ENTRY_NOT_FOUND
				: BPrivate::status_for_errno(errno);
		}
		std::string targetDirectory;
		std::string targetLeaf;
		status = BPrivate::split_entry_path(target, &targetDirectory,
			&targetLeaf);
		free(target);
		if (status != B_OK)
			return fStatus = status;
		status = BPrivate::directory_identity(targetDirectory.c_str(), &device,
			&inode);
		if (status != B_OK)
			return fStatus = status;
		path = BPrivate::join_path(targetDirectory, targetLeaf);
	}

	fPath = strdup(path.c_str());
	if (fPath == NULL)
		return fStatus = B_NO_MEMORY;
	fDirectoryDevice = device;
	fDirectoryInode = inode;
	return fStatus = B_OK;
}

void
BEntry::Unset()
{
	free(fPath);
	fPath = NULL;
	fDirectoryDevice = -1;
	fDirectoryInode = -1;
	fStatus = B_NO_INIT;
}

status_t
BEntry::InitCheck() const
{
	return fStatus;
}

bool
BEntry::Exists() const
{
	struct stat st;
	return fStatus == B_OK && lstat(fPath, &st) == 0;
}

// B_OK, B_NO_INIT, B_BAD_VALUE, and the codes of get_ref_for_path.
status_t
BEntry::GetRef(entry_ref* ref) const
{
	if (ref == NULL)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return B_NO_INIT;
	return get_ref_for_path(fPath, ref);
}

// B_OK, B_NO_INIT, B_BAD_VALUE, B_NO_MEMORY.
status_t
BEntry::GetPath(BPath* path) const
{
	if (path == NULL)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return B_NO_INIT;
	return path->SetTo(this);
}

// Copies the leaf name into buffer, which holds B_FILE_NAME_LENGTH bytes.
// B_OK, B_NO_INIT, B_BAD_VALUE, B_NAME_TOO_LONG.
status_t
BEntry::GetName(char* buffer) const
{
	if (buffer == NULL)
		return B_BAD_VALUE;
	if (fStatus != B_OK)
		return B_NO_INIT;
	const char* leaf = strrchr(fPath, '/') + 1;
	size_t length = strnlen(leaf, B_FILE_NAME_LENGTH);
	if (length >= B_FILE_NAME_LENGTH)
		return B_NAME_TOO_LONG;
	memcpy(buffer, leaf, length + 1);
	return B_OK;
}
