// The runtime side of the start-up code: run the image's main with the
// command line and environment from the initial stack, exit with its result.
#include <stdint.h>
#include <stdlib.h>

typedef int (*MainFunction)(int, char**, char**);
typedef void (*LoaderCleanup)(void);

extern "C" __attribute__((noreturn, visibility("default"))) void
_libroot_start(MainFunction mainFunction, uintptr_t* stack, LoaderCleanup cleanup)
{
	// The loader's clean-up runs the libraries' finalisers at exit.
	if (cleanup != NULL)
		atexit(cleanup);

	int argc = (int)stack[0];
	char** argv = reinterpret_cast<char**>(stack + 1);
	char** envp = argv + argc + 1;
	exit(mainFunction(argc, argv, envp));
}
