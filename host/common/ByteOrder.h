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

inline uint16_t
ReadBE16(const uint8_t* p)
{
	return (uint16_t)((p[0] << 8) | p[1]);
}

inline uint32_t
ReadBE32(const uint8_t* p)
{
	return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16)
		| ((uint32_t)p[2] << 8) | (uint32_t)p[3];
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

inline void
WriteBE16(uint8_t* p, uint16_t value)
{
	p[0] = (uint8_t)(value >> 8);
	p[1] = (uint8_t)value;
}

inline void
WriteBE32(uint8_t* p, uint32_t value)
{
	p[0] = (uint8_t)(value >> 24);
	p[1] = (uint8_t)(value >> 16);
	p[2] = (uint8_t)(value >> 8);
	p[3] = (uint8_t)value;
}

// A four-character code such as 'ICON' from its four characters, the first
// in the high byte, as the platform writes them in its type fields.
constexpr uint32_t
MakeFourCC(char a, char b, char c, char d)
{
	return ((uint32_t)(uint8_t)a << 24) | ((uint32_t)(uint8_t)b << 16)
		| ((uint32_t)(uint8_t)c << 8) | (uint32_t)(uint8_t)d;
}

// The same from a text of exactly four characters.
inline uint32_t
FourCCFromText(const char* text)
{
	return MakeFourCC(text[0], text[1], text[2], text[3]);
}

// The four characters of a code, high byte first, and a NUL.
inline void
FourCCToText(uint32_t code, char text[5])
{
	text[0] = (char)(code >> 24);
	text[1] = (char)(code >> 16);
	text[2] = (char)(code >> 8);
	text[3] = (char)code;
	text[4] = '\0';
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
		sum += ReadBE32(p + i);
	}
	uint32_t rest = 0;
	for (; i < size; i++)
		rest = (rest << 8) | p[i];
	return sum + rest;
}

#endif // MOSSVANE_BYTE_ORDER_H
