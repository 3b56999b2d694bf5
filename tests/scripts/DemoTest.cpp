// scripts/demo's own command line and its build log: the usage on standard
// output when asked for, on standard error after a mistake; the log named
// only when the build fails, and kept then. A cmake of the test's own
// stands in for the build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"

namespace {

const std::string kDemo = std::string(MOSSVANE_SOURCE_DIR) + "/scripts/demo";

// The demo is a shell script: bash and the tools it runs are the host's.
ProgramOptions
HostProgram()
{
	ProgramOptions options;
	options.hostProgram = true;
	return options;
}

// Runs the demo on DIR with a cmake that prints a line and exits with
// status, and TMPDIR in the test's own folder.
ProgramResult
RunDemoWithBuild(TemporaryDirectory& scratch, int status)
{
	std::string bin = scratch / "bin";
	std::filesystem::create_directories(bin);
	std::string cmake = bin + "/cmake";
	EXPECT_TRUE(WriteText(cmake, "#!/bin/sh\necho the build says this\nexit "
		+ std::to_string(status) + "\n"));
	chmod(cmake.c_str(), 0755);
	std::string tmp = scratch / "tmp";
	std::filesystem::create_directories(tmp);
	return RunProgram({ "/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", "TMPDIR=" + tmp,
		kDemo, scratch / "copies" }, HostProgram());
}

std::vector<std::string>
BuildLogs(TemporaryDirectory& scratch)
{
	std::vector<std::string> logs;
	for (const auto& entry : std::filesystem::directory_iterator(scratch / "tmp")) {
		if (entry.path().filename().string().rfind("mossvane-demo-build-", 0) == 0)
			logs.push_back(entry.path().string());
	}
	return logs;
}

} // namespace

TEST(Demo, UsageGoesToOutputWhenAskedForAndToErrorsAfterAMistake)
{
	const struct {
		std::vector<std::string> arguments;
		int status;
		bool usageOnOutput;
		const char* error;
	} kCases[] = {
		{ { "--help" }, 0, true, "" },
		{ { "-h" }, 0, true, "" },
		{ { "--bogus" }, 2, false, "demo: unknown option: --bogus\nusage: scripts/demo [DIR]\n" },
		{ { "a", "b" }, 2, false, "demo: too many arguments\nusage: scripts/demo [DIR]\n" },
		{ { "" }, 2, false, "demo: DIR is empty\n" },
	};
	for (const auto& c : kCases) {
		SCOPED_TRACE(c.arguments[0]);
		std::vector<std::string> argv = { kDemo };
		argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
		ProgramResult result = RunProgram(argv, HostProgram());
		EXPECT_EQ(result.status, c.status);
		EXPECT_EQ(result.out.rfind("usage: scripts/demo [DIR]\n", 0) == 0, c.usageOnOutput)
			<< result.out;
		EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << result.err;
	}
}

TEST(Demo, KeepsTheBuildLogItNames)
{
	TemporaryDirectory scratch;
	ASSERT_TRUE(scratch.IsValid());
	ProgramResult result = RunDemoWithBuild(scratch, 1);
	EXPECT_EQ(result.status, 1);
	std::vector<std::string> logs = BuildLogs(scratch);
	ASSERT_EQ(logs.size(), 1u);
	EXPECT_NE(result.err.find("the whole log is in " + logs[0]), std::string::npos)
		<< result.err;
	EXPECT_EQ(ReadFile(logs[0]), "the build says this\n");
}

// A build that succeeds leaves no log, and the demo speaks of none.
TEST(Demo, NamesNoLogAfterABuildThatSucceeds)
{
	TemporaryDirectory scratch;
	ASSERT_TRUE(scratch.IsValid());
	ProgramResult result = RunDemoWithBuild(scratch, 0);
	EXPECT_EQ(result.out.find("log"), std::string::npos) << result.out;
	EXPECT_EQ(result.err.find("log"), std::string::npos) << result.err;
	EXPECT_EQ(BuildLogs(scratch), std::vector<std::string>{});
}
