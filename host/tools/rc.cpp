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
		"--block writes the resource block alone. Options may stand anywhere\n"
		"before \"--\".\n"
		"       rc --help | --version\n"
		"\n"
		"Exit status: 0 done; 1 DEFINITION or IMAGE could not be read or\n"
		"used, or OUTPUT could not be written (nothing was written); 2 bad\n"
		"usage.\n");
}

bool
CompileFile(const std::string& path, std::vector<uint8_t>* block, std::string* error)
{
	// The error comes back as "PATH: message" or "PATH:LINE: message",
	// the name shown safely.
	std::vector<uint8_t> text;
	std::string message;
	std::string shown = BPrivate::PrintableName(path);
	if (!ReadRegularFile(path, kMaxDefinitionSize, &text, NULL, &message)) {
		*error = shown + ": " + message;
		return false;
	}
	std::vector<Resource> resources;
	if (!CompileResourceDefinition(std::string(text.begin(), text.end()), &resources,
			&message)) {
		*error = shown + ":" + message;
		return false;
	}
	if (!BuildResourceBlock(resources, block, &message)) {
		*error = shown + ": " + message;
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
	BPrivate::command_line line;
	std::string error;
	if (!BPrivate::SplitCommandLine(arguments, {}, {"-o", "--block"}, &line,
			&error)) {
		return BPrivate::ReportUsageError(kTool, error);
	}
	if (line.options.size() > 1) {
		return BPrivate::ReportUsageError(kTool, line.options[0] + " and "
			+ line.options[1] + " go not together");
	}
	if (!line.options.empty() && line.values[0].empty()) {
		return BPrivate::ReportUsageError(kTool, line.options[0]
			+ ": OUTPUT is empty");
	}
	std::vector<std::string>& operands = line.operands;
	if (line.Has("--block")) {
		if (operands.empty())
			return BPrivate::ReportUsageError(kTool, "--block: no DEFINITION given");
		if (operands.size() > 1) {
			return BPrivate::ReportUsageError(kTool, "one operand too many: "
				+ BPrivate::QuotedName(operands[1]));
		}
		std::vector<uint8_t> block;
		if (!CompileFile(operands[0], &block, &error)) {
			fprintf(stderr, "rc: %s\n", error.c_str());
			return 1;
		}
		const std::string& blockPath = line.values[0];
		if (!ReplaceFile(blockPath, block, 0644, &error))
			return ReportError(kTool, blockPath, error);
		return 0;
	}

	if (operands.empty())
		return BPrivate::ReportUsageError(kTool, "no DEFINITION given");
	if (operands.size() == 1)
		return BPrivate::ReportUsageError(kTool, "no IMAGE given");
	if (operands.size() > 2) {
		return BPrivate::ReportUsageError(kTool, "one operand too many: "
			+ BPrivate::QuotedName(operands[2]));
	}
	const std::string& definition = operands[0];
	const std::string& imagePath = operands[1];
	std::string output = line.Has("-o") ? line.values[0] : imagePath;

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
