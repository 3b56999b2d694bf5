// listres: lists and checks the resources an image carries.
//
//   listres IMAGE                  every resource: type, id, size, name
//   listres --hex TYPE ID IMAGE    one resource's bytes as a hex dump
//   listres --raw TYPE ID IMAGE    one resource's bytes, as they are
//   listres --icon TYPE ID IMAGE   an icon resource drawn in the terminal,
//                                  or as palette indices into a file or pipe
//   listres --png TYPE ID IMAGE FILE   an icon resource written as a PNG
//
// IMAGE is an ELF image with a block behind it, or a bare block. Every
// offset, size and the checksum are checked before anything is shown.
#include "ElfLayout.h"
#include "FileAccess.h"
#include "ByteOrder.h"
#include "IconDisplay.h"
#include "Kits.h"
#include "ResourceBlock.h"
#include "ToolMain.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Turns the command line into one lookup in a fully checked set of resources. List settles the
// mode and operands first, so a usage error is reported before IMAGE is opened. ReadRegularFile
// then loads the image into memory, and ReadResources finds the block, at the start or behind the
// ELF contents, and has it parsed. Only after that does List print the table or pick one resource
// by type and id and hand its bytes to a dump, raw output, terminal drawing or PNG.
constexpr const char* kTool = "listres";

void
Usage(FILE* stream)
{
	fprintf(stream,
		"usage: listres IMAGE\n"
		"       listres --hex TYPE ID IMAGE\n"
		"       listres --raw TYPE ID IMAGE\n"
		"       listres --icon [--color WHEN] TYPE ID IMAGE\n"
		"       listres --png TYPE ID IMAGE FILE\n"
		"Lists the resources of IMAGE (an ELF image or a bare resource block)\n"
		"after checking the block, or shows one of them. TYPE is four\n"
		"characters, as ICON or 'ICON'; ID a number. --icon draws in colour\n"
		"only on a terminal (not with NO_COLOR set or TERM=dumb), in the\n"
		"colours TERM and COLORTERM promise; otherwise it prints each pixel's\n"
		"palette index in hex, \"..\" where transparent. --color WHEN is auto,\n"
		"always or never. Options may stand anywhere before \"--\".\n"
		"       listres --help | --version\n"
		"\n"
		"Exit status: 0 done; 1 IMAGE could not be read, its resources are\n"
		"damaged, or the resource is not there or not an icon; 2 bad usage.\n");
}

// Names come from the file: anything unprintable is shown escaped.
std::string
Printable(const std::string& text)
{
	// The backslash is escaped too, as \x5C, so a name that literally contains \x41 cannot be
	// confused with an escaped byte. Bytes of 0x7F and above are escaped one by one, so a two-byte
	// UTF-8 letter shows as two escapes.
	std::string result;
	// The unsigned type matters: a negative char would be widened with its sign and print as more
	// than two hex digits.
	for (unsigned char c : text) {
		if (c >= 0x20 && c < 0x7F && c != '\\') {
			result += (char)c;
		} else {
			char escape[8];
			snprintf(escape, sizeof(escape), "\\x%02X", c);
			result += escape;
		}
	}
	return result;
}

// Takes the text by value so that the quotes can be cut off in place. Only a length of six is
// unwrapped: 'ICON' becomes ICON, while 'ab' with its quotes is already four characters and is
// taken as it stands. On failure type is not written.
bool
ParseType(std::string text, uint32_t* type)
{
	if (text.size() == 6 && text.front() == '\'' && text.back() == '\'')
		text = text.substr(1, 4);
	if (text.size() != 4)
		return false;
	*type = FourCCFromText(text.c_str());
	return true;
}

bool
ParseId(const std::string& text, int32_t* id)
{
	if (text.empty())
		return false;
	char* end;
	errno = 0;
	// Base 0 lets the prefix choose the radix: 16, 0x10 and 020 all name id 16. Parsing into a
	// long long lets values outside 32 bits be refused instead of wrapped, and errno, cleared
	// above, catches those that overflow even that.
	long long value = strtoll(text.c_str(), &end, 0);
	if (*end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX)
		return false;
	*id = (int32_t)value;
	return true;
}

// Finds and checks the block; offset is where it starts in the file.
bool
ReadResources(const std::vector<uint8_t>& file, std::vector<Resource>* resources,
	ResourceBlockInfo* info, uint64_t* offset, std::string* error)
{
	// Stays 0 for a bare block, which needs no ELF layout at all.
	uint64_t start = 0;
	if (!StartsWithResourceMagic(file.data(), file.size())) {
		ElfLayout layout;
		if (!ReadElfLayout(file.data(), file.size(), &layout, error))
			return false;
		// The two size checks come in this order to tell a plain image from one with leftovers.
		// They also guarantee that resourceOffset lies inside the file before it is used to point
		// into it. With contents ending at 100 and a resource offset of 128, 100 bytes carry no
		// resources, 101 to 128 are stray bytes, and a block needs at least 129.
		if (file.size() <= layout.contentsEnd) {
			*error = "carries no resources";
			return false;
		}
		if (file.size() <= layout.resourceOffset) {
			*error = "stray bytes behind the ELF contents, but no resource block";
			return false;
		}
		// The gap up to the aligned offset has to be all zeros; getting the end of the range back
		// means no other byte was found.
		uint64_t stray = FirstNonZeroByte(file.data(), layout.contentsEnd,
			layout.resourceOffset);
		if (stray != layout.resourceOffset) {
			char message[96];
			snprintf(message, sizeof(message),
				"non-zero byte at 0x%llX, in front of the resource block",
				(unsigned long long)stray);
			*error = message;
			return false;
		}
		start = layout.resourceOffset;
	}
	if (!ParseResourceBlock(file.data() + start, file.size() - start, resources, info,
			error)) {
		return false;
	}
	// The block must reach exactly to the end of the file. By this point resources and info are
	// already filled in, so a caller must not use them when the result is false.
	if (info->blockSize != file.size() - start) {
		*error = std::to_string(file.size() - start - info->blockSize)
			+ " stray bytes behind the resource block";
		return false;
	}
	*offset = start;
	return true;
}

// Prints sixteen bytes a row: offset, hex, then text. A short last row is padded with three blanks
// per absent byte to keep the text column aligned, so 20 bytes give a second row at 00000010 with
// 4 values and 36 blanks. Empty data prints nothing.
void
HexDump(const std::vector<uint8_t>& data)
{
	for (size_t row = 0; row < data.size(); row += 16) {
		printf("%08zx ", row);
		for (size_t i = row; i < row + 16; i++) {
			if (i < data.size())
				printf(" %02x", data[i]);
			else
				printf("   ");
		}
		printf("  ");
		for (size_t i = row; i < row + 16 && i < data.size(); i++)
			putchar(data[i] >= 0x20 && data[i] < 0x7F ? data[i] : '.');
		putchar('\n');
	}
}

int
List(std::vector<std::string>& arguments)
{
	BPrivate::command_line line;
	std::string error;
	if (!BPrivate::SplitCommandLine(arguments, {"--hex", "--raw", "--icon", "--png"},
			{"--color"}, &line, &error)) {
		return BPrivate::ReportUsageError(kTool, error);
	}
	std::string mode;
	std::string color = "auto";
	// options and values run in parallel. The last --color wins, though each one is checked, and
	// repeating the same mode option is harmless.
	for (size_t i = 0; i < line.options.size(); i++) {
		if (line.options[i] == "--color") {
			color = line.values[i];
			if (!BPrivate::IsColorChoice(color)) {
				return BPrivate::ReportUsageError(kTool, "--color takes auto, always "
					"or never, not " + BPrivate::QuotedName(color));
			}
			continue;
		}
		if (!mode.empty() && mode != line.options[i]) {
			return BPrivate::ReportUsageError(kTool, mode + " and "
				+ line.options[i] + " go not together");
		}
		mode = line.options[i];
	}
	std::vector<std::string>& operands = line.operands;
	size_t wanted = mode.empty() ? 1 : mode == "--png" ? 4 : 3;
	if (operands.size() < wanted) {
		const char* missing = mode.empty() ? "no IMAGE given"
			: mode == "--png" ? "needs TYPE ID IMAGE FILE" : "needs TYPE ID IMAGE";
		return BPrivate::ReportUsageError(kTool, mode.empty() ? std::string(missing)
			: mode + " " + missing);
	}
	// operands[wanted] exists here and is the first surplus operand, the one the message names.
	if (operands.size() > wanted) {
		return BPrivate::ReportUsageError(kTool, "one operand too many: "
			+ BPrivate::QuotedName(operands[wanted]));
	}
	uint32_t type = 0;
	int32_t id = 0;
	std::string pngPath;
	if (!mode.empty()) {
		if (!ParseType(operands[0], &type)) {
			return BPrivate::ReportUsageError(kTool, "TYPE "
				+ BPrivate::QuotedName(operands[0]) + ": a type is four characters");
		}
		if (!ParseId(operands[1], &id)) {
			return BPrivate::ReportUsageError(kTool, "ID "
				+ BPrivate::QuotedName(operands[1]) + ": not a resource id");
		}
		if (mode == "--png")
			pngPath = operands[3];
		// Dropping TYPE and ID puts IMAGE at index 0 in every mode. The reference below must be
		// taken after this, since erasing shifts the elements.
		operands.erase(operands.begin(), operands.begin() + 2);
	}
	const std::string& path = operands[0];

	std::vector<uint8_t> file;
	if (!ReadRegularFile(path, kMaxImageSize, &file, NULL, &error))
		return ReportError(kTool, path, error);
	std::vector<Resource> resources;
	ResourceBlockInfo info;
	uint64_t offset = 0;
	if (!ReadResources(file, &resources, &info, &offset, &error))
		return ReportError(kTool, path, error);

	if (mode.empty()) {
		// The checksum can be called ok without a test, because ReadResources fails on a mismatch.
		printf("%s: %zu %s, block at 0x%llX, %u bytes, checksum 0x%08X ok\n",
			Printable(path).c_str(), resources.size(),
			resources.size() == 1 ? "resource" : "resources", (unsigned long long)offset,
			info.blockSize, info.checksum);
		printf("%-10s %11s %8s  %s\n", "type", "id", "size", "name");
		for (const Resource& resource : resources) {
			std::string code = "'" + TypeCodeString(resource.type) + "'";
			if (code[1] == '0')
				code = TypeCodeString(resource.type);
			printf("%-10s %11d %8zu  %s\n", code.c_str(), resource.id,
				resource.data.size(),
				resource.hasName ? Printable(resource.name).c_str() : "(no name)");
		}
		return 0;
	}

	const Resource* found = NULL;
	// If several resources share type and id, the first in index order is shown.
	for (const Resource& resource : resources) {
		if (resource.type == type && resource.id == id) {
			found = &resource;
			break;
		}
	}
	if (found == NULL) {
		return ReportError(kTool, path, "no resource '" + TypeCodeString(type) + "' "
			+ std::to_string(id));
	}
	if (mode == "--hex") {
		HexDump(found->data);
	} else if (mode == "--raw") {
		// Empty data skips fwrite and still succeeds. Bytes that are buffered here but fail to
		// reach the output later are caught by RunToolMain when it finishes standard output.
		if (!found->data.empty()
			&& fwrite(found->data.data(), 1, found->data.size(), stdout)
				!= found->data.size()) {
			return ReportError(kTool, "standard output", "cannot write");
		}
	} else {
		int size;
		// The byte count alone decides what an icon is, whatever the resource's type: 1024 bytes
		// make a 32 by 32 icon, 256 bytes a 16 by 16 one.
		if (found->data.size() == B_LARGE_ICON * B_LARGE_ICON)
			size = B_LARGE_ICON;
		else if (found->data.size() == B_MINI_ICON * B_MINI_ICON)
			size = B_MINI_ICON;
		else {
			return ReportError(kTool, path, "resource '" + TypeCodeString(type) + "' "
				+ std::to_string(id) + " is not an icon: "
				+ std::to_string(found->data.size()) + " bytes");
		}
		// Borrows the bytes held in resources, which must stay unchanged while icon is in use.
		// Rows have no padding, so the row length equals the width.
		icon_pixels icon = { found->data.data(), size, size, size };
		if (mode == "--png") {
			if (!WriteIconPng(icon, pngPath.c_str(), &error))
				return ReportError(kTool, pngPath, error);
		} else {
			std::vector<std::string> lines;
			// Colour escapes only where somebody sees them; elsewhere the
			// indices themselves, which a file or a pipe can keep.
			bool colored = BPrivate::WantsColor(color);
			bool drawn = colored ? RenderIconToTerminal(icon, &lines)
				: RenderIconAsText(icon, &lines);
			// Checked before the heading is printed, so a failed drawing leaves nothing on
			// standard output.
			if (!drawn)
				return ReportError(kTool, path, "cannot draw the icon");
			printf("'%s' %d, %d x %d%s\n", TypeCodeString(type).c_str(), id, size,
				size, colored ? "" : ", palette indices in hex, .. transparent");
			for (const std::string& row : lines)
				printf("%s\n", row.c_str());
		}
	}
	return 0;
}

} // namespace

// RunToolMain answers --help and --version before List runs, and turns anything List throws into a
// message and status 1.
int
main(int argc, char** argv)
{
	return RunToolMain(kTool, argc, argv, Usage, List);
}
