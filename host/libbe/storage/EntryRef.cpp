// entry_ref and get_ref_for_path.
#include "Kits.h"

#include "RefRegistry.h"
#include "StorageUtils.h"

#include <stdlib.h>
#include <string.h>

#include <new>

// Manages a ref's own heap copy of its leaf name beside the device and inode of its directory, and
// builds refs from paths. Construction, copying and assignment put the name in place through
// set_name, and the destructor frees it. get_ref_for_path splits the path, registers the directory
// to get its identity, then fills the caller's ref.
entry_ref::entry_ref()
	:
	device(-1),
	directory(-1),
	name(NULL)
{
}

entry_ref::entry_ref(int32 dev, int64 dir, const char* leaf)
	:
	device(dev),
	directory(dir),
	name(NULL)
{
	set_name(leaf);
}

entry_ref::entry_ref(const entry_ref& other)
	:
	device(other.device),
	directory(other.directory),
	name(NULL)
{
	set_name(other.name);
}

entry_ref::~entry_ref()
{
	free(name);
}

// B_OK, B_NO_MEMORY (the name is then NULL).
status_t
entry_ref::set_name(const char* leaf)
{
	char* copy = NULL;
	if (leaf != NULL) {
		// Copied before the old name is freed, so leaf may point into this ref's own name.
		copy = strdup(leaf);
		if (copy == NULL) {
			free(name);
			name = NULL;
			return B_NO_MEMORY;
		}
	}
	free(name);
	name = copy;
	return B_OK;
}

bool
entry_ref::operator==(const entry_ref& other) const
{
	if (device != other.device || directory != other.directory)
		return false;
	// strcmp cannot take NULL; a nameless ref equals only another nameless one in the same
	// directory.
	if (name == NULL || other.name == NULL)
		return name == other.name;
	return strcmp(name, other.name) == 0;
}

bool
entry_ref::operator!=(const entry_ref& other) const
{
	return !(*this == other);
}

entry_ref&
entry_ref::operator=(const entry_ref& other)
{
	if (this == &other)
		return *this;
	device = other.device;
	directory = other.directory;
	set_name(other.name);
	return *this;
}

status_t
get_ref_for_path(const char* path, entry_ref* ref)
{
	if (path == NULL || ref == NULL)
		return B_BAD_VALUE;

	try {
		std::string directory;
		std::string leaf;
		status_t status = BPrivate::split_entry_path(path, &directory, &leaf);
		if (status != B_OK)
			return status;

		int32 device;
		int64 inode;
		status = BPrivate::RefRegistry::Default().Register(directory, &device,
			&inode);
		if (status != B_OK)
			return status;

		// The name goes first because it can fail: device and directory then keep their old
		// values.
		status = ref->set_name(leaf.c_str());
		if (status != B_OK)
			return status;
		ref->device = device;
		ref->directory = inode;
		return B_OK;
	} catch (const std::bad_alloc&) {
		return B_NO_MEMORY;
	}
}
