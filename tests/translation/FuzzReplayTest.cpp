// The fuzz targets' regression files: every input that once crashed, hung
// or took too much memory, replayed through the targets' entry functions.
// A fault shows as a crash or a sanitizer report; memory beyond what one
// file's load may hold shows in the address space of a child that replays
// the file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzTargets.h"
#include "Picture.h"

namespace {

std::vector<uint8_t>
ReadBytes(const std::filesystem::path& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
		std::istreambuf_iterator<char>());
}

// A line "name: N kB" of /proc/self/status, -1 when there is none.
long
StatusKiB(const char* name)
{
	long value = -1;
	FILE* status = fopen("/proc/self/status", "r");
	if (status == NULL)
		return -1;
	char line[256];
	size_t length = strlen(name);
	while (fgets(line, sizeof(line), status) != NULL) {
		if (strncmp(line, name, length) == 0 && line[length] == ':') {
			value = strtol(line + length + 1, NULL, 10);
			break;
		}
	}
	fclose(status);
	return value;
}

// How far, in KiB, the address space of a child that replays data through
// the target grows past what it started with: memory taken counts whether
// or not it is touched. *_exitStatus gets how the child ended (-1 for a
// signal).
long
ReplayGrowth(const fuzz_target& target, const std::vector<uint8_t>& data,
	int* _exitStatus)
{
	int channel[2];
	EXPECT_EQ(0, pipe(channel));
	pid_t child = fork();
	if (child == 0) {
		close(channel[0]);
		long start = StatusKiB("VmSize");
		int result = target.function(data.data(), data.size());
		long peak = StatusKiB("VmPeak");
		long growth = start < 0 || peak < 0 ? -1 : peak - start;
		if (write(channel[1], &growth, sizeof(growth)) != sizeof(growth))
			_exit(2);
		_exit(result == 0 ? 0 : 1);
	}
	close(channel[1]);
	long growth = -1;
	if (read(channel[0], &growth, sizeof(growth)) != sizeof(growth))
		growth = -1;
	close(channel[0]);
	int status = 0;
	EXPECT_EQ(child, waitpid(child, &status, 0));
	*_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return growth;
}

TEST(FuzzRegressions, ReplayEveryTarget)
{
	std::filesystem::path root = std::filesystem::path(MOSSVANE_SOURCE_DIR)
		/ "fuzz" / "regressions";
	int count = 0;
	for (const fuzz_target& target : kFuzzTargets) {
		std::filesystem::path folder = root / target.name;
		ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
		for (const std::filesystem::directory_entry& file :
				std::filesystem::directory_iterator(folder)) {
			if (file.path().filename() == ".keep")
				continue;
			SCOPED_TRACE(file.path().string());
			std::vector<uint8_t> data = ReadBytes(file.path());
			EXPECT_EQ(0, target.function(data.data(), data.size()));
			// Within the memory of one file's load, as the file itself
			// would be read (a child's peak begins with its parent's).
			int exitStatus;
			long growth = ReplayGrowth(target, data, &exitStatus);
			EXPECT_EQ(0, exitStatus);
			ASSERT_GE(growth, 0);
			EXPECT_LE(growth, (long)(BPrivate::kMaxLoadBytes / 1024))
				<< "KiB of address space taken";
			count++;
		}
	}
	EXPECT_GT(count, 0);
}

} // namespace
