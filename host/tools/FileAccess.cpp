#include "FileAccess.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool
Fail(std::string* error, const std::string& message)
{
	if (error != NULL)
		*error = message;
	return false;
}

std::string
Errno()
{
	return strerror(errno);
}

} // namespace

bool
ReadRegularFile(const std::string& path, size_t maxSize,
	std::vector<uint8_t>* contents, mode_t* mode, std::string* error)
{
	// Non-blocking, so that a FIFO named here cannot hang the tool.
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return Fail(error, Errno());
	struct stat info;
	if (fstat(fd, &info) != 0) {
		std::string message = Errno();
		close(fd);
		return Fail(error, message);
	}
	if (!S_ISREG(info.st_mode)) {
		close(fd);
		return Fail(error, "not a regular file");
	}
	if ((uint64_t)info.st_size > maxSize) {
		close(fd);
		return Fail(error, "larger than " + std::to_string(maxSize) + " bytes");
	}
	if (mode != NULL)
		*mode = info.st_mode & 07777;

	contents->clear();
	uint8_t buffer[65536];
	while (true) {
		ssize_t bytes = read(fd, buffer, sizeof(buffer));
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0) {
			std::string message = Errno();
			close(fd);
			return Fail(error, message);
		}
		if (bytes == 0)
			break;
		if (contents->size() + (size_t)bytes > maxSize) {
			close(fd);
			return Fail(error, "larger than " + std::to_string(maxSize) + " bytes");
		}
		contents->insert(contents->end(), buffer, buffer + bytes);
	}
	close(fd);
	return true;
}

bool
ReplaceFile(const std::string& path, const std::vector<uint8_t>& contents,
	mode_t mode, std::string* error)
{
	std::string temporary = path + ".XXXXXX";
	std::vector<char> name(temporary.begin(), temporary.end());
	name.push_back('\0');
	int fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0)
		return Fail(error, "cannot create a file beside it: " + Errno());

	std::string message;
	size_t written = 0;
	while (written < contents.size()) {
		ssize_t bytes = write(fd, contents.data() + written, contents.size() - written);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0) {
			message = "cannot write: " + Errno();
			break;
		}
		written += (size_t)bytes;
	}
	if (message.empty() && fchmod(fd, mode) != 0)
		message = "cannot set the mode: " + Errno();
	if (message.empty() && fsync(fd) != 0)
		message = "cannot write: " + Errno();
	if (close(fd) != 0 && message.empty())
		message = "cannot write: " + Errno();
	if (message.empty() && rename(name.data(), path.c_str()) != 0)
		message = "cannot replace it: " + Errno();
	if (!message.empty()) {
		unlink(name.data());
		return Fail(error, message);
	}
	return true;
}
