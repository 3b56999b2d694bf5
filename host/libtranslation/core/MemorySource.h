// A file's bytes in memory read as a stream, for the C decoders that read
// through callbacks of their own (giflib, libtiff, openjpeg): each
// callback passes its call on to one of these.
#ifndef MOSSVANE_MEMORY_SOURCE_H
#define MOSSVANE_MEMORY_SOURCE_H

#include <string.h>

#include "Kits.h"

namespace BPrivate {

struct memory_source {
	const uint8* data;
	uint64 size;
	// May lie past the end, where nothing is read.
	uint64 position;

	uint64 Remaining() const
	{
		return position < size ? size - position : 0;
	}

	// Copies up to length bytes from the position on and moves past them:
	// how many, 0 at the end.
	size_t Read(void* buffer, size_t length)
	{
		uint64 count = Remaining();
		if (length < count)
			count = length;
		if (count == 0)
			return 0;
		memcpy(buffer, data + position, (size_t)count);
		position += count;
		return (size_t)count;
	}
};

} // namespace BPrivate

#endif // MOSSVANE_MEMORY_SOURCE_H
