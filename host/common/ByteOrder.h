// Little- and big-endian reads and writes of the platform formats' words,
// byte by byte: the input is never assumed to be aligned.
#ifndef MOSSVANE_BYTE_ORDER_H
#define MOSSVANE_BYTE_ORDER_H

#include <stddef.h>
#include <stdint.h>

inline uint16_t
ReadLE16(const uint8_t* p)
{
	return (uint16_t)(p[0] | (p[1] << 8));
}

inline uint32_t
ReadLE32(const uint8_t* p)
{
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16)
		| ((uint32_t)p[3] << 24);
}

inline void
WriteLE16(uint8_t* p, uint16_t value)
{
	p[0] = (uint8_t)value;
	p[1] = (uint8_t)(value >> 8);
}

inline void
WriteLE32(uint8_t* p, uint32_t value)
{
	p[0] = (uint8_t)value;
	p[1] = (uint8_t)(value >> 8);
	p[2] = (uint8_t)(value >> 16);
	p[3] = (uint8_t)(value >> 24);
}

// The checksum of flattened messages and of resource blocks: big-endian
// 32-bit words summed modulo 2^32, a short final group read as a big-endian
// number of its own length.
inline uint32_t
BigEndianWordSum(const uint8_t* p, size_t size)
{
	uint32_t sum = 0;
	size_t i = 0;
	for (; i + 4 <= size; i += 4) {
		sum += ((uint32_t)p[i] << 24) | ((uint32_t)p[i + 1] << 16)
			| ((uint32_t)p[i + 2] << 8) | (uint32_t)p[i + 3];
	}
	uint32_t rest = 0;
	for (; i < size; i++)
		rest = (rest << 8) | p[i];
	return sum + rest;
}

#endif // MOSSVANE_BYTE_ORDER_H
