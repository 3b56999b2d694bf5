// make_fuzz_seeds DIR: writes the seeds of the message and resource block
// targets (the picture and definition seeds come from fuzz/make-seeds).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Kits.h"
#include "ResourceBlock.h"

namespace {

bool
WriteSeed(const std::string& path, const void* data, size_t size)
{
	// fopen creates no folders, so the message and resource-block folders must already exist under
	// DIR; an existing seed is overwritten.
	FILE* file = fopen(path.c_str(), "wb");
	if (file == NULL)
		return false;
	bool written = fwrite(data, 1, size, file) == size;
	// fclose comes first so that the file is closed even after a short write, and its result
	// counts because buffered bytes may only reach the disk then.
	return fclose(file) == 0 && written;
}

bool
WriteMessage(const std::string& path, const BMessage& message)
{
	ssize_t size = message.FlattenedSize();
	// A size of zero or less gives an empty buffer, and the check below then fails before Flatten
	// or WriteSeed runs.
	std::vector<char> flat(size > 0 ? (size_t)size : 0);
	return size > 0 && message.Flatten(flat.data(), size) == B_OK
		&& WriteSeed(path, flat.data(), flat.size());
}

} // namespace

int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
		return 1;
	}
	std::string folder = argv[1];
	bool ok = true;

	BMessage empty('EMPT');
	// The &= still evaluates its right side after a failure, so one bad seed does not keep the
	// later ones from being written.
	ok &= WriteMessage(folder + "/message/empty", empty);
	BMessage refs('REFS');
	refs.AddString("name", "picture.png");
	// A repeated name adds a second item to the same field.
	refs.AddString("name", "second");
	refs.AddInt32("count", 2);
	refs.AddInt32("count", -7);
	refs.AddData("raw", B_RAW_TYPE, "\x01\x02\x03", 3, false);
	ok &= WriteMessage(folder + "/message/fields", refs);

	std::vector<Resource> resources(2);
	resources[0].type = 'ICON';
	resources[0].id = 101;
	resources[0].hasName = true;
	resources[0].name = "BEOS:L:STD_ICON";
	resources[0].data.assign(32 * 32, 0x3F);
	resources[1].type = 'MIMS';
	resources[1].id = 1;
	resources[1].hasName = false;
	const char kSignature[] = "application/x-vnd.test";
	// sizeof counts the closing NUL, so the data is 23 bytes for 22 characters.
	resources[1].data.assign(kSignature, kSignature + sizeof(kSignature));
	std::vector<uint8_t> block;
	std::string error;
	ok &= BuildResourceBlock(resources, &block, &error)
		&& WriteSeed(folder + "/resource-block/two", block.data(),
			block.size());
	// Only the named 'ICON' resource stays for the second block.
	resources.resize(1);
	ok &= BuildResourceBlock(resources, &block, &error)
		&& WriteSeed(folder + "/resource-block/one", block.data(),
			block.size());

	if (!ok) {
		fprintf(stderr, "make_fuzz_seeds: could not write the seeds\n");
		return 1;
	}
	return 0;
}
