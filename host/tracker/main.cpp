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
	if (strcmp(command, "run") == 0)
		return RunCommand(argc - 2, argv + 2);
	if (strcmp(command, "icons") == 0)
		return IconsCommand(argc - 2, argv + 2);
	if (command[0] == '-')
		return ReportUsage("unknown option " + Quoted(command));
	return ReportUsage("unknown command " + Quoted(command));
}
