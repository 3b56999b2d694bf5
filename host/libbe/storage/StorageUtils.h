// Helpers the Storage Kit's classes share: turning paths into the
// (directory, leaf) form a ref is made of, checking leaf names, and giving
// the platform's codes for the host's errors.
#ifndef MOSSVANE_STORAGE_UTILS_H
#define MOSSVANE_STORAGE_UTILS_H

#include "Kits.h"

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
// the directory it leads to. B_OK, B_BAD_VALUE (empty path, or the root,
// which has no directory), B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY,
// B_NAME_TOO_LONG, B_PERMISSION_DENIED, B_LINK_LIMIT, B_NO_MEMORY.
status_t split_entry_path(const char* path, std::string* directory,
	std::string* leaf);

// directory + "/" + leaf, for a directory that may be the root.
std::string join_path(const std::string& directory, const std::string& leaf);

// The device number as the platform's 32-bit dev_t.
int32 encode_device(dev_t device);

} // namespace BPrivate

#endif // MOSSVANE_STORAGE_UTILS_H
