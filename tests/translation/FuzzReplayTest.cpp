// The fuzz targets' regression files: every input that once crashed, hung
// or took too much memory, replayed through the targets' entry functions.
// A fault shows as a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzTargets.h"

namespace {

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
			std::ifstream in(file.path(), std::ios::binary);
			std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
				std::istreambuf_iterator<char>());
			EXPECT_EQ(0, target.function(data.data(), data.size()));
			count++;
		}
	}
	EXPECT_GT(count, 0);
}

} // namespace
