// tracker: stands in for Tracker on Linux. It runs an add-on on a selection
// the way the Add-Ons menu does, and shows the icons files carry.
#include "TrackerUtils.h"

#include <stdio.h>
#include <string.h>

static const char* const kUsage =
	"usage: tracker run ADDON FILE...\n"
	"       tracker icons FILE... [--png DIR]\n"
	"       tracker --help\n"
	"\n"
	"run    Loads the add-on image ADDON, selects the FILEs in the order\n"
	"       given (a link stands for itself), with the current directory as\n"
	"       the folder, calls its process_refs and unloads it. Then says per\n"
	"       file whether its icons changed.\n"
	"icons  Shows each FILE's large and mini icon in the terminal, in 24-bit\n"
	"       colour, or says that it has none. With --png, also writes them to\n"
	"       DIR as LEAF-large.png and LEAF-mini.png.\n"
	"\n"
	"Exit status: 0 done; 1 some FILE could not be selected or read (the\n"
	"others were handled); 2 bad usage, or the add-on could not be loaded\n"
	"or has no process_refs.\n";

int
main(int argc, char** argv)
{
	if (argc < 2) {
		fputs(kUsage, stderr);
		return kExitFailure;
	}
	const char* command = argv[1];
	if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0
		|| strcmp(command, "help") == 0) {
		fputs(kUsage, stdout);
		return kExitSuccess;
	}
	for (int i = 2; i < argc; i++) {
		if (strcmp(argv[i], "--") == 0)
			break;
		if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
			fputs(kUsage, stdout);
			return kExitSuccess;
		}
	}
	if (strcmp(command, "run") == 0)
		return RunCommand(argc - 2, argv + 2);
	if (strcmp(command, "icons") == 0)
		return IconsCommand(argc - 2, argv + 2);
	fprintf(stderr, "tracker: unknown command '%s'\n\n%s",
		Printable(command).c_str(), kUsage);
	return kExitFailure;
}
