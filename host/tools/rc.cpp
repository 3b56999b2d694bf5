// rc: compiles a resource definition into the platform's resource block and
// attaches it to an ELF image, behind its contents at the aligned offset,
// replacing any block already there.
//
//   rc [-o OUTPUT] DEFINITION IMAGE   attach; OUTPUT defaults to IMAGE
//   rc --block OUTPUT DEFINITION      write the bare block
//
// On any error nothing is written: the output is replaced in one rename.
#include "ElfLayout.h"
#include "FileAccess.h"
#include "ResourceBlock.h"
#include "ResourceDefinition.h"
#include "ToolMain.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* kTool = "rc";

void
Usage(FILE* stream)
{
	fprintf(stream,
		"usage: rc [-o OUTPUT] DEFINITION IMAGE\n"
		"       rc --block OUTPUT DEFINITION\n"
		"Compiles the resource DEFINITION and attaches the resources to the ELF\n"
		"IMAGE (replacing any it carries), writing OUTPUT (IMAGE by default).\n"
		"--block writes the resource block alone.\n");
}

bool
CompileFile(const std::string& path, std::vector<uint8_t>* block, std::string* error)
{
	// The error comes back as "PATH: message" or "PATH:LINE: message".
	std::vector<uint8_t> text;
	std::string message;
	if (!ReadRegularFile(path, kMaxDefinitionSize, &text, NULL, &message)) {
		*error = path + ": " + message;
		return false;
	}
	std::vector<Resource> resources;
	if (!CompileResourceDefinition(std::string(text.begin(), text.end()), &resources,
			&message)) {
		*error = path + ":" + message;
		return false;
	}
	if (!BuildResourceBlock(resources, block, &message)) {
		*error = path + ": " + message;
		return false;
	}
	return true;
}

// What lies behind the ELF contents may be zeros or an earlier block at the
// aligned offset; anything else is somebody's data and is not overwritten.
bool
TailIsReplaceable(const std::vector<uint8_t>& image, const ElfLayout& layout)
{
	uint64_t size = image.size();
	uint64_t gapEnd = std::min<uint64_t>(size, layout.resourceOffset);
	if (FirstNonZeroByte(image.data(), layout.contentsEnd, gapEnd) != gapEnd)
		return false;
	if (size <= layout.resourceOffset)
		return true;
	if (StartsWithResourceMagic(image.data() + layout.resourceOffset,
			size - layout.resourceOffset)) {
		return true;
	}
	return FirstNonZeroByte(image.data(), layout.resourceOffset, size) == size;
}

int
Compile(std::vector<std::string>& arguments)
{
	std::string error;
	if (!arguments.empty() && arguments[0] == "--block") {
		if (arguments.size() != 3) {
			Usage(stderr);
			return 2;
		}
		std::vector<uint8_t> block;
		if (!CompileFile(arguments[2], &block, &error)) {
			fprintf(stderr, "rc: %s\n", error.c_str());
			return 1;
		}
		if (!ReplaceFile(arguments[1], block, 0644, &error))
			return ReportError(kTool, arguments[1], error);
		return 0;
	}

	std::string output;
	if (arguments.size() == 4 && arguments[0] == "-o") {
		output = arguments[1];
		arguments.erase(arguments.begin(), arguments.begin() + 2);
	}
	if (arguments.size() != 2 || arguments[0].empty() || arguments[0][0] == '-') {
		Usage(stderr);
		return 2;
	}
	const std::string& definition = arguments[0];
	const std::string& imagePath = arguments[1];
	if (output.empty())
		output = imagePath;

	std::vector<uint8_t> block;
	if (!CompileFile(definition, &block, &error)) {
		fprintf(stderr, "rc: %s\n", error.c_str());
		return 1;
	}

	std::vector<uint8_t> image;
	mode_t mode = 0755;
	if (!ReadRegularFile(imagePath, kMaxImageSize, &image, &mode, &error))
		return ReportError(kTool, imagePath, error);
	ElfLayout layout;
	if (!ReadElfLayout(image.data(), image.size(), &layout, &error))
		return ReportError(kTool, imagePath, error);
	if (!TailIsReplaceable(image, layout)) {
		return ReportError(kTool, imagePath, "holds data behind its ELF contents that is not a"
			" resource block; leaving it alone");
	}

	image.resize((size_t)layout.contentsEnd);
	image.resize((size_t)layout.resourceOffset, 0);
	image.insert(image.end(), block.begin(), block.end());
	if (!ReplaceFile(output, image, mode, &error))
		return ReportError(kTool, output, error);
	return 0;
}

} // namespace

int
main(int argc, char** argv)
{
	return RunToolMain(kTool, argc, argv, Usage, Compile);
}
