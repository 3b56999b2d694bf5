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

constexpr size_t kMaxImageSize = 256 * 1024 * 1024;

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

int
Error(const std::string& subject, const std::string& message)
{
	return ReportError("rc", subject, message);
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
Compile(int argc, char** argv)
{
	std::vector<std::string> arguments(argv + 1, argv + argc);
	if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
		Usage(stdout);
		return 0;
	}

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
			return Error(arguments[1], error);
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
		return Error(imagePath, error);
	ElfLayout layout;
	if (!ReadElfLayout(image.data(), image.size(), &layout, &error))
		return Error(imagePath, error);
	if (!TailIsReplaceable(image, layout)) {
		return Error(imagePath, "holds data behind its ELF contents that is not a"
			" resource block; leaving it alone");
	}

	image.resize((size_t)layout.contentsEnd);
	image.resize((size_t)layout.resourceOffset, 0);
	image.insert(image.end(), block.begin(), block.end());
	if (!ReplaceFile(output, image, mode, &error))
		return Error(output, error);
	return 0;
}

} // namespace

int
main(int argc, char** argv)
{
	return RunTool("rc", [&]() { return Compile(argc, argv); });
}
