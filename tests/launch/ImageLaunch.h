// The image launched as a user would, through the stand-in's loader: on a
// terminal of its own (a pseudo-terminal), or with no terminal at all, as
// from a desktop; its output may go to a file, its input come from
// /dev/null.
#ifndef MOSSVANE_TESTS_IMAGE_LAUNCH_H
#define MOSSVANE_TESTS_IMAGE_LAUNCH_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// The loader's command line that starts the image with these arguments.
inline std::vector<std::string>
LaunchCommand(const std::vector<std::string>& arguments = {})
{
	std::vector<std::string> argv = { MOSSVANE_BIN_DIR "/launch", MOSSVANE_IMAGE };
	argv.insert(argv.end(), arguments.begin(), arguments.end());
	return argv;
}

struct LaunchOptions {
	bool onTerminal = true;
	std::string outputFile;      // empty: the terminal, or /dev/null
	bool inputFromNull = false;  // always so without a terminal
	std::vector<std::string> arguments;
};

class ImageLaunch {
public:
	explicit ImageLaunch(const LaunchOptions& options = {})
	{
		fPid = options.onTerminal ? forkpty(&fMaster, NULL, NULL, NULL) : fork();
		if (fPid != 0)
			return;
		if (!options.onTerminal)
			setsid();
		if (!options.onTerminal || options.inputFromNull) {
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
		}
		if (!options.outputFile.empty() || !options.onTerminal) {
			int out = options.outputFile.empty() ? open("/dev/null", O_WRONLY)
				: open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			dup2(out, 1);
		}
		std::vector<std::string> command = LaunchCommand(options.arguments);
		std::vector<char*> argv;
		for (const std::string& argument : command)
			argv.push_back(const_cast<char*>(argument.c_str()));
		argv.push_back(NULL);
		execv(argv[0], argv.data());
		_exit(127);
	}

	~ImageLaunch()
	{
		if (fPid > 0 && !fReaped) {
			kill(fPid, SIGKILL);
			waitpid(fPid, NULL, 0);
		}
		if (fMaster >= 0)
			close(fMaster);
	}

	ImageLaunch(const ImageLaunch&) = delete;
	ImageLaunch& operator=(const ImageLaunch&) = delete;

	bool Started() const { return fPid > 0; }

	// Reads the terminal until text has been seen or the deadline passes.
	bool ReadUntil(const std::string& text, int milliseconds)
	{
		struct timespec start;
		clock_gettime(CLOCK_MONOTONIC, &start);
		while (fOutput.find(text) == std::string::npos) {
			if (fMaster < 0)
				return false;
			struct timespec now;
			clock_gettime(CLOCK_MONOTONIC, &now);
			long elapsed = (now.tv_sec - start.tv_sec) * 1000
				+ (now.tv_nsec - start.tv_nsec) / 1000000;
			if (elapsed >= milliseconds)
				return false;
			struct pollfd fd = { fMaster, POLLIN, 0 };
			if (poll(&fd, 1, (int)(milliseconds - elapsed)) <= 0)
				continue;
			char buffer[1024];
			ssize_t bytes = read(fMaster, buffer, sizeof(buffer));
			if (bytes <= 0)
				return false;
			fOutput.append(buffer, bytes);
		}
		return true;
	}

	bool Running()
	{
		if (fReaped)
			return false;
		int status;
		if (waitpid(fPid, &status, WNOHANG) != fPid)
			return true;
		fReaped = true;
		fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
		return false;
	}

	// Types on the terminal.
	void Type(const std::string& keys)
	{
		ssize_t written = write(fMaster, keys.data(), keys.size());
		(void)written;
	}

	// The exit status once the process ends (-2 for a signal), or -1 after
	// the deadline.
	int Wait(int milliseconds)
	{
		for (int waited = 0; waited < milliseconds; waited += 10) {
			if (!Running())
				return fStatus;
			// Keeps draining the terminal so that the program never blocks.
			struct pollfd fd = { fMaster, POLLIN, 0 };
			char buffer[1024];
			ssize_t bytes;
			if (fMaster >= 0 && poll(&fd, 1, 0) > 0
				&& (bytes = read(fMaster, buffer, sizeof(buffer))) > 0) {
				fOutput.append(buffer, bytes);
			}
			struct timespec pause = { 0, 10 * 1000 * 1000 };
			nanosleep(&pause, NULL);
		}
		return -1;
	}

	// What the terminal showed so far.
	const std::string& Output() const { return fOutput; }

private:
	int fMaster = -1;
	pid_t fPid = -1;
	bool fReaped = false;
	int fStatus = -1;
	std::string fOutput;
};

#endif
