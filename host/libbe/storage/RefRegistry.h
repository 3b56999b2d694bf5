// The directories that refs name, by device and inode. A ref carries only
// the identity of its directory; this is how the kit finds it again.
#ifndef MOSSVANE_REF_REGISTRY_H
#define MOSSVANE_REF_REGISTRY_H

#include "Kits.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace BPrivate {

class RefRegistry {
public:
	// The one registry of the process. Safe to use from any thread.
	static RefRegistry& Default();

	// Records the directory at path (a real path) and gives its identity.
	// B_OK, B_ENTRY_NOT_FOUND, B_NOT_A_DIRECTORY, B_PERMISSION_DENIED,
	// B_NO_MEMORY.
	status_t Register(const std::string& path, int32* device, int64* inode);

	// The path of the directory with that identity, checked to still be that
	// very directory. B_OK, or B_ENTRY_NOT_FOUND for a directory never
	// registered, gone, moved or replaced; B_NO_MEMORY.
	status_t Resolve(int32 device, int64 inode, std::string* path);

private:
	RefRegistry();

	typedef std::pair<int32, int64> Key;

	std::mutex fLock;
	std::map<Key, std::string> fDirectories;
};

} // namespace BPrivate

#endif // MOSSVANE_REF_REGISTRY_H
