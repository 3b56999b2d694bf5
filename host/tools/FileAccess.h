// Reading a whole regular file without blocking on anything that is not
// one, and replacing a file so that it is either the old or the new one.
#ifndef MOSSVANE_TOOLS_FILE_ACCESS_H
#define MOSSVANE_TOOLS_FILE_ACCESS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Reads the regular file at path, at most maxSize bytes; mode gets its
// permission bits. false with a message otherwise.
bool ReadRegularFile(const std::string& path, size_t maxSize,
	std::vector<uint8_t>* contents, mode_t* mode, std::string* error);

// Writes contents to a new file beside path and renames it over path. A
// link at path is followed: the file it points at is replaced, beside it,
// and the link stays. A file already there keeps its mode and extended
// attributes (mode is for a new one); anything but a regular file is
// refused. On any failure path is untouched and the new file removed.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& contents,
	mode_t mode, std::string* error);

#endif // MOSSVANE_TOOLS_FILE_ACCESS_H
