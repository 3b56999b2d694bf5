// BApplication: the signature, and nothing running behind it.
#include "Kits.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

namespace {

// Checks which signature strings a BApplication accepts, and that neither building nor destroying
// one changes the number of threads in the process. The count is taken by listing the kernel's
// per-thread directory before, during and after the object's life.
int
CountThreads()
{
	DIR* tasks = opendir("/proc/self/task");
	if (tasks == NULL)
		return -1;
	int count = 0;
	while (struct dirent* entry = readdir(tasks)) {
		// Skips "." and ".."; the remaining entries stand for one thread each.
		if (entry->d_name[0] != '.')
			count++;
	}
	closedir(tasks);
	return count;
}

TEST(ApplicationTest, KeepsAnApplicationSignature)
{
	struct Case {
		const char* signature;
		status_t status;
	} cases[] = {
		{"application/x-vnd.Tellork-Tracker-Addons-Mossvane", B_OK},
		{"Application/x-vnd.Be-TRAK", B_OK},
		{"application/", B_BAD_VALUE},
		{"application", B_BAD_VALUE},
		{"text/plain", B_BAD_VALUE},
		{"application/x vnd", B_BAD_VALUE},
		{"application/x/y", B_BAD_VALUE},
		{"", B_BAD_VALUE},
		{NULL, B_BAD_VALUE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.signature != NULL ? c.signature : "(null)");
		BApplication application(c.signature);
		EXPECT_EQ(c.status, application.InitCheck());
		if (c.status == B_OK)
			EXPECT_STREQ(c.signature, application.Signature());
		else
			EXPECT_EQ(nullptr, application.Signature());
	}
	// The prefix is 12 characters, so this signature is exactly 255 long; one more is refused.
	std::string longest = "application/" + std::string(255 - 12, 'a');
	EXPECT_EQ(B_OK, BApplication(longest.c_str()).InitCheck());
	EXPECT_EQ(B_BAD_VALUE, BApplication((longest + "a").c_str()).InitCheck());
}

TEST(ApplicationTest, StartsNoThread)
{
	int before = CountThreads();
	// -1 means the directory could not be opened; equal failures would otherwise pass as equal
	// counts.
	ASSERT_GT(before, 0);
	{
		BApplication application("application/x-vnd.Test");
		ASSERT_EQ(B_OK, application.InitCheck());
		EXPECT_EQ(before, CountThreads());
	}
	EXPECT_EQ(before, CountThreads());
}

} // namespace
