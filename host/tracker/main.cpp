// tracker: stands in for Tracker on Linux. It runs an add-on on a selection
// the way the Add-Ons menu does, and shows the icons files carry.
#include "TrackerUtils.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char* const kUsage =
	"usage: tracker run [-q] ADDON FILE...\n"
	"       tracker icons [-q] [--png DIR] [--color WHEN] FILE...\n"
	"       tracker icons --remove FILE...\n"
	"       tracker --help | --version\n"
	"\n"
	"run    Loads the add-on image ADDON, selects the FILEs in the order\n"
	"       given (a link stands for itself), with the current directory as\n"
	"       the folder, calls its process_refs and unloads it. Then says per\n"
	"       file whether its icons changed, and if not, why; failures (a\n"
	"       file that cannot be read, a link that points nowhere, icons\n"
	"       that cannot be stored) also go to standard error. While it\n"
	"       works, a status line on standard error, when that is a\n"
	"       terminal, shows how far it has come.\n"
	"       -q          no status line and no per-file lines: only the\n"
	"                   failures and, for several FILEs, the summary\n"
	"icons  Shows each FILE's large and mini icon: as pictures on a terminal\n"
	"       (24-bit colour where COLORTERM is truecolor or 24bit, otherwise\n"
	"       the nearest of the colours TERM promises), otherwise (or with\n"
	"       NO_COLOR set, or TERM=dumb) as one line per file with the drawn\n"
	"       size of each, or \"no icons\"; a FILE that cannot be read is a\n"
	"       failure.\n"
	"       --png DIR   also writes them to DIR as LEAF-large.png and\n"
	"                   LEAF-mini.png (DIR is made when first needed)\n"
	"       -q          draws nothing and prints no lines (with --png)\n"
	"       --color WHEN  auto (the default), always or never\n"
	"       --remove    removes the FILEs' large and mini icons and says\n"
	"                   which were there\n"
	"\n"
	"Options may stand anywhere before \"--\"; what follows it is a FILE.\n"
	"\n"
	"Exit status: 0 done (a file that is no picture, or is damaged or over\n"
	"a limit, only keeps its icons); 1 some FILE could not be selected or\n"
	"read, is a link that points nowhere, or could not be given its icons\n"
	"(the others were handled); 2 bad usage, or the add-on could not be\n"
	"loaded or has no process_refs.\n";

namespace {

// While the add-on converts a selection, the memory one file frees is kept
// for the next (RunCommand.cpp). glibc's per-thread cache of small freed
// blocks would keep some of them from merging with the free space around
// them: one left near the top of the heap pins it, and the next picture's
// larger buffers go above it (a selection of JPEGs peaked at 117 MiB
// instead of 99). That cache is chosen only as a process starts, so
// tracker run starts itself once more without it, unless the caller
// already chose its size (then, or if that cannot be done, it goes on as
// it is).
void
StartWithoutSmallBlockCache(char** argv)
{
	static const char kTunable[] = "glibc.malloc.tcache_count";
	const char* tunables = getenv("GLIBC_TUNABLES");
	if (tunables != NULL && strstr(tunables, kTunable) != NULL)
		return;
	std::string value = tunables != NULL && tunables[0] != '\0'
		? std::string(tunables) + ":" : std::string();
	value += std::string(kTunable) + "=0";
	if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
		return;
	execv("/proc/self/exe", argv);
	// Still here: run with the cache.
	if (tunables != NULL)
		setenv("GLIBC_TUNABLES", tunables, 1);
	else
		unsetenv("GLIBC_TUNABLES");
}

int
PrintAndFinish(const char* text)
{
	fputs(text, stdout);
	return FinishOutput() ? kExitSuccess : kExitSomeFilesFailed;
}

} // namespace

int
main(int argc, char** argv)
{
	if (argc < 2)
		return ReportUsage("no command given");
	const char* command = argv[1];
	std::vector<std::string> arguments(argv + 1, argv + argc);
	bool help = BPrivate::AsksFor(arguments, "--help", "-h");
	bool version = BPrivate::AsksFor(arguments, "--version", NULL);
	if (help || strcmp(command, "help") == 0)
		return PrintAndFinish(kUsage);
	if (version)
		return PrintAndFinish("tracker (Mossvane) " MOSSVANE_VERSION "\n");
	if (strcmp(command, "run") == 0) {
		StartWithoutSmallBlockCache(argv);
		return RunCommand(argc - 2, argv + 2);
	}
	if (strcmp(command, "icons") == 0)
		return IconsCommand(argc - 2, argv + 2);
	if (command[0] == '-')
		return ReportUsage("unknown option " + Quoted(command));
	return ReportUsage("unknown command " + Quoted(command));
}
