// The fuzz targets' regression files: every input that once crashed, hung
// or took too much memory, replayed through the targets' entry functions.
// A fault shows as a crash or a sanitizer report; memory beyond what one
// file's load may hold shows in the peak of a child that replays the file.
#include <gtest/gtest.h>

#include <sys/resource.h>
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

// The peak resident memory, in KiB, of a child that replays data through
// the target (its renderer processes included); *_exitStatus gets how it
// ended (-1 for a signal).
long
ReplayPeak(const fuzz_target& target, const std::vector<uint8_t>& data,
	int* _exitStatus)
{
	pid_t child = fork();
	if (child == 0)
		_exit(target.function(data.data(), data.size()) == 0 ? 0 : 1);
	int status = 0;
	struct rusage usage = {};
	EXPECT_EQ(child, wait4(child, &status, 0, &usage));
	*_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return usage.ru_maxrss;
}

TEST(FuzzRegressions, ReplayEveryTarget)
{
	std::filesystem::path root = std::filesystem::path(MOSSVANE_SOURCE_DIR)
		/ "fuzz" / "regressions";
	int count = 0;
	for (const fuzz_target& target : kFuzzTargets) {
		std::filesystem::path folder = root / target.name;
		ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
		// What the target takes for nothing at all, from which each file's
		// peak is counted.
		int exitStatus;
		long baseline = ReplayPeak(target, {}, &exitStatus);
		for (const std::filesystem::directory_entry& file :
				std::filesystem::directory_iterator(folder)) {
			if (file.path().filename() == ".keep")
				continue;
			SCOPED_TRACE(file.path().string());
			std::vector<uint8_t> data = ReadBytes(file.path());
			EXPECT_EQ(0, target.function(data.data(), data.size()));
			// Under the memory cap of one file's load, as the file itself
			// would be read.
			long peak = ReplayPeak(target, data, &exitStatus);
			EXPECT_EQ(0, exitStatus);
			EXPECT_LE(peak - baseline, (long)(BPrivate::kMaxLoadBytes / 1024))
				<< "KiB past the target's own peak";
			count++;
		}
	}
	EXPECT_GT(count, 0);
}

} // namespace
