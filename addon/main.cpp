// Launched directly, the image converts nothing.
#include "Kits.h"

int
main(int, char**, char**)
{
	// The launch notice comes with the image's identity resources.
	return 0;
}
