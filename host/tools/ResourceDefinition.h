// Our resource definition format: a readable text that rc compiles into
// the platform's resource block.
//
//   # a comment, to the end of the line
//   resource 'TYPE' ID ["NAME"] VALUE
//
// where VALUE is one of
//   string "text" ["more text" ...]   the bytes and a NUL
//   int32 NUMBER                      four bytes, little-endian
//   raw { HEX ... }                   the bytes, two hex digits each
//   icon SIZE { ROW ... }             SIZE rows of SIZE B_CMAP8 pixels, each
//                                     row SIZE pairs of hex digits
//   message { [what NUMBER|'CODE'] [string "name" "text"]
//             [int32 "name" NUMBER] ... }
//                                     a BMessage, flattened
//   version { record { [version M.M.M] [variety WORD] [internal NUMBER]
//             [short "text"] [long "text"] } ... }
//                                     version_info records of 340 bytes
//
// Numbers are decimal or 0x hex; strings know the escapes \n \t \\ \" and
// \xHH (never a NUL), and stay on one line.
#ifndef MOSSVANE_TOOLS_RESOURCE_DEFINITION_H
#define MOSSVANE_TOOLS_RESOURCE_DEFINITION_H

#include "ResourceBlock.h"

#include <string>
#include <vector>

// The largest definition rc reads.
constexpr size_t kMaxDefinitionSize = 16 * 1024 * 1024;

// Compiles the definition text into resources, in their order. false with
// "LINE: message" in error for the first fault found.
bool CompileResourceDefinition(const std::string& text,
	std::vector<Resource>* resources, std::string* error);

#endif // MOSSVANE_TOOLS_RESOURCE_DEFINITION_H
