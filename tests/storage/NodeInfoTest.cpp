// Icons stored on real files as xattrs, read back both through the kit and
// with the system call.
#include "Kits.h"
#include "KitsPrivate.h"

#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Stores icons on files, directories, links and special files through BNodeInfo, then checks the
// raw xattrs with direct reads as well as through GetIcon. An icon travels from a ref or path to a
// BEntry, then a BNode, then a BNodeInfo, and each stage passes on the failure of the one before.
// The later fixtures disturb that chain: FolderSwap exchanges folders between stages, and the last
// two tests use the store record and the step hook. Both of these are global state, so each test
// switches them off again when it is done.
const char* const kLargeXattr = "user.haiku.BEOS:L:STD_ICON";
const char* const kMiniXattr = "user.haiku.BEOS:M:STD_ICON";

// A bitmap of that size whose pixels tell where they are.
BBitmap*
MakeIcon(int32 edge, uint8 seed, color_space space = B_CMAP8)
{
	// The caller owns the bitmap and deletes it.
	BBitmap* bitmap = new BBitmap(BRect(0, 0, edge - 1, edge - 1), space);
	uint8* bits = static_cast<uint8*>(bitmap->Bits());
	// Seed 1 gives 1, 8, 15 and so on. The pattern repeats only after 255 bytes, so neighbouring
	// rows differ and a shifted or swapped row shows up. An invalid bitmap without bits is left
	// unfilled.
	for (int32 i = 0; bits != NULL && i < bitmap->BitsLength(); i++)
		bits[i] = (uint8)((i * 7 + seed) % 255);
	return bitmap;
}

// Builds the value a stored icon must have: four type bytes in host order, then the pixel rows
// packed without padding. For a 32 pixel icon that is 4 + 32 * 32 = 1028 bytes, for a 16 pixel one
// 4 + 16 * 16 = 260.
std::vector<unsigned char>
ExpectedXattr(const BBitmap& icon, uint32 type)
{
	std::vector<unsigned char> value(4);
	memcpy(value.data(), &type, 4);
	const uint8* bits = static_cast<const uint8*>(icon.Bits());
	// Bounds are inclusive: 0 to 31 has a width of 31 but holds 32 pixels.
	int32 edge = icon.Bounds().IntegerWidth() + 1;
	for (int32 row = 0; row < edge; row++) {
		// Steps by BytesPerRow but copies only edge bytes, so any padding at the end of a row
		// stays out of the value.
		value.insert(value.end(), bits + row * icon.BytesPerRow(),
			bits + row * icon.BytesPerRow() + edge);
	}
	return value;
}

class NodeInfoTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(fDir.IsValid());
		fFile = fDir / "picture.png";
		ASSERT_TRUE(WriteText(fFile, "not really a picture"));
	}

	// Sets the icon on the entry at path and gives SetIcon's result.
	status_t SetIconAt(const std::string& path, const BBitmap* icon,
		icon_size which, bool traverse = false)
	{
		entry_ref ref;
		status_t status = get_ref_for_path(path.c_str(), &ref);
		if (status != B_OK)
			return status;
		// Without traverse a link is opened as itself; with it the entry ends at the link's
		// target.
		BEntry entry(&ref, traverse);
		BNode node(&entry);
		BNodeInfo info(&node);
		if (info.InitCheck() != B_OK)
			return info.InitCheck();
		return info.SetIcon(icon, which);
	}

	TemporaryDirectory fDir;
	std::string fFile;
};

TEST_F(NodeInfoTest, IconsAreTypedXattrsWrittenWholeAndReadBack)
{
	struct stat before;
	// Taken before any icon is stored, to prove at the end that the file's modification time did
	// not move.
	ASSERT_EQ(0, stat(fFile.c_str(), &before));

	BBitmap* large = MakeIcon(32, 1);
	BBitmap* mini = MakeIcon(16, 2);
	ASSERT_EQ(B_OK, SetIconAt(fFile, large, B_LARGE_ICON));
	ASSERT_EQ(B_OK, SetIconAt(fFile, mini, B_MINI_ICON));

	// 'ICON' and 'MICN' in host order, then the rows.
	std::vector<unsigned char> raw;
	ASSERT_TRUE(ReadAttribute(fFile, kLargeXattr, &raw));
	ASSERT_EQ(1028u, raw.size());
	// On a little-endian host the lowest byte of the type code comes first, so 'ICON' is stored as
	// N, O, C, I.
	EXPECT_EQ((std::vector<unsigned char>{0x4E, 0x4F, 0x43, 0x49}),
		std::vector<unsigned char>(raw.begin(), raw.begin() + 4));
	EXPECT_EQ(ExpectedXattr(*large, B_LARGE_ICON_TYPE), raw);
	ASSERT_TRUE(ReadAttribute(fFile, kMiniXattr, &raw));
	ASSERT_EQ(260u, raw.size());
	EXPECT_EQ((std::vector<unsigned char>{0x4E, 0x43, 0x49, 0x4D}),
		std::vector<unsigned char>(raw.begin(), raw.begin() + 4));
	EXPECT_EQ(ExpectedXattr(*mini, B_MINI_ICON_TYPE), raw);

	BNode node(fFile.c_str());
	BNodeInfo info(&node);
	ASSERT_EQ(B_OK, info.InitCheck());
	BBitmap largeBack(BRect(0, 0, 31, 31), B_CMAP8);
	BBitmap miniBack(BRect(0, 0, 15, 15), B_CMAP8);
	ASSERT_EQ(B_OK, info.GetIcon(&largeBack, B_LARGE_ICON));
	ASSERT_EQ(B_OK, info.GetIcon(&miniBack, B_MINI_ICON));
	EXPECT_EQ(0, memcmp(large->Bits(), largeBack.Bits(), 1024));
	EXPECT_EQ(0, memcmp(mini->Bits(), miniBack.Bits(), 256));

	// A second icon replaces the first whole; none removes it.
	BBitmap* other = MakeIcon(32, 9);
	ASSERT_EQ(B_OK, info.SetIcon(other, B_LARGE_ICON));
	ASSERT_TRUE(ReadAttribute(fFile, kLargeXattr, &raw));
	EXPECT_EQ(ExpectedXattr(*other, B_LARGE_ICON_TYPE), raw);
	ASSERT_EQ(B_OK, info.SetIcon(NULL, B_LARGE_ICON));
	EXPECT_FALSE(HasAttribute(fFile, kLargeXattr));
	EXPECT_EQ(B_ENTRY_NOT_FOUND, info.GetIcon(&largeBack, B_LARGE_ICON));
	// Removing an icon that is already gone counts as success.
	EXPECT_EQ(B_OK, info.SetIcon(NULL, B_LARGE_ICON));
	// The two sizes live in separate xattrs, so removing the large icon leaves the mini one.
	EXPECT_TRUE(HasAttribute(fFile, kMiniXattr));

	// The contents were never written.
	struct stat after;
	ASSERT_EQ(0, stat(fFile.c_str(), &after));
	EXPECT_EQ("not really a picture", ReadFile(fFile));
	// Setting an xattr changes a file's status time but not its modification time, so even a
	// rewrite of identical contents would be noticed here.
	EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
	EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

	delete large;
	delete mini;
	delete other;
}

TEST_F(NodeInfoTest, BitmapsOfTheWrongSizeOrColourSpaceAreRefused)
{
	// Each row breaks one condition: the edge length, squareness, the match with the requested
	// size, whole-number bounds, the colour space, or the bitmap's validity. In the last row the
	// bitmap fits the number 24, but that is neither of the two icon sizes.
	struct Case {
		const char* what;
		BRect bounds;
		color_space space;
		icon_size which;
	} cases[] = {
		{"31 x 31", BRect(0, 0, 30, 30), B_CMAP8, B_LARGE_ICON},
		{"33 x 33", BRect(0, 0, 32, 32), B_CMAP8, B_LARGE_ICON},
		{"32 x 16", BRect(0, 0, 31, 15), B_CMAP8, B_LARGE_ICON},
		{"mini for large", BRect(0, 0, 15, 15), B_CMAP8, B_LARGE_ICON},
		{"large for mini", BRect(0, 0, 31, 31), B_CMAP8, B_MINI_ICON},
		{"fractional", BRect(0, 0, 31.5f, 31.5f), B_CMAP8, B_LARGE_ICON},
		{"RGB32", BRect(0, 0, 31, 31), B_RGB32, B_LARGE_ICON},
		{"RGBA32", BRect(0, 0, 15, 15), B_RGBA32, B_MINI_ICON},
		{"GRAY8", BRect(0, 0, 31, 31), B_GRAY8, B_LARGE_ICON},
		{"invalid bitmap", BRect(0, 0, -5, -5), B_CMAP8, B_LARGE_ICON},
		{"size 24", BRect(0, 0, 23, 23), B_CMAP8, (icon_size)24},
	};
	BNode node(fFile.c_str());
	BNodeInfo info(&node);
	ASSERT_EQ(B_OK, info.InitCheck());
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		BBitmap bitmap(c.bounds, c.space);
		EXPECT_EQ(B_BAD_VALUE, info.SetIcon(&bitmap, c.which));
		// The file has no icon yet, so B_BAD_VALUE rather than B_ENTRY_NOT_FOUND shows that the
		// bitmap is checked before the attribute is looked up.
		EXPECT_EQ(B_BAD_VALUE, info.GetIcon(&bitmap, c.which));
	}
	EXPECT_EQ(B_BAD_VALUE, info.GetIcon(NULL, B_LARGE_ICON));
	EXPECT_FALSE(HasAttribute(fFile, kLargeXattr));
	EXPECT_FALSE(HasAttribute(fFile, kMiniXattr));

	BNodeInfo unset;
	BBitmap icon(BRect(0, 0, 31, 31), B_CMAP8);
	EXPECT_EQ(B_NO_INIT, unset.SetIcon(&icon, B_LARGE_ICON));
	EXPECT_EQ(B_NO_INIT, unset.GetIcon(&icon, B_LARGE_ICON));
	EXPECT_EQ(B_BAD_VALUE, unset.SetTo(NULL));
}

TEST_F(NodeInfoTest, DamagedIconsAreReportedNotCopied)
{
	uint32 icon = B_LARGE_ICON_TYPE;
	uint32 mini = B_MINI_ICON_TYPE;
	// pixels counts the bytes after the type code. A sound large icon has 1024 of them, so "one
	// byte short" makes a value of 1027 bytes instead of 1028. The "mini type" row has the right
	// length and only the wrong type.
	struct Case {
		const char* what;
		uint32 type;
		size_t pixels;
	} cases[] = {
		{"one byte short", icon, 1023},
		{"one byte over", icon, 1025},
		{"mini type", mini, 1024},
		{"only the type", icon, 0},
	};
	BNode node(fFile.c_str());
	BNodeInfo info(&node);
	BBitmap back(BRect(0, 0, 31, 31), B_CMAP8);
	// An absent icon has a status of its own, distinct from the B_BAD_DATA that damaged ones give.
	EXPECT_EQ(B_ENTRY_NOT_FOUND, info.GetIcon(&back, B_LARGE_ICON));
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<unsigned char> value(4 + c.pixels, 0x2A);
		memcpy(value.data(), &c.type, 4);
		// Written with the system call, since SetIcon stores only well-formed values.
		ASSERT_EQ(0, setxattr(fFile.c_str(), kLargeXattr, value.data(),
			value.size(), 0));
		// Filled with 7 while the stored pixels are 0x2A, so a 7 left in the first byte shows that
		// no pixels were copied before the refusal.
		memset(back.Bits(), 7, back.BitsLength());
		EXPECT_EQ(B_BAD_DATA, info.GetIcon(&back, B_LARGE_ICON));
		EXPECT_EQ(7, static_cast<uint8*>(back.Bits())[0]);
	}
	// A single byte is shorter than the type code itself.
	ASSERT_EQ(0, setxattr(fFile.c_str(), kLargeXattr, "x", 1, 0));
	EXPECT_EQ(B_BAD_DATA, info.GetIcon(&back, B_LARGE_ICON));
}

TEST_F(NodeInfoTest, ALinkTakesNoIconAndItsTargetIsLeftAlone)
{
	// The relative target makes the link lead to fFile beside it.
	ASSERT_EQ(0, symlink("picture.png", (fDir / "link").c_str()));
	BBitmap* icon = MakeIcon(32, 3);
	// Linux refuses user xattrs on links themselves.
	EXPECT_EQ(B_NOT_ALLOWED, SetIconAt(fDir / "link", icon, B_LARGE_ICON));
	EXPECT_FALSE(HasAttribute(fFile, kLargeXattr));
	EXPECT_FALSE(HasAttribute(fDir / "link", kLargeXattr));

	// Followed, the link leads to the file.
	EXPECT_EQ(B_OK, SetIconAt(fDir / "link", icon, B_LARGE_ICON, true));
	EXPECT_TRUE(HasAttribute(fFile, kLargeXattr));
	delete icon;
}

TEST_F(NodeInfoTest, DirectoriesCarryIconsToo)
{
	ASSERT_EQ(0, mkdir((fDir / "folder").c_str(), 0755));
	BBitmap* icon = MakeIcon(16, 4);
	EXPECT_EQ(B_OK, SetIconAt(fDir / "folder", icon, B_MINI_ICON));
	std::vector<unsigned char> raw;
	ASSERT_TRUE(ReadAttribute(fDir / "folder", kMiniXattr, &raw));
	EXPECT_EQ(ExpectedXattr(*icon, B_MINI_ICON_TYPE), raw);
	delete icon;
}

// A FIFO, a socket and a device are opened without blocking, without their
// open running, and refuse icons. Run in a child so that a hang fails the
// test instead of stalling it.
TEST_F(NodeInfoTest, SpecialFilesOpenWithoutBlockingAndRefuseIcons)
{
	// The child runs as another user when the tests run as root, and that user needs search
	// permission on the directory to reach the files in it.
	ASSERT_EQ(0, chmod(fDir.Path().c_str(), 0755));
	std::string fifo = fDir / "fifo";
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
	// The umask trims the mode given to mkfifo; chmod sets it in full, so permissions are not the
	// reason for a refusal.
	ASSERT_EQ(0, chmod(fifo.c_str(), 0666));
	std::string socketPath = fDir / "socket";
	int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(sock, 0);
	struct sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	// sun_path is a short fixed array, so the length is checked before the copy, with room left
	// for the terminator.
	ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
	strcpy(address.sun_path, socketPath.c_str());
	// Binding is what creates the socket file; sock stays open until the child is done.
	ASSERT_EQ(0, bind(sock, (struct sockaddr*)&address, sizeof(address)));

	// The return value tells which check failed and on which path: 10 + i for attaching, 20 for
	// the FIFO probe, 30 + i for an icon that was accepted, 40 + i for a wrong GetIcon status. So
	// 31 means the socket took an icon.
	int result = RunUnprivileged([&]() -> int {
		BBitmap* icon = MakeIcon(32, 5);
		const std::string paths[] = {fifo, socketPath, "/dev/null"};
		for (int i = 0; i < 3; i++) {
			BNode node(paths[i].c_str());
			BNodeInfo info(&node);
			if (info.InitCheck() != B_OK)
				return 10 + i;
			// Nobody holds the FIFO open for reading.
			if (i == 0) {
				// A non-blocking open for writing fails with ENXIO while a FIFO has no reader. If
				// it succeeded, the node above would be holding the reading end.
				int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
				if (writer >= 0 || errno != ENXIO)
					return 20;
			}
			if (info.SetIcon(icon, B_LARGE_ICON) == B_OK)
				return 30 + i;
			BBitmap back(BRect(0, 0, 31, 31), B_CMAP8);
			if (info.GetIcon(&back, B_LARGE_ICON) != B_ENTRY_NOT_FOUND)
				return 40 + i;
		}
		delete icon;
		return 0;
	});
	close(sock);
	EXPECT_EQ(0, result);
	EXPECT_FALSE(HasAttribute(fifo, kLargeXattr));
}

// Root writes any file's xattrs, so these run as an unprivileged user.
TEST_F(NodeInfoTest, FilesTheCallerMayNotWriteRefuseIcons)
{
	ASSERT_EQ(0, chmod(fDir.Path().c_str(), 0755));
	const bool root = geteuid() == 0;
	// When root runs the tests, the caller's files are handed to kNobody; otherwise they already
	// belong to the current user.
	uid_t owner = root ? kNobody : geteuid();
	gid_t group = root ? kNobody : getegid();
	// The write-only row shows that storing an icon needs no read permission on the file.
	struct Case {
		const char* leaf;
		bool ownedByCaller;
		mode_t mode;
		status_t status;
	} cases[] = {
		{"read-only", true, 0444, B_PERMISSION_DENIED},
		{"someone-elses", false, 0644, B_PERMISSION_DENIED},
		{"writable", true, 0644, B_OK},
		{"write-only", true, 0200, B_OK},
	};
	for (const Case& c : cases) {
		if (!c.ownedByCaller && !root)
			continue;    // only root can make a file someone else owns
		std::string path = fDir / c.leaf;
		ASSERT_TRUE(WriteText(path, "data"));
		if (c.ownedByCaller) {
			ASSERT_EQ(0, chown(path.c_str(), owner, group));
		}
		// The mode comes last, since a file already set to 0444 would refuse the text from an
		// ordinary user.
		ASSERT_EQ(0, chmod(path.c_str(), c.mode));
	}

	for (const Case& c : cases) {
		if (!c.ownedByCaller && !root)
			continue;
		SCOPED_TRACE(c.leaf);
		std::string path = fDir / c.leaf;
		int result = RunUnprivileged([&]() -> int {
			BBitmap* icon = MakeIcon(32, 6);
			status_t status = SetIconAt(path, icon, B_LARGE_ICON);
			delete icon;
			// The child only compares the status; the parent then looks at the file itself.
			return status == c.status ? 0 : 1;
		});
		EXPECT_EQ(0, result);
		EXPECT_EQ(c.status == B_OK, HasAttribute(path, kLargeXattr));
		EXPECT_EQ("data", ReadFile(path));
	}
}

// A ref's folder renamed away and another folder moved into its place, at
// each point between setting the entry and storing the icon. Whatever the
// point, no icon lands on the newcomer's file: the node follows the ref's
// folder or is not made at all.
class FolderSwap : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, mkdir((fDir / "A").c_str(), 0755));
		ASSERT_EQ(0, mkdir((fDir / "B").c_str(), 0755));
		// Both folders hold a file named f, so after the swap the old path still leads to a file
		// and only the folder's identity tells which one.
		ASSERT_TRUE(WriteText(fDir / "A/f", "A's file"));
		ASSERT_TRUE(WriteText(fDir / "B/f", "B's file"));
		ASSERT_EQ(B_OK, get_ref_for_path((fDir / "A/f").c_str(), &fRef));
	}

	void Swap()
	{
		// A has to move away first, because a folder cannot be renamed onto one that is not empty.
		// Afterwards A.old is the ref's folder and A is the former B.
		ASSERT_EQ(0, rename((fDir / "A").c_str(), (fDir / "A.old").c_str()));
		ASSERT_EQ(0, rename((fDir / "B").c_str(), (fDir / "A").c_str()));
	}

	// Where an icon landed: on the ref's own file (now A.old/f) or on the
	// newcomer's (now A/f).
	bool OnOwnFile() { return HasAttribute(fDir / "A.old/f", kLargeXattr); }
	bool OnNewcomer() { return HasAttribute(fDir / "A/f", kLargeXattr); }

	// Tries to store a large icon and hands back SetIcon's status, so a test can expect failure as
	// well as success.
	static status_t Store(BNodeInfo* info)
	{
		BBitmap* icon = MakeIcon(32, 3);
		status_t status = info->SetIcon(icon, B_LARGE_ICON);
		delete icon;
		return status;
	}

	TemporaryDirectory fDir;
	entry_ref fRef;
};

TEST_F(FolderSwap, BeforeThePathIsMadeNothingIsReadOrStored)
{
	BEntry entry(&fRef);
	ASSERT_EQ(B_OK, entry.InitCheck());
	Swap();
	BPath path(&entry);
	EXPECT_EQ(B_ENTRY_NOT_FOUND, path.InitCheck());
	EXPECT_EQ(nullptr, path.Path());
	BNode node(&entry);
	EXPECT_EQ(B_ENTRY_NOT_FOUND, node.InitCheck());
	BNodeInfo info(&node);
	EXPECT_NE(B_OK, info.InitCheck());
	// The failed node leaves the node-info unset, so the store stops at B_NO_INIT and touches
	// neither file.
	EXPECT_EQ(B_NO_INIT, Store(&info));
	EXPECT_FALSE(OnOwnFile());
	EXPECT_FALSE(OnNewcomer());
}

TEST_F(FolderSwap, AfterThePathWasReadTheNodeIsNotMade)
{
	BEntry entry(&fRef);
	BPath path(&entry);
	ASSERT_EQ(B_OK, path.InitCheck());
	EXPECT_EQ(fDir / "A/f", path.Path());
	// Here the caller reads the file by its path; then the swap.
	Swap();
	// The path object still holds the text A/f, which now leads to the newcomer. Making the node
	// checks the folder again instead of relying on the earlier success.
	BNode node(&entry);
	EXPECT_EQ(B_ENTRY_NOT_FOUND, node.InitCheck());
	BNodeInfo info(&node);
	EXPECT_EQ(B_NO_INIT, Store(&info));
	EXPECT_FALSE(OnOwnFile());
	EXPECT_FALSE(OnNewcomer());
}

TEST_F(FolderSwap, AnOpenNodeStaysOnTheFileItOpened)
{
	BEntry entry(&fRef);
	// Opened before the swap. A rename does not affect a file that is already open, so the store
	// below reaches the same file, now at A.old/f.
	BNode node(&entry);
	BNodeInfo info(&node);
	ASSERT_EQ(B_OK, info.InitCheck());
	Swap();
	EXPECT_EQ(B_OK, Store(&info));
	EXPECT_TRUE(OnOwnFile());
	EXPECT_FALSE(OnNewcomer());
}

// An entry set by path keeps its folder's identity just as a ref's does;
// a copy keeps it too.
TEST_F(FolderSwap, EntriesSetByPathAndCopiesKeepTheFolderToo)
{
	BEntry byPath((fDir / "A/f").c_str());
	ASSERT_EQ(B_OK, byPath.InitCheck());
	// Copied before the swap, so the copy can only know the folder by what it took from byPath.
	BEntry copy(byPath);
	Swap();
	EXPECT_EQ(B_ENTRY_NOT_FOUND, BNode(&byPath).InitCheck());
	EXPECT_EQ(B_ENTRY_NOT_FOUND, BNode(&copy).InitCheck());
	EXPECT_EQ(B_ENTRY_NOT_FOUND, BPath(&copy).InitCheck());
	// Set again, the entry names what is there now.
	ASSERT_EQ(B_OK, byPath.SetTo((fDir / "A/f").c_str()));
	EXPECT_EQ(B_OK, BNode(&byPath).InitCheck());
}

// The store record gives each SetIcon call on a usable node-info with the
// file's identity and its status, and the step hook can make a step fail.
TEST(StoreRecord, RecordsEachStoreByIdentityAndStatus)
{
	TemporaryDirectory dir;
	std::string file = dir / "file";
	std::string link = dir / "link";
	ASSERT_TRUE(WriteText(file, "data"));
	ASSERT_EQ(0, symlink("file", link.c_str()));
	struct stat fileStat;
	struct stat linkStat;
	// stat follows links and lstat does not, so the two results identify the target and the link
	// as separate files.
	ASSERT_EQ(0, stat(file.c_str(), &fileStat));
	ASSERT_EQ(0, lstat(link.c_str(), &linkStat));

	BPrivate::StartRecordingStores();
	BBitmap* large = MakeIcon(32, 1);
	BBitmap* mini = MakeIcon(16, 2);
	{
		BNode node(file.c_str());
		BNodeInfo info(&node);
		EXPECT_EQ(B_OK, info.SetIcon(large, B_LARGE_ICON));
		// The bitmap is too large for a mini icon, so nothing is stored, but the node-info is
		// usable and the failed call is still recorded.
		EXPECT_EQ(B_BAD_VALUE, info.SetIcon(large, B_MINI_ICON));
		BNode linkNode(link.c_str());
		BNodeInfo linkInfo(&linkNode);
		EXPECT_EQ(B_NOT_ALLOWED, linkInfo.SetIcon(mini, B_MINI_ICON));
		// This node-info has no file to identify, so its call leaves no record: four calls are
		// made while recording and three are kept.
		BNodeInfo unset;
		EXPECT_EQ(B_NO_INIT, unset.SetIcon(mini, B_MINI_ICON));
	}
	BPrivate::StopRecordingStores();
	{
		// Not recorded any more.
		BNode node(file.c_str());
		BNodeInfo info(&node);
		EXPECT_EQ(B_OK, info.SetIcon(mini, B_MINI_ICON));
	}
	delete large;
	delete mini;

	// Listed in the order of the calls, which is also the order of the records.
	struct Expected { const struct stat* st; int32 which; status_t status; } expected[] = {
		{ &fileStat, B_LARGE_ICON, B_OK },
		{ &fileStat, B_MINI_ICON, B_BAD_VALUE },
		{ &linkStat, B_MINI_ICON, B_NOT_ALLOWED },
	};
	ASSERT_EQ(3, BPrivate::CountRecordedStores());
	EXPECT_TRUE(BPrivate::RecordedStoresComplete());
	for (int32 i = 0; i < 3; i++) {
		BPrivate::icon_store store;
		ASSERT_EQ(B_OK, BPrivate::GetRecordedStore(i, &store));
		EXPECT_EQ((int64)expected[i].st->st_ino, store.inode) << i;
		EXPECT_NE(-1, store.device) << i;
		EXPECT_EQ(expected[i].which, store.which) << i;
		EXPECT_EQ(expected[i].status, store.status) << i;
	}
	BPrivate::icon_store store;
	// Three records have the indexes 0 to 2, so 3 is the first one out of range.
	EXPECT_EQ(B_BAD_INDEX, BPrivate::GetRecordedStore(3, &store));
	EXPECT_EQ(B_BAD_INDEX, BPrivate::GetRecordedStore(-1, &store));
	EXPECT_EQ(B_BAD_VALUE, BPrivate::GetRecordedStore(0, NULL));

	// Starting again forgets the earlier stores.
	BPrivate::StartRecordingStores();
	EXPECT_EQ(0, BPrivate::CountRecordedStores());
	BPrivate::StopRecordingStores();
}

TEST(StorageStepHook, AStepThatFailsFailsItsCall)
{
	TemporaryDirectory dir;
	std::string file = dir / "file";
	ASSERT_TRUE(WriteText(file, "data"));
	// The four statuses show how far one failing step reaches. A failed path harms nothing else,
	// because the node is made from the entry and not from the path. A failed node gives the
	// node-info B_BAD_VALUE and the store B_NO_INIT. A failure while storing leaves all three
	// objects usable.
	struct Case {
		BPrivate::storage_step step;
		status_t path, node, info, store;
	} cases[] = {
		{ BPrivate::B_STEP_PATH_MADE, B_IO_ERROR, B_OK, B_OK, B_OK },
		{ BPrivate::B_STEP_OPENING_NODE, B_OK, B_IO_ERROR, B_BAD_VALUE, B_NO_INIT },
		{ BPrivate::B_STEP_ATTACHING_NODE_INFO, B_OK, B_OK, B_IO_ERROR, B_NO_INIT },
		{ BPrivate::B_STEP_STORING_ICON, B_OK, B_OK, B_OK, B_IO_ERROR },
	};
	BBitmap* icon = MakeIcon(32, 4);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.step);
		// The cookie is a plain void pointer, so it needs a variable that is not const and that
		// lives until the hook is removed.
		BPrivate::storage_step failing = c.step;
		// The lambda captures nothing and gets the failing step through the cookie, which lets it
		// serve as an ordinary function pointer.
		BPrivate::SetStorageStepHook([](BPrivate::storage_step step, const char*,
				void* cookie) -> status_t {
			return step == *static_cast<BPrivate::storage_step*>(cookie)
				? B_IO_ERROR : B_OK;
		}, &failing);
		BEntry entry(file.c_str());
		BPath path(&entry);
		BNode node(&entry);
		BNodeInfo info(&node);
		status_t store = info.SetIcon(icon, B_LARGE_ICON);
		// Removed before the checks, so a failed expectation cannot leave it set. The objects keep
		// the statuses they got while it was active.
		BPrivate::SetStorageStepHook(NULL, NULL);
		EXPECT_EQ(c.path, path.InitCheck());
		EXPECT_EQ(c.node, node.InitCheck());
		EXPECT_EQ(c.info, info.InitCheck());
		EXPECT_EQ(c.store, store);
		EXPECT_EQ(c.store == B_OK, HasAttribute(file, kLargeXattr));
		// Clears the icon for the next case, where HasAttribute must reflect that case's store
		// alone. When nothing was stored the call simply fails, so its result is ignored.
		removexattr(file.c_str(), kLargeXattr);
	}
	delete icon;
}

} // namespace
