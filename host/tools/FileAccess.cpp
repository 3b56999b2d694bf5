#include "FileAccess.h"

#include "CommandLine.h"
#include "Failure.h"
#include "RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <new>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;

std::string
ErrnoText()
{
	return BPrivate::ErrnoText(errno);
}

// The file a path names once every link at its end is followed: writing
// through a link writes the file it points at, beside that file.
bool
ResolveLinks(const std::string& path, std::string* target, std::string* error)
{
	std::string current = path;
	for (int hop = 0; hop < kMaxLinkHops; hop++) {
		struct stat info;
		if (lstat(current.c_str(), &info) != 0) {
			if (errno != ENOENT)
				return Fail(error, ErrnoText());
			// A link to a file not made yet: the file is made there.
			*target = current;
			return true;
		}
		if (!S_ISLNK(info.st_mode)) {
			*target = current;
			return true;
		}
		char link[PATH_MAX];
		ssize_t length = readlink(current.c_str(), link, sizeof(link) - 1);
		if (length < 0)
			return Fail(error, ErrnoText());
		link[length] = '\0';
		if (link[0] == '/')
			current = link;
		else {
			size_t slash = current.rfind('/');
			current = (slash == std::string::npos ? std::string()
				: current.substr(0, slash + 1)) + link;
		}
	}
	return Fail(error, BPrivate::ErrnoText(ELOOP));
}

// Whether an attribute is the system's own (a security label, a trusted
// one): the system gives the new file its own, and may not let a user set
// them.
bool
IsSystemsAttribute(const char* name)
{
	return strncmp(name, "security.", 9) == 0 || strncmp(name, "trusted.", 8) == 0;
}

// Copies every extended attribute of from onto to. false with a message
// when one cannot be read or set.
bool
CopyAttributes(int from, int to, std::string* error)
{
	ssize_t size = flistxattr(from, NULL, 0);
	if (size < 0) {
		if (errno == ENOTSUP)
			return true;
		return Fail(error, "cannot read its extended attributes: " + ErrnoText());
	}
	std::vector<char> names((size_t)size + 1, '\0');
	size = flistxattr(from, names.data(), (size_t)size);
	if (size < 0)
		return Fail(error, "cannot read its extended attributes: " + ErrnoText());
	std::vector<char> value;
	for (ssize_t at = 0; at < size; at += (ssize_t)strlen(names.data() + at) + 1) {
		const char* name = names.data() + at;
		ssize_t length = fgetxattr(from, name, NULL, 0);
		if (length >= 0) {
			value.resize((size_t)length + 1);
			length = fgetxattr(from, name, value.data(), (size_t)length);
		}
		if (length >= 0 && fsetxattr(to, name, value.data(), (size_t)length, 0) == 0)
			continue;
		if (length >= 0 && IsSystemsAttribute(name)
			&& (errno == EPERM || errno == EACCES || errno == ENOTSUP)) {
			continue;
		}
		return Fail(error, std::string("cannot keep its extended attribute \"")
			+ name + "\": " + ErrnoText());
	}
	return true;
}

bool
ReadOpenFile(int fd, const struct stat& info, size_t maxSize,
	std::vector<uint8_t>* contents, std::string* error)
{
	if ((uint64_t)info.st_size > maxSize)
		return Fail(error, "larger than " + std::to_string(maxSize) + " bytes");
	// One byte more than the size, to see a file that grew meanwhile.
	contents->resize((size_t)info.st_size + 1);
	ssize_t bytes = BPrivate::ReadFully(fd, contents->data(), contents->size());
	if (bytes < 0)
		return Fail(error, ErrnoText());
	if ((size_t)bytes > (size_t)info.st_size)
		return Fail(error, "changed while it was read");
	contents->resize((size_t)bytes);
	return true;
}

bool
WriteAll(int fd, const std::vector<uint8_t>& contents, std::string* error)
{
	size_t written = 0;
	while (written < contents.size()) {
		ssize_t bytes = write(fd, contents.data() + written, contents.size() - written);
		if (bytes < 0 && errno == EINTR)
			continue;
		if (bytes < 0)
			return Fail(error, "cannot write: " + ErrnoText());
		written += (size_t)bytes;
	}
	return true;
}

// Fills the new file: its contents, and the mode and extended attributes
// of the file it replaces (existing, or -1).
bool
FillReplacement(int fd, int existing, const std::vector<uint8_t>& contents,
	mode_t mode, std::string* error)
{
	if (!WriteAll(fd, contents, error))
		return false;
	if (existing >= 0 && !CopyAttributes(existing, fd, error))
		return false;
	if (fchmod(fd, mode) != 0)
		return Fail(error, "cannot set the mode: " + ErrnoText());
	if (fsync(fd) != 0)
		return Fail(error, "cannot write: " + ErrnoText());
	return true;
}

} // namespace

bool
ReadRegularFile(const std::string& path, size_t maxSize,
	std::vector<uint8_t>* contents, mode_t* mode, std::string* error)
{
	if (contents == NULL)
		return Fail(error, "no place for the contents");
	struct stat info;
	int fd = BPrivate::OpenRegularFile(path.c_str(), &info);
	if (fd == BPrivate::kNotRegularFile)
		return Fail(error, "not a regular file");
	if (fd < 0)
		return Fail(error, ErrnoText());
	if (mode != NULL)
		*mode = info.st_mode & 07777;
	bool read;
	try {
		read = ReadOpenFile(fd, info, maxSize, contents, error);
	} catch (const std::bad_alloc&) {
		read = Fail(error, "out of memory");
	}
	close(fd);
	if (!read)
		contents->clear();
	return read;
}

bool
ReplaceFile(const std::string& path, const std::vector<uint8_t>& contents,
	mode_t mode, std::string* error)
{
	std::string target;
	if (!ResolveLinks(path, &target, error))
		return false;

	// What is there already keeps its mode and attributes; only a regular
	// file is replaced.
	int existing = open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK
		| O_NOCTTY | O_CLOEXEC);
	if (existing < 0 && errno != ENOENT)
		return Fail(error, ErrnoText());
	if (existing >= 0) {
		struct stat info;
		if (fstat(existing, &info) != 0 || !S_ISREG(info.st_mode)) {
			close(existing);
			return Fail(error, "not a regular file");
		}
		mode = info.st_mode & 07777;
	}

	std::string temporary = target + ".XXXXXX";
	std::vector<char> name(temporary.begin(), temporary.end());
	name.push_back('\0');
	int fd = mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0) {
		std::string message = "cannot create a file beside it: " + ErrnoText();
		if (existing >= 0)
			close(existing);
		return Fail(error, message);
	}

	std::string message;
	FillReplacement(fd, existing, contents, mode, &message);
	if (existing >= 0)
		close(existing);
	if (close(fd) != 0 && message.empty())
		message = "cannot write: " + ErrnoText();
	if (message.empty() && rename(name.data(), target.c_str()) != 0)
		message = "cannot replace it: " + ErrnoText();
	if (!message.empty()) {
		unlink(name.data());
		return Fail(error, message);
	}
	return true;
}
