// Helpers the Storage Kit's classes share: turning paths into the
// (directory, leaf) form a ref is made of, checking leaf names, and giving
// the platform's codes for the host's errors.
#ifndef MOSSVANE_STORAGE_UTILS_H
#define MOSSVANE_STORAGE_UTILS_H

#include "Kits.h"
#include "KitsPrivate.h"

#include <sys/stat.h>

#include <string>

namespace BPrivate {

// The platform's code for a host errno value.
status_t status_for_errno(int error);

// B_OK for a name a ref may carry: not empty, not "." or "..", no '/', at
// most B_FILE_NAME_LENGTH - 1 bytes. B_BAD_VALUE otherwise.
status_t check_leaf_name(const char* name);

// Splits path (absolute, or relative to the working directory) into the
// real path of its directory, every link in it resolved, and its leaf,
// which is left as it is and need not exist. A leaf of "." or ".." names
// the directory it leads to; a trailing '/' after an existing entry that is
// not a directory is refused, as the file system refuses it. B_OK, B_BAD_VALUE (empty path, or the root,
// which has no directory), B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY,
// B_NAME_TOO_LONG, B_PERMISSION_DENIED, B_LINK_LIMIT, B_NO_MEMORY.
status_t split_entry_path(const char* path, std::string* directory,
	std::string* leaf);

// directory + "/" + leaf, for a directory that may be the root.
std::string join_path(const std::string& directory, const std::string& leaf);

// The device number as the platform's 32-bit dev_t.
int32 encode_device(dev_t device);

// Splits an absolute path at its last '/' into its directory (the root
// for a top-level entry) and leaf.
void split_absolute_path(const std::string& path, std::string* directory,
	std::string* leaf);

// The identity of the directory at path. B_OK, B_ENTRY_NOT_FOUND,
// B_NOT_A_DIRECTORY, B_PERMISSION_DENIED, B_NO_MEMORY.
status_t directory_identity(const char* path, int32* device, int64* inode);

// Opens the directory of the entry at entryPath (absolute) with O_PATH, if
// it is the directory with that identity, and gives the entry's leaf: the
// check is made on the descriptor itself, so what was checked is what is
// used. B_OK, B_ENTRY_NOT_FOUND (gone, or another directory is there now),
// B_PERMISSION_DENIED, B_NO_MEMORY.
status_t open_entry_directory(const char* entryPath, int32 device,
	int64 inode, int* fd, std::string* leaf);

// Runs the step hook of KitsPrivate.h, if there is one.
status_t run_storage_step(storage_step step, const char* path);

// Adds a SetIcon call on the node open at fd to the store record, if one
// is being kept.
void record_store(int fd, icon_size which, status_t status);

} // namespace BPrivate

#endif // MOSSVANE_STORAGE_UTILS_H
