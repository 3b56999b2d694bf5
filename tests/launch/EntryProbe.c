/* A minimal image of the platform's shape that needs no library: its entry
   point tells by its result what it was called with. argc + 40 when argv
   ends with NULL after argc arguments, the first of them names this probe
   and env is a NULL-ended list; 1 otherwise. */
#include <stddef.h>

__attribute__((visibility("default"))) int
ProbeEntry(int argc, char** argv, char** env)
{
	const char* name = argv[0];
	const char* leaf = name;
	int i;
	for (; *name != '\0'; name++) {
		if (*name == '/')
			leaf = name + 1;
	}
	if (argc < 1 || argv[argc] != NULL || env == NULL)
		return 1;
	for (i = 0; leaf[i] == "probe"[i]; i++) {
		if (leaf[i] == '\0')
			return argc + 40;
	}
	return 1;
}
