// Reading a byte span front to back without ever leaving it: every read
// says whether the bytes were there, and a reader that ran short stays
// short, so a chain of reads can be checked once at its end.
#ifndef MOSSVANE_BYTE_READER_H
#define MOSSVANE_BYTE_READER_H

#include <stddef.h>
#include <stdint.h>

#include "ByteOrder.h"

namespace BPrivate {

class ByteReader {
public:
	ByteReader(const uint8_t* data, size_t size)
		: fData(data), fSize(data != NULL ? size : 0), fPosition(0),
		  fFailed(false)
	{
	}

	// Whether count more bytes are there (false once a read ran short).
	bool Have(size_t count) const
	{
		return !fFailed && count <= fSize - fPosition;
	}

	// The next count bytes, or NULL (and the reader fails) if they are not
	// all there.
	const uint8_t* Take(size_t count)
	{
		if (!Have(count)) {
			fFailed = true;
			return NULL;
		}
		const uint8_t* bytes = fData + fPosition;
		fPosition += count;
		return bytes;
	}

	bool Skip(size_t count) { return Take(count) != NULL; }

	bool ReadBytes(void* out, size_t count);
	bool ReadUInt8(uint8_t* value);
	bool ReadLE16(uint16_t* value);
	bool ReadLE32(uint32_t* value);
	bool ReadBE16(uint16_t* value);
	bool ReadBE32(uint32_t* value);

	// Moves to an absolute offset within the span; false (and failed)
	// beyond its end.
	bool Seek(size_t offset)
	{
		if (fFailed || offset > fSize) {
			fFailed = true;
			return false;
		}
		fPosition = offset;
		return true;
	}

	size_t Position() const { return fPosition; }
	size_t Remaining() const { return fFailed ? 0 : fSize - fPosition; }
	size_t Size() const { return fSize; }
	const uint8_t* Data() const { return fData; }
	bool Failed() const { return fFailed; }

private:
	const uint8_t* fData;
	size_t fSize;
	size_t fPosition;
	bool fFailed;
};

inline bool
ByteReader::ReadBytes(void* out, size_t count)
{
	const uint8_t* bytes = Take(count);
	if (bytes == NULL)
		return false;
	for (size_t i = 0; i < count; i++)
		static_cast<uint8_t*>(out)[i] = bytes[i];
	return true;
}

inline bool
ByteReader::ReadUInt8(uint8_t* value)
{
	const uint8_t* bytes = Take(1);
	if (bytes == NULL)
		return false;
	*value = bytes[0];
	return true;
}

inline bool
ByteReader::ReadLE16(uint16_t* value)
{
	const uint8_t* bytes = Take(2);
	if (bytes == NULL)
		return false;
	*value = ::ReadLE16(bytes);
	return true;
}

inline bool
ByteReader::ReadLE32(uint32_t* value)
{
	const uint8_t* bytes = Take(4);
	if (bytes == NULL)
		return false;
	*value = ::ReadLE32(bytes);
	return true;
}

inline bool
ByteReader::ReadBE16(uint16_t* value)
{
	const uint8_t* bytes = Take(2);
	if (bytes == NULL)
		return false;
	*value = ::ReadBE16(bytes);
	return true;
}

inline bool
ByteReader::ReadBE32(uint32_t* value)
{
	const uint8_t* bytes = Take(4);
	if (bytes == NULL)
		return false;
	*value = ::ReadBE32(bytes);
	return true;
}

// Whether the range [offset, offset + count) lies within a span of size
// bytes, without overflow.
inline bool
RangeFits(uint64_t offset, uint64_t count, uint64_t size)
{
	return offset <= size && count <= size - offset;
}

} // namespace BPrivate

#endif // MOSSVANE_BYTE_READER_H
