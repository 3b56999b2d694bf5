// RefRegistry: maps directory identities to the paths they were found at.
#include "RefRegistry.h"

#include "StorageUtils.h"

#include <errno.h>
#include <sys/stat.h>

#include <new>

namespace BPrivate {

RefRegistry::RefRegistry()
{
}

RefRegistry&
RefRegistry::Default()
{
	// Never destroyed: a ref may still be resolved while the process exits.
	static RefRegistry* registry = new RefRegistry;
	return *registry;
}

status_t
RefRegistry::Register(const std::string& path, int32* device, int64* inode)
{
	if (device == NULL || inode == NULL)
		return B_BAD_VALUE;

	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return status_for_errno(errno);
	if (!S_ISDIR(st.st_mode))
		return B_NOT_A_DIRECTORY;

	Key key(encode_device(st.st_dev), (int64)st.st_ino);
	try {
		std::lock_guard<std::mutex> locker(fLock);
		// A directory found again under a new path (it was moved) is known
		// by that path from now on.
		fDirectories[key] = path;
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
	*device = key.first;
	*inode = key.second;
	return B_OK;
}

status_t
RefRegistry::Resolve(int32 device, int64 inode, std::string* path)
{
	if (path == NULL)
		return B_BAD_VALUE;

	try {
		std::string found;
		{
			std::lock_guard<std::mutex> locker(fLock);
			std::map<Key, std::string>::const_iterator it
				= fDirectories.find(Key(device, inode));
			if (it == fDirectories.end())
				return B_ENTRY_NOT_FOUND;
			found = it->second;
		}

		// The path may have been taken over by another directory, or by
		// nothing: the identity must still match.
		struct stat st;
		if (stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)
			|| encode_device(st.st_dev) != device || (int64)st.st_ino != inode) {
			return B_ENTRY_NOT_FOUND;
		}
		path->swap(found);
		return B_OK;
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}

} // namespace BPrivate
