// Shared by the resource tests: the image's bytes, the tools as programs,
// and the facts the image's resources must hold.
#ifndef MOSSVANE_TESTS_RESOURCE_FIXTURES_H
#define MOSSVANE_TESTS_RESOURCE_FIXTURES_H

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunProgram.h"

// Moves whole files in and out of memory as bytes, reads and writes little-endian words inside
// them, and runs a tool with its arguments. A test can load an image with ReadBytes, change it
// through PutLE32, save it with WriteBytes and pass the path to RunTool.
constexpr const char* kSignature = "application/x-vnd.Tellork-Tracker-Addons-Mossvane";
constexpr const char* kRc = MOSSVANE_BIN_DIR "/rc";
constexpr const char* kListres = MOSSVANE_BIN_DIR "/listres";
constexpr const char* kLinkedImage = MOSSVANE_IMAGE_ELF;

inline std::vector<uint8_t>
ReadBytes(const std::string& path)
{
	// A file that does not open gives an empty vector, not an error, so LE32 on it throws.
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void
WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline uint32_t
LE32(const std::vector<uint8_t>& bytes, size_t offset)
{
	// The bytes 78 56 34 12 give 0x12345678; at() throws std::out_of_range when the word runs past
	// the end.
	return (uint32_t)bytes.at(offset) | ((uint32_t)bytes.at(offset + 1) << 8)
		| ((uint32_t)bytes.at(offset + 2) << 16) | ((uint32_t)bytes.at(offset + 3) << 24);
}

inline void
PutLE32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes->at(offset + i) = (uint8_t)(value >> (8 * i));
}

inline ProgramResult
RunTool(const char* tool, const std::vector<std::string>& arguments)
{
	std::vector<std::string> argv = { tool };
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return RunProgram(argv);
}

#endif // MOSSVANE_TESTS_RESOURCE_FIXTURES_H
