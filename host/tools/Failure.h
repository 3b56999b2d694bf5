// How the tools' readers and writers fail: false, with a message for the
// caller to show beside the file's name.
#ifndef MOSSVANE_TOOLS_FAILURE_H
#define MOSSVANE_TOOLS_FAILURE_H

#include <string>

inline bool
Fail(std::string* error, const std::string& message)
{
	if (error != NULL)
		*error = message;
	return false;
}

#endif // MOSSVANE_TOOLS_FAILURE_H
