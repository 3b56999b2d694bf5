// A mount namespace of the calling process's own, whose mounts reach no
// other namespace: the tests that mount file systems make one first.
#ifndef MOSSVANE_TESTS_MOUNT_NAMESPACE_H
#define MOSSVANE_TESTS_MOUNT_NAMESPACE_H

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <string>

// Empty when the namespace is made and private; else why not, for a
// skip. A chroot is the usual reason: its root is no mount point, so its
// propagation cannot be changed (EINVAL), and a mount there could reach
// the host's namespace.
inline std::string
EnterPrivateMountNamespace()
{
	if (unshare(CLONE_NEWNS) != 0)
		return std::string("no mount namespace of our own (") + strerror(errno) + ")";
	if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
		return std::string("the mount namespace cannot be made private (")
			+ strerror(errno) + (errno == EINVAL ? "; / is no mount point, as in a chroot" : "")
			+ ")";
	}
	return std::string();
}

#endif // MOSSVANE_TESTS_MOUNT_NAMESPACE_H
