// What rc and listres share around their work: how an error is shown, and
// that nothing thrown ends a tool other than with a message and status 1.
#ifndef MOSSVANE_TOOLS_TOOL_MAIN_H
#define MOSSVANE_TOOLS_TOOL_MAIN_H

#include <stdio.h>

#include "CommandLine.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

// "TOOL: SUBJECT: MESSAGE" on standard error, the subject (a file's name)
// shown safely, an empty one as ''; the failing status, 1.
inline int
ReportError(const char* tool, const std::string& subject,
	const std::string& message)
{
	std::string shown = subject.empty() ? std::string("''")
		: BPrivate::PrintableName(subject);
	fprintf(stderr, "%s: %s: %s\n", tool, shown.c_str(), message.c_str());
	return 1;
}

// Runs the tool's body on its arguments, after answering --help (or -h)
// with its usage and --version with the project's version, wherever they
// stand before "--". Output that could not be written is an error (status
// 1); memory running out (or any other exception) is a message and status
// 1, never an abort.
template<typename Body>
int
RunToolMain(const char* tool, int argc, char** argv, void (*usage)(FILE*),
	Body body)
{
	try {
		std::vector<std::string> arguments(argv + 1, argv + argc);
		int status;
		if (BPrivate::AsksFor(arguments, "--help", "-h")) {
			usage(stdout);
			status = 0;
		} else if (BPrivate::AsksFor(arguments, "--version", NULL)) {
			printf("%s (Mossvane) %s\n", tool, MOSSVANE_VERSION);
			status = 0;
		} else
			status = body(arguments);
		if (!BPrivate::FinishStandardOutput(tool))
			return 1;
		return status;
	} catch (const std::bad_alloc&) {
		fprintf(stderr, "%s: out of memory\n", tool);
	} catch (const std::exception& exception) {
		fprintf(stderr, "%s: %s\n", tool, exception.what());
	}
	return 1;
}

#endif // MOSSVANE_TOOLS_TOOL_MAIN_H
