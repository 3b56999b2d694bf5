// Fixtures for tests on real files: a temporary directory removed
// afterwards, small file helpers, raw xattr access, and running a piece of
// a test as an unprivileged user.
#ifndef MOSSVANE_STORAGE_TEST_FILES_H
#define MOSSVANE_STORAGE_TEST_FILES_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test {

// The user permission cases run as when the tests run as root.
constexpr uid_t kNobody = 65534;

class TempDir {
public:
	TempDir()
	{
		const char* base = getenv("TMPDIR");
		std::string pattern = std::string(base != NULL && base[0] != '\0'
			? base : "/tmp") + "/mossvane-test-XXXXXX";
		std::vector<char> buffer(pattern.begin(), pattern.end());
		buffer.push_back('\0');
		if (mkdtemp(buffer.data()) != NULL) {
			char* real = realpath(buffer.data(), NULL);
			fPath = real != NULL ? real : buffer.data();
			free(real);
		}
	}

	~TempDir()
	{
		if (fPath.empty())
			return;
		std::error_code ignored;
		std::filesystem::remove_all(fPath, ignored);
	}

	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;

	bool IsValid() const { return !fPath.empty(); }
	const std::string& Path() const { return fPath; }
	std::string operator/(const std::string& leaf) const
	{
		return fPath + "/" + leaf;
	}

private:
	std::string fPath;
};

inline bool
WriteFile(const std::string& path, const std::string& contents)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	bool written = write(fd, contents.data(), contents.size())
		== (ssize_t)contents.size();
	return close(fd) == 0 && written;
}

inline std::string
ReadFile(const std::string& path)
{
	std::string contents;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return contents;
	char buffer[4096];
	ssize_t count;
	while ((count = read(fd, buffer, sizeof(buffer))) > 0)
		contents.append(buffer, (size_t)count);
	close(fd);
	return contents;
}

// The raw value of an xattr of the entry itself (a link is not followed);
// false when it has none or it cannot be read.
inline bool
RawXattr(const std::string& path, const std::string& name,
	std::vector<unsigned char>* value)
{
	ssize_t size = lgetxattr(path.c_str(), name.c_str(), NULL, 0);
	if (size < 0)
		return false;
	value->resize((size_t)size);
	size = lgetxattr(path.c_str(), name.c_str(), value->data(), value->size());
	if (size < 0)
		return false;
	value->resize((size_t)size);
	return true;
}

inline bool
HasXattr(const std::string& path, const std::string& name)
{
	std::vector<unsigned char> value;
	return RawXattr(path, name, &value);
}

// Runs body in a child process, as kNobody when the tests run as root
// (permission checks do not apply to root), and gives the child's exit
// status: body's result, or 100 + the signal that ended it, or 99 when the
// privileges could not be dropped. The child ends with _exit, so nothing of
// the parent's test framework runs in it.
inline int
RunUnprivileged(const std::function<int()>& body)
{
	pid_t child = fork();
	if (child < 0)
		return -1;
	if (child == 0) {
		alarm(60);
		if (geteuid() == 0) {
			if (setgroups(0, NULL) != 0 || setresgid(kNobody, kNobody, kNobody) != 0
				|| setresuid(kNobody, kNobody, kNobody) != 0 || geteuid() == 0) {
				_exit(99);
			}
		}
		_exit(body());
	}
	int status;
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	if (WIFSIGNALED(status))
		return 100 + WTERMSIG(status);
	return WEXITSTATUS(status);
}

} // namespace test

#endif // MOSSVANE_STORAGE_TEST_FILES_H
