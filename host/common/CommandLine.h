// What the stand-in's programs (tracker, rc, listres) share on the command
// line: names shown safely, options anywhere before "--", usage errors that
// say what was wrong, and output whose write errors are not lost.
#ifndef MOSSVANE_COMMAND_LINE_H
#define MOSSVANE_COMMAND_LINE_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace BPrivate {

// The length of the well-formed UTF-8 sequence that starts at text, with
// its code point; 0 for a byte that starts none (the NUL ends any sequence).
inline size_t
DecodeUTF8(const unsigned char* text, uint32_t* codePoint)
{
	unsigned char lead = text[0];
	size_t length;
	uint32_t value;
	uint32_t smallest;
	if (lead < 0x80) {
		*codePoint = lead;
		return 1;
	}
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
		value = lead & 0x1F;
		smallest = 0x80;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		value = lead & 0x0F;
		smallest = 0x800;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		value = lead & 0x07;
		smallest = 0x10000;
	} else
		return 0;
	for (size_t i = 1; i < length; i++) {
		if ((text[i] & 0xC0) != 0x80)
			return 0;
		value = (value << 6) | (text[i] & 0x3F);
	}
	if (value < smallest || value > 0x10FFFF
		|| (value >= 0xD800 && value <= 0xDFFF)) {
		return 0;
	}
	*codePoint = value;
	return length;
}

// A name as it may be shown on a terminal, so that a name cannot drive the
// terminal and two different names never look the same: the letters of
// any script stay; a backslash is doubled; tab, newline and carriage
// return are \t, \n, \r; other controls (C0, DEL, and C1 whether spelt in
// UTF-8 or as a lone 8-bit byte, which terminals take as CSI and the like)
// and bytes that are not UTF-8 are \xNN, byte by byte.
inline std::string
PrintableName(const char* text, size_t size)
{
	static const char kHex[] = "0123456789abcdef";
	std::string printable;
	std::string copy(text, size);
	const unsigned char* c = reinterpret_cast<const unsigned char*>(copy.c_str());
	const unsigned char* end = c + size;
	while (c < end) {
		uint32_t codePoint;
		size_t length = *c == '\0' ? 0 : DecodeUTF8(c, &codePoint);
		bool control = length == 0 || codePoint < 0x20
			|| (codePoint >= 0x7F && codePoint < 0xA0);
		if (length != 0 && codePoint == '\\')
			printable += "\\\\";
		else if (length != 0 && codePoint == '\t')
			printable += "\\t";
		else if (length != 0 && codePoint == '\n')
			printable += "\\n";
		else if (length != 0 && codePoint == '\r')
			printable += "\\r";
		else if (control) {
			size_t bytes = length == 0 ? 1 : length;
			for (size_t i = 0; i < bytes; i++) {
				printable += "\\x";
				printable += kHex[c[i] >> 4];
				printable += kHex[c[i] & 0xF];
			}
		} else
			printable.append(reinterpret_cast<const char*>(c), length);
		c += length == 0 ? 1 : length;
	}
	return printable;
}

inline std::string
PrintableName(const std::string& text)
{
	return PrintableName(text.data(), text.size());
}

// The name in single quotes, for the words of a usage message; an empty
// name shows as ''.
inline std::string
QuotedName(const std::string& text)
{
	return "'" + PrintableName(text) + "'";
}

// strerror's text in the lower-case style of every other message.
inline std::string
ErrnoText(int error)
{
	std::string text = strerror(error);
	if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z'
		&& !(text[1] >= 'A' && text[1] <= 'Z')) {
		text[0] = (char)(text[0] - 'A' + 'a');
	}
	return text;
}

// A usage error: "PROGRAM: message" and where help is; the status 2.
inline int
ReportUsageError(const char* program, const std::string& message)
{
	fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
		program, message.c_str(), program);
	return 2;
}

// Flushes standard output; a write error (a full disk, a closed pipe) is
// reported as "PROGRAM: cannot write the output: reason". False then.
inline bool
FinishStandardOutput(const char* program)
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return true;
	int error = errno;
	fprintf(stderr, "%s: cannot write the output: %s\n", program,
		ErrnoText(error).c_str());
	return false;
}

// A command line split into options and operands: options may stand
// anywhere before "--", everything after it is an operand, and a lone "-"
// is an operand. An option that takes a value takes the next argument, or
// for a long option the text after "=".
struct command_line {
	std::vector<std::string> options;   // each as given, without its value
	std::vector<std::string> values;    // the value of the same option, or ""
	std::vector<std::string> operands;

	bool Has(const char* option) const
	{
		for (const std::string& given : options) {
			if (given == option)
				return true;
		}
		return false;
	}
};

// Splits arguments; options in withValue take a value, every other option
// must be one of flags. False with the usage error in error.
inline bool
SplitCommandLine(const std::vector<std::string>& arguments,
	const std::vector<std::string>& flags,
	const std::vector<std::string>& withValue, command_line* parsed,
	std::string* error)
{
	bool options = true;
	for (size_t i = 0; i < arguments.size(); i++) {
		const std::string& argument = arguments[i];
		if (options && argument == "--") {
			options = false;
			continue;
		}
		if (!options || argument.size() < 2 || argument[0] != '-') {
			parsed->operands.push_back(argument);
			continue;
		}
		std::string name = argument;
		std::string value;
		bool hasValue = false;
		size_t equals = name.find('=');
		if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
			value = name.substr(equals + 1);
			name = name.substr(0, equals);
			hasValue = true;
		}
		bool takesValue = false;
		for (const std::string& option : withValue)
			takesValue = takesValue || option == name;
		bool isFlag = false;
		for (const std::string& flag : flags)
			isFlag = isFlag || flag == name;
		if (!takesValue && !isFlag) {
			*error = "unknown option " + QuotedName(argument);
			return false;
		}
		if (isFlag && hasValue) {
			*error = "option " + name + " takes no value";
			return false;
		}
		if (takesValue && !hasValue) {
			if (i + 1 >= arguments.size()) {
				*error = "option " + name + " needs a value";
				return false;
			}
			value = arguments[++i];
		}
		parsed->options.push_back(name);
		parsed->values.push_back(value);
	}
	return true;
}

// Whether --help or --version (or -h) stands before any "--".
inline bool
AsksFor(const std::vector<std::string>& arguments, const char* longName,
	const char* shortName)
{
	for (const std::string& argument : arguments) {
		if (argument == "--")
			return false;
		if (argument == longName || (shortName != NULL && argument == shortName))
			return true;
	}
	return false;
}

// Whether to draw in colour on standard output, for --color=WHEN (auto,
// always, never): auto draws only on a terminal, unless NO_COLOR is set
// (and not empty) or TERM is dumb.
inline bool
WantsColor(const std::string& when)
{
	if (when == "always")
		return true;
	if (when == "never")
		return false;
	const char* noColor = getenv("NO_COLOR");
	if (noColor != NULL && noColor[0] != '\0')
		return false;
	const char* term = getenv("TERM");
	if (term != NULL && strcmp(term, "dumb") == 0)
		return false;
	return isatty(STDOUT_FILENO) == 1;
}

// Whether WHEN is one of the words --color takes.
inline bool
IsColorChoice(const std::string& when)
{
	return when == "auto" || when == "always" || when == "never";
}

} // namespace BPrivate

#endif // MOSSVANE_COMMAND_LINE_H
