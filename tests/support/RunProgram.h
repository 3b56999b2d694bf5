// Runs a program the way a shell would, without a shell: no word splitting,
// no quoting, output captured, exit status returned.
#ifndef MOSSVANE_TESTS_RUN_PROGRAM_H
#define MOSSVANE_TESTS_RUN_PROGRAM_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
	int status = -1;        // exit status, or 128 + signal
	std::string out;
	std::string err;
};

struct ProgramOptions {
	std::string directory;  // working directory; empty: the test's own
	bool closeInput = false;  // standard input closed rather than /dev/null
	std::string output;       // a file for standard output; empty: captured
	unsigned timeoutSeconds = 0;  // ended by SIGALRM after so long; 0: never
	// A program of the host's own architecture (groff, bash): the sanitizer
	// build's preload, a 32-bit library, is not passed on to it, where the
	// loader would only complain of it on standard error.
	bool hostProgram = false;
};

inline ProgramResult
RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {})
{
	ProgramResult result;
	int outPipe[2];
	int errPipe[2];
	if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
		return result;
	pid_t pid = fork();
	if (pid == 0) {
		if (options.closeInput) {
			close(0);
		} else {
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
			close(null);
		}
		if (options.output.empty()) {
			dup2(outPipe[1], 1);
		} else {
			int out = open(options.output.c_str(), O_WRONLY | O_NOCTTY);
			if (out < 0)
				_exit(125);
			dup2(out, 1);
			close(out);
		}
		dup2(errPipe[1], 2);
		close(outPipe[0]);
		close(errPipe[0]);
		close(outPipe[1]);
		close(errPipe[1]);
		// No controlling terminal either: the program sees what a launch
		// from a desktop or a script gives it.
		setsid();
		if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
			_exit(126);
		if (options.hostProgram)
			unsetenv("LD_PRELOAD");
		// A pending alarm survives the exec.
		if (options.timeoutSeconds != 0)
			alarm(options.timeoutSeconds);
		std::vector<char*> args;
		for (const std::string& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	close(outPipe[1]);
	close(errPipe[1]);
	struct pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
	std::string* sinks[2] = { &result.out, &result.err };
	int open = 2;
	while (open > 0) {
		if (poll(fds, 2, -1) < 0)
			break;
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buffer[4096];
			ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
			if (n <= 0) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
			} else {
				sinks[i]->append(buffer, n);
			}
		}
	}
	int status = 0;
	waitpid(pid, &status, 0);
	result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return result;
}

// The user permission cases run as when the tests run as root.
constexpr uid_t kNobody = 65534;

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

// Whether the unprivileged user may run the program at path: a build
// under a folder only root may enter (as /root in a chroot) is out of
// its reach.
inline bool
UnprivilegedCanRun(const std::string& path)
{
	return RunUnprivileged([&] { return access(path.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
}

#endif // MOSSVANE_TESTS_RUN_PROGRAM_H
