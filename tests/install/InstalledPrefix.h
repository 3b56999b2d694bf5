// A scratch prefix that the build has been installed into, with
// cmake --install, for the tests of what is installed.
#ifndef MOSSVANE_TESTS_INSTALLED_PREFIX_H
#define MOSSVANE_TESTS_INSTALLED_PREFIX_H

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "TestFiles.h"

class InstalledPrefix : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fPrefix.IsValid());
		ProgramResult install = RunProgram({ MOSSVANE_CMAKE, "--install",
			MOSSVANE_BUILD_DIR, "--prefix", fPrefix.Path() });
		ASSERT_EQ(install.status, 0) << install.out << install.err;
	}

	TemporaryDirectory fPrefix;
};

#endif // MOSSVANE_TESTS_INSTALLED_PREFIX_H
