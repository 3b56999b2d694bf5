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
	"usage: tracker run ADDON FILE...\n"
	"       tracker icons [-q] [--png DIR] [--color WHEN] FILE...\n"
	"       tracker icons --remove FILE...\n"
	"       tracker --help | --version\n"
	"\n"
	"run    Loads the add-on image ADDON, selects the FILEs in the order\n"
	"       given (a link stands for itself), with the current directory as\n"
	"       the folder, calls its process_refs and unloads it. Then says per\n"
	"       file whether its icons changed, and if not, why.\n"
	"icons  Shows each FILE's large and mini icon: as pictures in 24-bit\n"
	"       colour on a terminal, otherwise (or with NO_COLOR set, or\n"
	"       TERM=dumb) as one line per file with the drawn size of each.\n"
	"       --png DIR   also writes them to DIR as LEAF-large.png and\n"
	"                   LEAF-mini.png (DIR is made when first needed)\n"
	"       -q          draws nothing and prints no lines (with --png)\n"
	"       --color WHEN  auto (the default), always or never\n"
	"       --remove    removes the FILEs' large and mini icons\n"
	"\n"
	"Options may stand anywhere before \"--\"; what follows it is a FILE.\n"
	"\n"
	"Exit status: 0 done; 1 some FILE could not be selected, read, or given\n"
	"its icons (the others were handled); 2 bad usage, or the add-on could\n"
	"not be loaded or has no process_refs.\n";

namespace {

// A selection's pictures and their decoders' buffers are large and live for
// one file each: the kernel faults in and clears their memory page by page
// for every file, which costs as much as a fifth of converting a JPEG.
// Backed by huge pages it costs far less; glibc's allocator does so when
// its hugetlb tunable is set, which it reads only as a process starts. So
// tracker run starts itself once more with it set, unless the caller
// already chose a value (then, or if that cannot be done, it goes on as it
// is).
void
UseHugePages(char** argv)
{
	static const char kTunable[] = "glibc.malloc.hugetlb";
	const char* tunables = getenv("GLIBC_TUNABLES");
	if (tunables != NULL && strstr(tunables, kTunable) != NULL)
		return;
	std::string value = tunables != NULL && tunables[0] != '\0'
		? std::string(tunables) + ":" : std::string();
	value += std::string(kTunable) + "=1";
	if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
		return;
	execv("/proc/self/exe", argv);
	// Still here: run without.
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
		UseHugePages(argv);
		return RunCommand(argc - 2, argv + 2);
	}
	if (strcmp(command, "icons") == 0)
		return IconsCommand(argc - 2, argv + 2);
	if (command[0] == '-')
		return ReportUsage("unknown option " + Quoted(command));
	return ReportUsage("unknown command " + Quoted(command));
}
