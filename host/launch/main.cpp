// launch: starts an application image built for the platform as the
// platform's runtime loader does. The image, once loaded and relocated
// against the stand-in's libbe.so, libroot.so and libtranslation.so (which
// this program has loaded already, so the image's needed libraries resolve
// by soname), is entered at its ELF entry point called as a function,
// entry(argc, argv, environ), and the program ends with it.
#include "PlatformImage.h"

#include "CommandLine.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

const char* const kProgram = "launch";

// Why the image was not started: the file cannot be an image, or could not
// be loaded. Nothing of it ran.
const int kExitNotStarted = 2;

const char* const kUsage =
	"usage: launch IMAGE [ARGUMENT...]\n"
	"       launch --help | --version\n"
	"\n"
	"Loads the application image IMAGE, built for BeOS or Haiku, on the\n"
	"stand-in's libraries and starts it as the platform does: its entry\n"
	"point is called with IMAGE and the ARGUMENTs as its arguments, and its\n"
	"result is the exit status.\n"
	"\n"
	"Options stand before IMAGE; everything after IMAGE is the image's own.\n"
	"\"--\" ends the options, so that IMAGE may start with '-'.\n"
	"\n"
	"Exit status: the image's; 2 bad usage, or IMAGE is not an image of the\n"
	"platform or could not be loaded (then nothing of it ran).\n";

// The entry point of the platform's start-up glue.
typedef int (*image_entry)(int argc, char** argv, char** environment);

int
ReportRefusal(const char* path, const std::string& reason)
{
	std::string shown = path[0] == '\0' ? std::string("''")
		: BPrivate::PrintableName(path);
	fprintf(stderr, "%s: %s: %s\n", kProgram, shown.c_str(), reason.c_str());
	return kExitNotStarted;
}

int
PrintAndFinish(const char* text)
{
	fputs(text, stdout);
	return BPrivate::FinishStandardOutput(kProgram) ? 0 : 1;
}

// Opens path as the image, refusing without blocking what cannot be one:
// a device or a FIFO is told by its type before it is opened, and the
// open itself never waits. -1 after reporting the refusal.
int
OpenImage(const char* path, off_t* size)
{
	struct stat info;
	if (stat(path, &info) != 0) {
		ReportRefusal(path, BPrivate::ErrnoText(errno));
		return -1;
	}
	if (S_ISDIR(info.st_mode)) {
		ReportRefusal(path, "is a directory");
		return -1;
	}
	if (!S_ISREG(info.st_mode)) {
		ReportRefusal(path, "not a regular file");
		return -1;
	}
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		ReportRefusal(path, BPrivate::ErrnoText(errno));
		return -1;
	}
	// It may have been replaced since.
	if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
		ReportRefusal(path, "not a regular file");
		close(fd);
		return -1;
	}
	*size = info.st_size;
	return fd;
}

// dlerror's text without the file's name in front, which the report
// already gives.
std::string
LoadError(const std::string& loadedPath)
{
	const char* error = dlerror();
	std::string text = error != NULL ? error : "unknown error";
	std::string prefix = loadedPath + ": ";
	if (text.compare(0, prefix.size(), prefix) == 0)
		text.erase(0, prefix.size());
	return BPrivate::PrintableName(text);
}

// The team is named after its image, as on the platform: in what the C
// library says of the program, and in the thread's name that ps shows.
void
NameProcessAfter(char* path)
{
	const char* slash = strrchr(path, '/');
	char* leaf = slash != NULL ? path + (slash - path) + 1 : path;
	program_invocation_name = path;
	program_invocation_short_name = leaf;
	prctl(PR_SET_NAME, (unsigned long)leaf, 0, 0, 0);
}

} // namespace

int
main(int argc, char** argv)
{
	// Options end at the first operand: what follows belongs to the image.
	int first = 1;
	for (; first < argc; first++) {
		const char* argument = argv[first];
		if (strcmp(argument, "--") == 0) {
			first++;
			break;
		}
		if (argument[0] != '-' || argument[1] == '\0')
			break;
		if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)
			return PrintAndFinish(kUsage);
		if (strcmp(argument, "--version") == 0)
			return PrintAndFinish("launch (Mossvane) " MOSSVANE_VERSION "\n");
		return BPrivate::ReportUsageError(kProgram,
			"unknown option " + BPrivate::QuotedName(argument));
	}
	if (first >= argc)
		return BPrivate::ReportUsageError(kProgram, "no image given");

	char* path = argv[first];
	off_t size = 0;
	int fd = OpenImage(path, &size);
	if (fd < 0)
		return kExitNotStarted;
	platform_image image;
	std::string reason;
	bool isImage = CheckPlatformImage(fd, size, &image, &reason);
	close(fd);
	if (!isImage)
		return ReportRefusal(path, reason);

	// A name without a slash would send dlopen searching the library path.
	std::string loadedPath = strchr(path, '/') != NULL ? std::string(path)
		: "./" + std::string(path);
	void* handle = dlopen(loadedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (handle == NULL)
		return ReportRefusal(path, "cannot load it: " + LoadError(loadedPath));
	struct link_map* map = NULL;
	if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == NULL)
		return ReportRefusal(path, "cannot load it: " + LoadError(loadedPath));
	image_entry entry = reinterpret_cast<image_entry>(map->l_addr + image.entry);

	NameProcessAfter(path);
	exit(entry(argc - first, argv + first, environ));
}
