// Path and error helpers of the Storage Kit.
#include "StorageUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <new>

namespace BPrivate {

// Turns paths into a resolved directory plus a leaf, and checks later that the directory is still
// the same one. split_entry_path makes a path absolute and resolves its directory;
// open_entry_directory reopens that directory and compares its device and inode with those the
// caller kept. Both cut the string with split_absolute_path. Host errors become platform codes
// through status_for_errno, and device numbers are compared in the form encode_device gives.
status_t
status_for_errno(int error)
{
	switch (error) {
		case 0:
			return B_OK;
		case ENOMEM:
			return B_NO_MEMORY;
		case EACCES:
			return B_PERMISSION_DENIED;
		case EPERM:
			return B_NOT_ALLOWED;
		case EINVAL:
			return B_BAD_VALUE;
		case ENOENT:
		// What the xattr calls give for a missing attribute, so an absent icon reads as not found.
		case ENODATA:
			return B_ENTRY_NOT_FOUND;
		case ENAMETOOLONG:
			return B_NAME_TOO_LONG;
		case ENOTDIR:
			return B_NOT_A_DIRECTORY;
		case EISDIR:
			return B_IS_A_DIRECTORY;
		case EEXIST:
			return B_FILE_EXISTS;
		case ELOOP:
			return B_LINK_LIMIT;
		case ENOTSUP:
			return B_UNSUPPORTED;
		case EROFS:
			return B_READ_ONLY_DEVICE;
		case ENOSPC:
		case EDQUOT:
			return B_DEVICE_FULL;
		case EBUSY:
			return B_BUSY;
		case EINTR:
			return B_INTERRUPTED;
		case EAGAIN:
			return B_WOULD_BLOCK;
		default:
			return B_IO_ERROR;
	}
}

status_t
check_leaf_name(const char* name)
{
	if (name == NULL || name[0] == '\0')
		return B_BAD_VALUE;
	if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
		return B_BAD_VALUE;
	if (strchr(name, '/') != NULL)
		return B_BAD_VALUE;
	// strnlen stops at the limit, so an overlong name is not scanned to its end.
	if (strnlen(name, B_FILE_NAME_LENGTH) >= B_FILE_NAME_LENGTH)
		return B_BAD_VALUE;
	return B_OK;
}

std::string
join_path(const std::string& directory, const std::string& leaf)
{
	// The root already ends in a slash; joining it the usual way would give "//leaf".
	if (directory == "/")
		return "/" + leaf;
	return directory + "/" + leaf;
}

int32
encode_device(dev_t device)
{
	// The kernel's own 32-bit encoding: 12 bits of major, 20 of minor.
	uint32 major = gnu_dev_major(device);
	uint32 minor = gnu_dev_minor(device);
	// The low 8 bits of minor stay at the bottom, major takes bits 8 to 19, and the rest of minor
	// goes above. Major 8, minor 259 (0x103) gives 0x03 | 0x800 | 0x100000 = 0x100803.
	return (int32)((minor & 0xff) | ((major & 0xfff) << 8)
		| ((minor & ~(uint32)0xff) << 12));
}

namespace {

// The real path of an existing directory.
status_t
real_directory(const std::string& path, std::string* real)
{
	char* resolved = realpath(path.c_str(), NULL);
	if (resolved == NULL)
		return status_for_errno(errno);
	struct stat st;
	// The error is kept in a local, so the free below cannot disturb it.
	int error = stat(resolved, &st) == 0 ? 0 : errno;
	if (error == 0 && !S_ISDIR(st.st_mode))
		error = ENOTDIR;
	if (error == 0)
		real->assign(resolved);
	free(resolved);
	return status_for_errno(error);
}

} // namespace

// "/a/b" gives "/a" and "b"; "/a" has its slash at 0 and gives "/" and "a".
void
split_absolute_path(const std::string& path, std::string* directory,
	std::string* leaf)
{
	size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		slash = 0;
	*directory = slash == 0 ? std::string("/") : path.substr(0, slash);
	*leaf = path.substr(slash + 1);
}

status_t
directory_identity(const char* path, int32* device, int64* inode)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return status_for_errno(errno);
	if (!S_ISDIR(st.st_mode))
		return B_NOT_A_DIRECTORY;
	*device = encode_device(st.st_dev);
	*inode = (int64)st.st_ino;
	return B_OK;
}

status_t
open_entry_directory(const char* entryPath, int32 device, int64 inode,
	int* fd, std::string* leaf)
{
	std::string path;
	try {
		split_absolute_path(entryPath, &path, leaf);
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	int directory = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (directory < 0) {
		// A missing directory, or something else in its place, both mean the entry can no longer
		// be reached.
		return errno == ENOTDIR || errno == ENOENT ? B_ENTRY_NOT_FOUND
			: status_for_errno(errno);
	}
	struct stat st;
	if (fstat(directory, &st) != 0 || encode_device(st.st_dev) != device
		|| (int64)st.st_ino != inode) {
		// The caller receives a descriptor, and the duty to close it, only with B_OK.
		close(directory);
		return B_ENTRY_NOT_FOUND;
	}
	*fd = directory;
	return B_OK;
}

status_t
split_entry_path(const char* path, std::string* directory, std::string* leaf)
{
	if (path == NULL || path[0] == '\0' || directory == NULL || leaf == NULL)
		return B_BAD_VALUE;

	try {
		std::string full;
		if (path[0] != '/') {
			// With a NULL buffer getcwd allocates one of the needed size, which is freed here once
			// copied.
			char* cwd = getcwd(NULL, 0);
			if (cwd == NULL)
				return status_for_errno(errno);
			full = cwd;
			free(cwd);
			full += '/';
		}
		full += path;
		// Must run before the slashes are stripped, since the trailing slash is what makes stat
		// fail with ENOTDIR on a plain file. Other failures pass, as the leaf need not exist.
		if (full.size() > 1 && full.back() == '/') {
			struct stat st;
			if (stat(full.c_str(), &st) != 0 && errno == ENOTDIR)
				return B_NOT_A_DIRECTORY;
		}
		while (full.size() > 1 && full.back() == '/')
			full.pop_back();
		// A path of slashes alone, such as "///", has been reduced to the root by now.
		if (full == "/")
			return B_BAD_VALUE;

		std::string dir;
		std::string name;
		split_absolute_path(full, &dir, &name);
		// With no links involved, "/a/b/.." resolves to "/a", giving directory "/" and leaf "a".
		if (name == "." || name == "..") {
			// The entry is the directory this leads to, in its own parent.
			std::string real;
			status_t status = real_directory(full, &real);
			if (status != B_OK)
				return status;
			if (real == "/")
				return B_BAD_VALUE;
			split_absolute_path(real, &dir, &name);
			*directory = dir;
			*leaf = name;
			return B_OK;
		}
		if (name.size() >= B_FILE_NAME_LENGTH)
			return B_NAME_TOO_LONG;

		std::string real;
		// Only the directory is resolved, so a leaf that is a link stays the link.
		status_t status = real_directory(dir, &real);
		if (status != B_OK)
			return status;
		*directory = real;
		*leaf = name;
		return B_OK;
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}

} // namespace BPrivate
