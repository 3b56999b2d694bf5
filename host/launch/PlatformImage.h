// Whether a file is an image of the shape the platform's runtime loader
// takes: ELF32 i386, position independent, with an entry point, a SysV hash
// table, no symbol versions and no library beyond the platform's own. The
// headers are read from the open file with every offset checked against its
// size, so a damaged or foreign file is told apart before anything of it is
// mapped.
#ifndef MOSSVANE_LAUNCH_PLATFORM_IMAGE_H
#define MOSSVANE_LAUNCH_PLATFORM_IMAGE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

struct platform_image {
	uint32_t entry;   // the entry point, relative to the load base
};

// Checks the regular file open as fd, of fileSize bytes. false with the
// reason, a phrase such as "no entry point", in reason.
bool CheckPlatformImage(int fd, off_t fileSize, platform_image* image,
	std::string* reason);

#endif // MOSSVANE_LAUNCH_PLATFORM_IMAGE_H
