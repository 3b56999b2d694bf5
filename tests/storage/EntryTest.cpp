// Refs, entries and paths on real directories.
#include "Kits.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Checks refs, entries and paths against a scratch tree that the fixture builds anew for each
// test. Most tests make a ref with get_ref_for_path, change the tree or the ref, and then look at
// the status or at the path the ref leads to. PathOf does that last step by going from ref to
// entry to path. When there is no path it gives the entry's status in parentheses, so a comparison
// fails with a readable value instead of a null pointer. The last test repeats the round trip from
// several threads.
std::string
PathOf(const entry_ref& ref, bool traverse = false)
{
	BEntry entry(&ref, traverse);
	BPath path;
	if (entry.GetPath(&path) != B_OK)
		return "(" + std::to_string(entry.InitCheck()) + ")";
	return path.Path();
}

class EntryTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fDir.IsValid());
		ASSERT_EQ(0, mkdir((fDir / "dir").c_str(), 0755));
		ASSERT_EQ(0, mkdir((fDir / "dir/sub").c_str(), 0755));
		ASSERT_TRUE(WriteText(fDir / "dir/file", "contents"));
		// The link's target is relative, so dirlink leads to the dir beside it wherever the
		// scratch directory lies.
		ASSERT_EQ(0, symlink("dir", (fDir / "dirlink").c_str()));
	}

	TemporaryDirectory fDir;
};

TEST_F(EntryTest, RefForPathNormalisesTheDirectoryAndKeepsTheLeaf)
{
	const std::string base = fDir.Path();
	// As long as the whole name buffer, so one character too many once the terminating null is
	// counted.
	const std::string longName(B_FILE_NAME_LENGTH, 'n');
	// The directory part is resolved and the leaf is not: dirlink/file becomes dir/file, while
	// dirlink alone stays the link. A final "." or ".." cannot be a leaf, so dir/sub/.. yields the
	// leaf "dir". A leaf need not exist, but its directory must.
	struct Case {
		std::string path;
		status_t status;
		std::string entryPath;    // what the ref names, when B_OK
	} cases[] = {
		{base + "/dir/file", B_OK, base + "/dir/file"},
		{base + "/dir/not-yet", B_OK, base + "/dir/not-yet"},
		{base + "/dir/./sub/../file", B_OK, base + "/dir/file"},
		{base + "//dir//sub/", B_OK, base + "/dir/sub"},
		{base + "/dir/not-yet/", B_OK, base + "/dir/not-yet"},
		// A slash after a plain file, as the file system has it.
		{base + "//dir//file/", B_NOT_A_DIRECTORY, ""},
		{base + "/dir/file//", B_NOT_A_DIRECTORY, ""},
		{base + "/dirlink/file", B_OK, base + "/dir/file"},
		{base + "/dirlink", B_OK, base + "/dirlink"},
		{base + "/dir/sub/..", B_OK, base + "/dir"},
		{base + "/dir/sub/.", B_OK, base + "/dir/sub"},
		{base + "/missing/file", B_ENTRY_NOT_FOUND, ""},
		{base + "/dir/file/inside", B_NOT_A_DIRECTORY, ""},
		{base + "/dir/" + longName, B_NAME_TOO_LONG, ""},
		{"", B_BAD_VALUE, ""},
		{"/", B_BAD_VALUE, ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.path);
		entry_ref ref;
		ASSERT_EQ(c.status, get_ref_for_path(c.path.c_str(), &ref));
		if (c.status != B_OK)
			continue;
		EXPECT_EQ(c.entryPath, PathOf(ref));
		// The leaf is what follows the last slash of the expected path, so the ref's name is
		// checked apart from the directory.
		EXPECT_STREQ(strrchr(c.entryPath.c_str(), '/') + 1, ref.name);
	}
	EXPECT_EQ(B_BAD_VALUE, get_ref_for_path(NULL, NULL));
}

TEST_F(EntryTest, RelativePathsStartAtTheWorkingDirectory)
{
	// With a null buffer getcwd allocates the string itself, hence the free below.
	char* previous = getcwd(NULL, 0);
	ASSERT_NE(nullptr, previous);
	ASSERT_EQ(0, chdir((fDir / "dir/sub").c_str()));
	entry_ref file;
	entry_ref here;
	// Both results are kept and asserted only after the old working directory is back. A failed
	// ASSERT leaves the test at once, and later tests would then run from inside this scratch
	// directory.
	status_t fileStatus = get_ref_for_path("../file", &file);
	status_t hereStatus = get_ref_for_path(".", &here);
	ASSERT_EQ(0, chdir(previous));
	free(previous);

	ASSERT_EQ(B_OK, fileStatus);
	ASSERT_EQ(B_OK, hereStatus);
	EXPECT_EQ(fDir / "dir/file", PathOf(file));
	EXPECT_EQ(fDir / "dir/sub", PathOf(here));
	EXPECT_STREQ("sub", here.name);
}

TEST_F(EntryTest, RefsCopyAndCompareByDirectoryAndName)
{
	entry_ref ref;
	ASSERT_EQ(B_OK, get_ref_for_path((fDir / "dir/file").c_str(), &ref));
	entry_ref copy(ref);
	EXPECT_TRUE(copy == ref);
	EXPECT_NE(copy.name, ref.name);    // a copy of its own

	entry_ref other;
	ASSERT_EQ(B_OK, get_ref_for_path((fDir / "dir/sub").c_str(), &other));
	EXPECT_TRUE(other != ref);
	other = ref;
	EXPECT_TRUE(other == ref);
	// Self-assignment must keep the name; an operator that freed its old name before copying would
	// lose it here.
	other = other;
	EXPECT_TRUE(other == ref);

	entry_ref empty;
	EXPECT_EQ(nullptr, empty.name);
	EXPECT_TRUE(empty != ref);
	EXPECT_TRUE(empty == entry_ref());

	BEntry entry(&ref);
	entry_ref back;
	ASSERT_EQ(B_OK, entry.GetRef(&back));
	EXPECT_TRUE(back == ref);
}

TEST_F(EntryTest, RefsWithNamesThatCouldLeadElsewhereAreRefused)
{
	entry_ref good;
	ASSERT_EQ(B_OK, get_ref_for_path((fDir / "dir/file").c_str(), &good));
	// The longest name that is accepted, leaving one byte of B_FILE_NAME_LENGTH for the
	// terminator.
	const std::string longest(B_FILE_NAME_LENGTH - 1, 'a');
	const std::string tooLong(B_FILE_NAME_LENGTH, 'a');
	struct Case {
		const char* name;
		status_t status;
	} cases[] = {
		{"file", B_OK},
		{longest.c_str(), B_OK},
		{NULL, B_BAD_VALUE},
		{"", B_BAD_VALUE},
		{".", B_BAD_VALUE},
		{"..", B_BAD_VALUE},
		{"sub/../file", B_BAD_VALUE},
		{"/etc/passwd", B_BAD_VALUE},
		{tooLong.c_str(), B_BAD_VALUE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name != NULL ? c.name : "(null)");
		// Built from its parts, so the name reaches SetTo unaltered. get_ref_for_path would have
		// resolved "sub/../file" before an entry ever saw it.
		entry_ref ref(good.device, good.directory, c.name);
		BEntry entry;
		EXPECT_EQ(c.status, entry.SetTo(&ref, false));
		EXPECT_EQ(c.status, entry.InitCheck());
	}

	BEntry entry;
	EXPECT_EQ(B_BAD_VALUE, entry.SetTo((const entry_ref*)NULL));
	EXPECT_EQ(B_NO_INIT, BEntry().InitCheck());

	// A directory the kit never found has no path to go by.
	entry_ref unknown(good.device, good.directory + 0x7fffffff, "file");
	EXPECT_EQ(B_ENTRY_NOT_FOUND, entry.SetTo(&unknown));
	entry_ref empty;
	EXPECT_EQ(B_BAD_VALUE, entry.SetTo(&empty));
}

TEST_F(EntryTest, ARefToAMovedOrReplacedDirectoryNeverNamesAnotherFile)
{
	entry_ref ref;
	ASSERT_EQ(B_OK, get_ref_for_path((fDir / "dir/file").c_str(), &ref));
	ASSERT_EQ(B_OK, BEntry(&ref).InitCheck());

	// Moved away, and another directory with a file of that name put in
	// its place: the ref is stale, it does not name the newcomer.
	ASSERT_EQ(0, rename((fDir / "dir").c_str(), (fDir / "moved").c_str()));
	BEntry entry;
	EXPECT_EQ(B_ENTRY_NOT_FOUND, entry.SetTo(&ref));
	ASSERT_EQ(0, mkdir((fDir / "dir").c_str(), 0755));
	ASSERT_TRUE(WriteText(fDir / "dir/file", "an impostor"));
	// The old path exists again at this point, so a lookup by path alone would succeed and find
	// the impostor. The directory's identity is what tells them apart.
	EXPECT_EQ(B_ENTRY_NOT_FOUND, entry.SetTo(&ref));
	EXPECT_EQ(B_ENTRY_NOT_FOUND, entry.SetTo(&ref, true));

	// Once the directory is found at its new place, the ref names its own
	// file again, there.
	entry_ref moved;
	ASSERT_EQ(B_OK, get_ref_for_path((fDir / "moved/file").c_str(), &moved));
	// Renaming the directory changes neither its identity nor the leaf, so a ref made at the new
	// place equals the old one.
	EXPECT_TRUE(moved == ref);
	EXPECT_EQ(fDir / "moved/file", PathOf(ref));

	// Gone altogether.
	ASSERT_EQ(0, unlink((fDir / "moved/file").c_str()));
	ASSERT_EQ(0, rmdir((fDir / "moved/sub").c_str()));
	ASSERT_EQ(0, rmdir((fDir / "moved").c_str()));
	EXPECT_EQ(B_ENTRY_NOT_FOUND, entry.SetTo(&ref));
}

TEST_F(EntryTest, WithoutTraversalALinkStandsForItself)
{
	ASSERT_EQ(0, symlink("file", (fDir / "dir/link").c_str()));
	ASSERT_EQ(0, symlink("nowhere", (fDir / "dir/dangling").c_str()));
	// Each link names the other, so following either never reaches a file and ends in
	// B_LINK_LIMIT.
	ASSERT_EQ(0, symlink("loop-b", (fDir / "dir/loop-a").c_str()));
	ASSERT_EQ(0, symlink("loop-a", (fDir / "dir/loop-b").c_str()));
	struct Case {
		const char* leaf;
		bool traverse;
		status_t status;
		const char* entry;    // the leaf the entry ends at
	} cases[] = {
		{"link", false, B_OK, "link"},
		{"link", true, B_OK, "file"},
		{"dangling", false, B_OK, "dangling"},
		{"dangling", true, B_ENTRY_NOT_FOUND, NULL},
		{"loop-a", false, B_OK, "loop-a"},
		{"loop-a", true, B_LINK_LIMIT, NULL},
		{"file", true, B_OK, "file"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.leaf) + (c.traverse ? " traversed" : ""));
		entry_ref ref;
		// Succeeds for dangling and looping links too, because making a ref does not follow the
		// leaf. Only the traversing entry below can fail on them.
		ASSERT_EQ(B_OK, get_ref_for_path((fDir / "dir/" + c.leaf).c_str(), &ref));
		BEntry entry(&ref, c.traverse);
		ASSERT_EQ(c.status, entry.InitCheck());
		if (c.status != B_OK)
			continue;
		EXPECT_TRUE(entry.Exists());
		BPath path(&entry);
		ASSERT_EQ(B_OK, path.InitCheck());
		EXPECT_EQ(fDir / "dir/" + c.entry, path.Path());
		char name[B_FILE_NAME_LENGTH];
		ASSERT_EQ(B_OK, entry.GetName(name));
		EXPECT_STREQ(c.entry, name);
	}
}

TEST_F(EntryTest, AnEntryMayNameAFileThatDoesNotExistYet)
{
	// The entry keeps a directory and a leaf name, so Exists() looks afresh on each call and turns
	// true below without another SetTo.
	BEntry entry((fDir / "dir/later").c_str());
	ASSERT_EQ(B_OK, entry.InitCheck());
	EXPECT_FALSE(entry.Exists());
	BNode node(&entry);
	EXPECT_EQ(B_ENTRY_NOT_FOUND, node.InitCheck());
	BNodeInfo info(&node);
	EXPECT_NE(B_OK, info.InitCheck());

	ASSERT_TRUE(WriteText(fDir / "dir/later", ""));
	EXPECT_TRUE(entry.Exists());
	EXPECT_EQ(B_OK, BNode(&entry).InitCheck());

	// Only the leaf may be missing; an absent parent directory fails straight away.
	EXPECT_EQ(B_ENTRY_NOT_FOUND, BEntry((fDir / "none/later").c_str()).InitCheck());
}

TEST_F(EntryTest, PathsAreAbsoluteAndNormalised)
{
	// dirlink leads to dir, sub/.. cancels out, and dir/file is left.
	BPath path((fDir / "dirlink/sub/../file").c_str());
	ASSERT_EQ(B_OK, path.InitCheck());
	EXPECT_EQ(fDir / "dir/file", path.Path());
	EXPECT_STREQ("file", path.Leaf());

	BPath copy(path);
	EXPECT_STREQ(path.Path(), copy.Path());
	// Compares the pointers, not the text: the copy must hold a string of its own.
	EXPECT_NE(path.Path(), copy.Path());

	BEntry unset;
	BPath none(&unset);
	EXPECT_EQ(B_NO_INIT, none.InitCheck());
	EXPECT_EQ(nullptr, none.Path());
	EXPECT_EQ(nullptr, none.Leaf());
	EXPECT_EQ(B_BAD_VALUE, none.SetTo((const BEntry*)NULL));
	EXPECT_EQ(B_NO_INIT, BPath().InitCheck());
}

// Several threads making and resolving refs at once each get their own
// files back, while the registry grows under them.
TEST_F(EntryTest, RefsResolveFromSeveralThreadsAtOnce)
{
	const int kThreads = 4;
	const int kRounds = 300;
	std::atomic<int> failures(0);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++) {
		// The thread number is captured by value because the loop goes on changing t while the
		// threads run; the rest is shared by reference.
		threads.emplace_back([&, t]() {
			for (int round = 0; round < kRounds; round++) {
				std::string dir = fDir / ("t" + std::to_string(t) + "-"
					+ std::to_string(round % 20));
				// Round numbers wrap at 20, so each thread makes 20 directories and later rounds
				// find them already there, which is why the result is ignored. The files are never
				// created, as a ref needs only their directory.
				mkdir(dir.c_str(), 0755);
				std::string file = dir + "/f" + std::to_string(round);
				entry_ref ref;
				if (get_ref_for_path(file.c_str(), &ref) != B_OK
					|| PathOf(ref) != file) {
					failures++;
				}
				// All threads look up this same file, so lookups of a known directory run
				// alongside the adding of new ones.
				entry_ref shared;
				if (get_ref_for_path((fDir / "dir/file").c_str(), &shared) != B_OK
					|| PathOf(shared) != fDir / "dir/file") {
					failures++;
				}
			}
		});
	}
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(0, failures.load());
}

} // namespace
