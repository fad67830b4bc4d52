/*
 * Tests the plat file layer. Paths in program text are converted to UTF-8 on disk, listings report
 * Windows-style attribute bits and leave out names that do not convert back, links are not
 * followed, and failures hand back the errno value through an optional err pointer. The helpers at
 * the top list a folder and find an entry by name. The fixture gives each test a fresh temporary
 * folder and disarms both fault injectors in TearDown. Checks against the disk go through Sys and
 * the testutil helpers rather than through the layer under test.
 */
#include "Files.h"

#include "Paths.h"
#include "Permissions.h"
#include "TestDirs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::TempDir;

// The UTF-8 form of a path, for checks through the system's own calls.
std::string Sys(const std::string& programText)
{
    // Wherever a testutil helper is handed a name outside ASCII, the name is passed through this
    // first, so the bytes compared are those on the disk.
    return plat::ToSystemPath(programText);
}

// The pointer points into list, so it is valid only while that vector lives unchanged; it is null
// when no entry has exactly this name.
const plat::DirEntry* FindEntry(const std::vector<plat::DirEntry>& list, const std::string& name)
{
    for (const plat::DirEntry& e : list)
        if (e.name == name)
            return &e;
    return nullptr;
}

// A failed listing is recorded as a non-fatal failure with its errno text, and whatever was
// gathered is still returned, so callers can check sizes without asserting twice.
std::vector<plat::DirEntry> List(const std::string& dir)
{
    std::vector<plat::DirEntry> out;
    int err = 0;
    EXPECT_TRUE(plat::ListDir(dir, out, &err)) << dir << ": " << std::strerror(err);
    return out;
}

class FilesTest : public ::testing::Test {
protected:
    // Faults are armed through free functions, so their state outlives the fixture; disarming
    // here, even after a failed test, keeps one test's faults from reaching the next.
    void TearDown() override
    {
        plat::DisarmWriteFaults();
        plat::DisarmListFaults();
    }
    TempDir dir_{"quor-files"};
    // dir_.path() ends with a separator, so rel is appended as it is, and Path("") names the
    // temporary folder itself.
    std::string Path(const std::string& rel) const { return dir_.path() + rel; }
};

TEST_F(FilesTest, CyrillicNamesRoundTripThroughCreateListExistsDelete)
{
    const std::string folder = Path("Папка архива");
    const std::string name = "Сообщение №5 ёЁ.txt";
    int err = -1;
    // err starts at -1 so that the check below proves a success sets it to 0.
    ASSERT_TRUE(plat::CreateDir(folder, &err));
    EXPECT_EQ(err, 0);
    // The folder and file names are passed in program text; only the layer converts them for the
    // system.
    FILE* f = plat::OpenFile(folder + "/" + name, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345", f);
    std::fclose(f);

    // On disk the names are UTF-8.
    EXPECT_TRUE(testutil::Exists(dir_.path() + reinterpret_cast<const char*>(u8"Папка архива/Сообщение №5 ёЁ.txt")));
    auto list = List(folder);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, name);
    // The size is 5 because fputs wrote exactly the five digits.
    EXPECT_EQ(list[0].size, 5u);
    // A plain writable file with a name that has no leading dot carries only the archive bit.
    EXPECT_EQ(list[0].attributes, uint32_t(plat::FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_TRUE(plat::FileExists(folder + "/" + name));
    EXPECT_TRUE(plat::RegularFileExists(folder + "/" + name));
    EXPECT_EQ(plat::FileSize(folder + "/" + name), 5);
    EXPECT_TRUE(plat::DirectoryExists(folder));

    // The file goes first because RemoveDir refuses a folder that is not empty (ENOTEMPTY, as a
    // later test shows).
    EXPECT_TRUE(plat::DeleteFile(folder + "/" + name));
    EXPECT_FALSE(plat::FileExists(folder + "/" + name));
    EXPECT_TRUE(plat::RemoveDir(folder));
    EXPECT_FALSE(plat::DirectoryExists(folder));
}

// A name whose conversion to program text does not give back the bytes on the disk names no
// entry in program text: it is left out of the listing and reported with its converted form.
TEST_F(FilesTest, NamesThatDoNotConvertBackAreLeftOutAndReported)
{
    // onDisk is written as raw bytes; shown is the form expected in the list of skipped names.
    struct Case {
        const char* onDisk; // UTF-8 or raw bytes
        const char* shown;  // program text
    };
    const Case refused[] = {
        {"\xe4\xb8\xad-\xd0\x96.txt", "?-Ж.txt"}, // a CJK letter, then "Ж"
        {"na\xc3\xafve.txt", "na?ve.txt"},        // a Latin letter the table lacks
        {"\xd2\x90.txt", "?.txt"},                // "Ґ", which the table holds elsewhere
        {"\xf0\x9f\x98\x80", "?"},                // an emoji
        {"bad\xff", "bad?"},                       // not UTF-8
        {"a\xc0\xaf" "b", "a??b"},                // an overlong '/'
    };
    const char* const kept[] = {"\xd0\x96\xd1\x91 \xe2\x84\x96.txt", // "Жё №"
                                "\xef\xbf\xbd.txt",                  // the replacement character
                                "\xd2\xb0\xd3\xa8.txt"};             // Kazakh letters of the table
    // Both sets are created under their raw names, so the listing meets each one exactly as it is
    // stored.
    for (const Case& c : refused)
        ASSERT_TRUE(testutil::WriteFile(Path(c.onDisk), "x")) << c.onDisk;
    for (const char* name : kept)
        ASSERT_TRUE(testutil::WriteFile(Path(name), "x")) << name;

    std::vector<plat::DirEntry> out;
    std::vector<std::string> skipped;
    int err = -1;
    // skipped receives the converted form of each name that is left out of out.
    ASSERT_TRUE(plat::ListDir(dir_.path(), out, &err, &skipped));
    std::vector<std::string> listed;
    for (const plat::DirEntry& e : out)
        listed.push_back(plat::ToSystemPath(e.name));
    // The order ListDir returns is not relied on, so both sides are sorted before comparing.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expectedListed(std::begin(kept), std::end(kept));
    std::sort(expectedListed.begin(), expectedListed.end());
    EXPECT_EQ(listed, expectedListed);
    std::vector<std::string> expectedSkipped;
    for (const Case& c : refused)
        expectedSkipped.push_back(c.shown);
    std::sort(expectedSkipped.begin(), expectedSkipped.end());
    std::sort(skipped.begin(), skipped.end());
    // Comparing the sorted lists also catches a refused name that was reported twice or not at
    // all.
    EXPECT_EQ(skipped, expectedSkipped);
}

// Only an entry that has gone meanwhile may be left out; one whose status cannot be read (a
// folder that may be read but not searched) fails the listing, which then is not whole.
TEST_F(FilesTest, FolderThatCanBeReadButNotSearchedFailsToList)
{
    // WriteFile creates the parent folder along with the file, so there is an entry inside to be
    // looked at.
    ASSERT_TRUE(testutil::WriteFile(Path("unsearchable/a.txt"), "a"));
    // Mode 0400 keeps the read bit, so the names can be read, but drops search, so reading an
    // entry's status fails with EACCES.
    ASSERT_EQ(::chmod(Path("unsearchable").c_str(), 0400), 0);
    std::vector<plat::DirEntry> out;
    int err = 0;
    bool listed = false;
    {
        // A process that overrides permission bits would see no failure; this guard drops that
        // override for the thread, and Holds tells whether that worked.
        testutil::WithoutPermissionOverride asAUser;
        if (!asAUser.Holds()) {
            ::chmod(Path("unsearchable").c_str(), 0700);
            GTEST_SKIP() << "permission bits cannot be made to hold for this thread";
        }
        // The listing runs inside the scope, so the override is back in force for the chmod that
        // follows.
        listed = plat::ListDir(Path("unsearchable"), out, &err);
    }
    ::chmod(Path("unsearchable").c_str(), 0700);
    EXPECT_FALSE(listed);
    EXPECT_EQ(err, EACCES);
}

TEST_F(FilesTest, AttributesOfEachKindOfEntry)
{
    testutil::WriteFile(Path("plain.txt"), "abc");
    testutil::WriteFile(Path(".hidden"), "");
    testutil::WriteFile(Path("locked.txt"), "");
    ::chmod(Path("locked.txt").c_str(), 0444);
    testutil::MakeDirs(Path("folder"));
    testutil::MakeDirs(Path(".hiddenfolder"));
    testutil::MakeDirs(Path("lockedfolder"));
    ::chmod(Path("lockedfolder").c_str(), 0555);
    // Relative link targets resolve against the folder that holds the link. "nowhere" does not
    // exist, so link-dangling is left dangling.
    ASSERT_EQ(::symlink("plain.txt", Path("link-file").c_str()), 0);
    ASSERT_EQ(::symlink("folder", Path("link-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", Path("link-dangling").c_str()), 0);
    // A FIFO stands for an entry that is neither a file, a folder nor a link, and it is reported
    // as a device.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);

    struct Expect {
        const char* name;
        uint32_t attributes;
        bool isDir;
        bool isLink;
        uint64_t size;
    };
    using namespace plat;
    // Links report only the reparse bit, are not directories and have size 0, even link-dir,
    // because the link's own status is read, not its target's. Hidden comes from a leading dot,
    // read-only from missing write bits, and folders never carry the archive bit.
    const Expect table[] = {
        {"plain.txt", FILE_ATTRIBUTE_ARCHIVE, false, false, 3},
        {".hidden", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, false, false, 0},
        {"locked.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false, false, 0},
        {"folder", FILE_ATTRIBUTE_DIRECTORY, true, false, 0},
        {".hiddenfolder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, true, false, 0},
        {"lockedfolder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true, false, 0},
        {"link-file", FILE_ATTRIBUTE_REPARSE_POINT, false, true, 0},
        {"link-dir", FILE_ATTRIBUTE_REPARSE_POINT, false, true, 0},
        {"link-dangling", FILE_ATTRIBUTE_REPARSE_POINT, false, true, 0},
        {"pipe", FILE_ATTRIBUTE_DEVICE, false, false, 0},
    };
    auto list = List(dir_.path());
    // Matching the count also proves that no extra entries, such as "." or "..", are listed.
    EXPECT_EQ(list.size(), std::size(table));
    for (const Expect& e : table) {
        const DirEntry* entry = FindEntry(list, e.name);
        ASSERT_NE(entry, nullptr) << e.name;
        EXPECT_EQ(entry->attributes, e.attributes) << e.name;
        EXPECT_EQ(entry->isDir, e.isDir) << e.name;
        EXPECT_EQ(entry->isLink, e.isLink) << e.name;
        EXPECT_EQ(entry->size, e.size) << e.name;
    }
    // The existence tests do not follow links either.
    EXPECT_TRUE(plat::FileExists(Path("link-dangling")));
    // For the same link, IsLink is true while DirectoryExists is false.
    EXPECT_TRUE(plat::IsLink(Path("link-dir")));
    EXPECT_FALSE(plat::DirectoryExists(Path("link-dir")));
    EXPECT_FALSE(plat::RegularFileExists(Path("link-file")));
    // A link gets the same -1 size as a missing file.
    EXPECT_EQ(plat::FileSize(Path("link-file")), -1);
    EXPECT_FALSE(plat::IsLink(Path("plain.txt")));
}

TEST_F(FilesTest, LinksAreNeverFollowed)
{
    testutil::WriteFile(Path("target/keep.txt"), "keep");
    // The target path is relative to the temporary folder, so it reaches keep.txt through
    // "target".
    ASSERT_EQ(::symlink("target/keep.txt", Path("to-file").c_str()), 0);
    ASSERT_EQ(::symlink("target", Path("to-dir").c_str()), 0);

    // Deleting a link removes the link, not what it points to.
    EXPECT_TRUE(plat::DeleteFile(Path("to-file")));
    EXPECT_FALSE(plat::FileExists(Path("to-file")));
    EXPECT_EQ(testutil::ReadFile(Path("target/keep.txt")), "keep");

    // A path through an existing link resolves as the system resolves it (a client folder may lie
    // below a linked home folder); callers that must not pass links check below their own base.
    int err = 0;
    // to-dir is a link to "target", so sub and deeper are created inside target.
    EXPECT_TRUE(plat::ForceDirectories(Path("to-dir/sub/deeper"), &err));
    EXPECT_TRUE(testutil::Exists(Path("target/sub/deeper")));

    // Nor is a link's target made writable.
    ::chmod(Path("target/keep.txt").c_str(), 0444);
    ASSERT_EQ(::symlink("target/keep.txt", Path("to-locked").c_str()), 0);
    // ClearReadOnly refuses the link. The stat below reads the target by its own path and shows
    // its mode is still 0444.
    EXPECT_FALSE(plat::ClearReadOnly(Path("to-locked"), &err));
    struct stat st;
    ASSERT_EQ(::stat(Path("target/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(FilesTest, ForceDirectoriesMakesEveryMissingLevel)
{
    // A trailing separator is accepted.
    const std::string deep = Path("один/два/три/");
    int err = -1;
    EXPECT_TRUE(plat::ForceDirectories(deep, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(plat::DirectoryExists(Path("один/два/три")));
    // A second call on folders that already exist still succeeds.
    EXPECT_TRUE(plat::ForceDirectories(deep)); // exists already
    testutil::WriteFile(Path("file"), "");
    // A regular file where a folder is needed stops the walk with ENOTDIR; the file is left as it
    // was.
    EXPECT_FALSE(plat::ForceDirectories(Path("file/sub"), &err));
    EXPECT_EQ(err, ENOTDIR);
}

TEST_F(FilesTest, FailuresReportTheSystemError)
{
    int err = 0;
    std::vector<plat::DirEntry> out;
    EXPECT_FALSE(plat::ListDir(Path("missing"), out, &err));
    EXPECT_EQ(err, ENOENT);
    testutil::WriteFile(Path("file"), "x");
    EXPECT_FALSE(plat::ListDir(Path("file"), out, &err));
    EXPECT_EQ(err, ENOTDIR);
    testutil::MakeDirs(Path("empty"));
    // An empty folder lists successfully with no entries.
    EXPECT_TRUE(plat::ListDir(Path("empty"), out, &err));
    EXPECT_TRUE(out.empty());

    EXPECT_FALSE(plat::FileExists(Path("missing")));
    EXPECT_EQ(plat::FileSize(Path("missing")), -1);
    // A folder has no file size, so it gives -1 just like a missing path.
    EXPECT_EQ(plat::FileSize(Path("empty")), -1);
    EXPECT_FALSE(plat::CreateDir(Path("empty"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_FALSE(plat::CreateDir(Path("missing/sub"), &err));
    EXPECT_EQ(err, ENOENT);
    // The temporary folder holds "file" and "empty" at this point.
    EXPECT_FALSE(plat::RemoveDir(dir_.path(), &err)); // not empty
    EXPECT_EQ(err, ENOTEMPTY);
    EXPECT_FALSE(plat::DeleteFile(Path("missing"), &err));
    EXPECT_EQ(err, ENOENT);
    // DeleteFile does not remove folders and reports EISDIR.
    EXPECT_FALSE(plat::DeleteFile(Path("empty"), &err));
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(plat::OpenFile(Path("missing/x"), "rb"), nullptr);
}

TEST_F(FilesTest, CopyReplacesTheTargetWhole)
{
    // The new content is far longer than the old one, so a target that mixed old and new bytes
    // would show up in the read below.
    testutil::WriteFile(Path("src.db"), std::string(200000, 'n'));
    testutil::WriteFile(Sys(Path("копия.db")), "old");
    // CopyFileOver returns 0 on success and the errno value on failure.
    EXPECT_EQ(plat::CopyFileOver(Path("src.db"), Path("копия.db")), 0);
    EXPECT_EQ(testutil::ReadFile(Sys(Path("копия.db"))), std::string(200000, 'n'));
    // Two entries, src.db and копия.db, show that the copy's temporary file is gone.
    EXPECT_EQ(List(dir_.path()).size(), 2u); // no temporary left beside it

    // The target need not exist beforehand.
    EXPECT_EQ(plat::CopyFileOver(Path("src.db"), Path("new.db")), 0);
    EXPECT_EQ(plat::FileSize(Path("new.db")), 200000);
}

TEST_F(FilesTest, FailedCopyLeavesTheTargetAndNoTemporary)
{
    testutil::WriteFile(Path("target.db"), "old");
    testutil::MakeDirs(Path("folder"));
    EXPECT_EQ(plat::CopyFileOver(Path("missing.db"), Path("target.db")), ENOENT);
    EXPECT_EQ(plat::CopyFileOver(Path("folder"), Path("target.db")), EISDIR);
    EXPECT_EQ(plat::CopyFileOver(Path("target.db"), Path("nofolder/x.db")), ENOENT);
    // Only failure is required here, not a particular error code.
    EXPECT_NE(plat::CopyFileOver(Path("target.db"), Path("folder")), 0); // a folder is not replaced
    EXPECT_EQ(testutil::ReadFile(Path("target.db")), "old");
    // Only target.db and folder remain: no failed attempt left a temporary behind.
    EXPECT_EQ(List(dir_.path()).size(), 2u);
    // Nothing was left inside the folder either.
    EXPECT_TRUE(List(Path("folder")).empty());
}

TEST_F(FilesTest, MoveNeverReplacesRenameDoes)
{
    testutil::WriteFile(Path("a.txt"), "a");
    testutil::WriteFile(Path("b.txt"), "b");
    int err = 0;
    // An existing target makes the move fail with EEXIST, and both files keep their contents.
    EXPECT_FALSE(plat::MoveNoReplace(Path("a.txt"), Path("b.txt"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(testutil::ReadFile(Path("a.txt")), "a");
    EXPECT_EQ(testutil::ReadFile(Path("b.txt")), "b");

    EXPECT_TRUE(plat::MoveNoReplace(Path("a.txt"), Path("перенесён.txt"), &err));
    EXPECT_FALSE(plat::FileExists(Path("a.txt")));
    EXPECT_EQ(testutil::ReadFile(Sys(Path("перенесён.txt"))), "a");

    testutil::WriteFile(Path("dir1/inside"), "x");
    testutil::MakeDirs(Path("dir2"));
    // The same holds for folders, even when the target folder is empty.
    EXPECT_FALSE(plat::MoveNoReplace(Path("dir1"), Path("dir2"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_TRUE(plat::MoveNoReplace(Path("dir1"), Path("dir3"), &err));
    EXPECT_EQ(testutil::ReadFile(Path("dir3/inside")), "x");
    EXPECT_FALSE(plat::MoveNoReplace(Path("missing"), Path("dir4"), &err));
    EXPECT_EQ(err, ENOENT);

    // RenameReplace, unlike MoveNoReplace, overwrites an existing target.
    EXPECT_TRUE(plat::RenameReplace(Path("b.txt"), Path("перенесён.txt"), &err));
    EXPECT_EQ(testutil::ReadFile(Sys(Path("перенесён.txt"))), "b");
    EXPECT_FALSE(plat::FileExists(Path("b.txt")));
}

TEST_F(FilesTest, ReadOnlyAttributeIsClearedForTheOwner)
{
    testutil::WriteFile(Path("ro.txt"), "x");
    ::chmod(Path("ro.txt").c_str(), 0444);
    // The 0444 file is reported with the read-only bit set.
    EXPECT_TRUE(FindEntry(List(dir_.path()), "ro.txt")->attributes & plat::FILE_ATTRIBUTE_READONLY);
    int err = -1;
    EXPECT_TRUE(plat::ClearReadOnly(Path("ro.txt"), &err));
    EXPECT_EQ(err, 0);
    // Once cleared, the entry carries only the archive bit again.
    EXPECT_EQ(FindEntry(List(dir_.path()), "ro.txt")->attributes, uint32_t(plat::FILE_ATTRIBUTE_ARCHIVE));
    struct stat st;
    ::stat(Path("ro.txt").c_str(), &st);
    // Adding the owner's write bit to 0444 gives 0644; group and others stay read-only.
    EXPECT_EQ(st.st_mode & 0777, 0644u); // only the owner's write bit was added
    EXPECT_FALSE(plat::ClearReadOnly(Path("missing"), &err));
    EXPECT_EQ(err, ENOENT);
}

TEST_F(FilesTest, ArmedWriteFaultFailsWritesAfterTheAllowedBytes)
{
    // The fault is armed by a file name alone and allows 10 bytes. As the kept.log case shows, it
    // binds to files opened while it is armed.
    plat::ArmWriteFault("журнал.log", 10);
    FILE* f = plat::OpenFile(Path("журнал.log"), "wb");
    ASSERT_NE(f, nullptr);
    const std::string data(100, 'd');
    // The 100 bytes may sit in the stdio buffer, so the failure is checked at SyncFile and through
    // ferror rather than on fwrite.
    std::fwrite(data.data(), 1, data.size(), f);
    EXPECT_FALSE(plat::SyncFile(f));
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
    // Exactly the 10 allowed bytes reached the disk.
    EXPECT_EQ(testutil::ReadFile(Sys(Path("журнал.log"))), std::string(10, 'd'));

    // Appending counts from the open; reads and seeks work as usual.
    plat::ArmWriteFault("append.log", 2);
    // This write goes through testutil, not OpenFile, so it is not counted: all three bytes
    // survive even though only 2 are allowed.
    testutil::WriteFile(Path("append.log"), "abc");
    // The allowance counts from this open, so of "defgh" only "de" goes through and the flush
    // fails.
    f = plat::OpenFile(Path("append.log"), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("defgh", f);
    EXPECT_NE(std::fflush(f), 0);
    std::fclose(f);
    // "abc" from before plus the two allowed bytes "de" gives "abcde".
    EXPECT_EQ(testutil::ReadFile(Path("append.log")), "abcde");
    // The name is still armed, yet reading from offset 3 returns the 2 appended bytes, because
    // reads and seeks are not counted.
    f = plat::OpenFile(Path("append.log"), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, 3, SEEK_SET), 0);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 2u);
    EXPECT_STREQ(buf, "de");
    std::fclose(f);

    // Other files, and every file once disarmed, write normally.
    f = plat::OpenFile(Path("other.log"), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    // other.log was never armed, so all 100 bytes sync.
    EXPECT_TRUE(plat::SyncFile(f));
    std::fclose(f);
    plat::DisarmWriteFaults();
    f = plat::OpenFile(Path("журнал.log"), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    EXPECT_TRUE(plat::SyncFile(f));
    std::fclose(f);
    // After the disarm the same name takes all 100 bytes.
    EXPECT_EQ(plat::FileSize(Path("журнал.log")), 100);

    // A file opened while its fault was armed keeps the fault, and syncs, after the disarm.
    plat::ArmWriteFault("kept.log", 5);
    f = plat::OpenFile(Path("kept.log"), "wb");
    ASSERT_NE(f, nullptr);
    plat::DisarmWriteFaults();
    // 3 of the 5 allowed bytes fit, so the first sync succeeds.
    std::fputs("abc", f);
    EXPECT_TRUE(plat::SyncFile(f));
    std::fputs("defgh", f);
    // 3 + 5 = 8 bytes exceed the allowance of 5, so only "de" fits and this sync fails.
    EXPECT_FALSE(plat::SyncFile(f));
    std::fclose(f);
    EXPECT_EQ(testutil::ReadFile(Path("kept.log")), "abcde");
}

// Each append opens and closes the file: one moved away between two appends keeps what it had,
// and the next append begins a new file under the name.
TEST_F(FilesTest, AppendToFileLeavesTheFileClosedBetweenAppends)
{
    int err = -1;
    // err is reset to 0 on success.
    EXPECT_TRUE(plat::AppendToFile(Path("день.log"), "one\n", 4, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(plat::AppendToFile(Path("день.log"), "two\n", 4));
    EXPECT_EQ(testutil::ReadFile(Sys(Path("день.log"))), "one\ntwo\n");
    // The file is moved with the system call directly, outside the layer.
    ASSERT_EQ(::rename(Sys(Path("день.log")).c_str(), Sys(Path("moved.log")).c_str()), 0);
    // Because no append keeps the file open, this one creates a new file that holds only its own
    // text.
    EXPECT_TRUE(plat::AppendToFile(Path("день.log"), "three\n", 6));
    EXPECT_EQ(testutil::ReadFile(Sys(Path("день.log"))), "three\n");
    EXPECT_EQ(testutil::ReadFile(Path("moved.log")), "one\ntwo\n");

    // A missing folder is not created: the append fails with ENOENT.
    EXPECT_FALSE(plat::AppendToFile(Path("missing/a.log"), "x", 1, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(testutil::Exists(Path("missing")));

    // The third argument sets the errno value the fault reports. 3 of the 6 bytes are written, and
    // err carries ENOSPC.
    plat::ArmWriteFault("full.log", 3, ENOSPC);
    EXPECT_FALSE(plat::AppendToFile(Path("full.log"), "abcdef", 6, &err));
    EXPECT_EQ(err, ENOSPC);
    EXPECT_EQ(testutil::ReadFile(Path("full.log")), "abc");
    // The open fails before anything is written, so ENOENT is reported rather than the armed
    // error.
    EXPECT_FALSE(plat::AppendToFile(Path("missing/full.log"), "x", 1, &err));
    EXPECT_EQ(err, ENOENT);
}

TEST_F(FilesTest, DirSyncObserverSeesEachSyncAndMayFailIt)
{
    std::vector<std::string> seen;
    // The observer is told every path handed to SyncDir, and a false answer makes SyncDir fail.
    plat::SetDirSyncObserverForTests([&seen](const std::string& path) {
        seen.push_back(path);
        // "refused" names no real folder; the failure shows up as EIO, which comes from the
        // observer's answer.
        return path != "refused";
    });
    int err = -1;
    EXPECT_TRUE(plat::SyncDir(dir_.path(), &err));
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(plat::SyncDir("refused", &err));
    EXPECT_EQ(err, EIO);
    // An empty function removes the observer, so the third sync is not recorded in seen.
    plat::SetDirSyncObserverForTests({});
    EXPECT_TRUE(plat::SyncDir(dir_.path()));
    EXPECT_EQ(seen, (std::vector<std::string>{dir_.path(), "refused"}));
}

TEST_F(FilesTest, SyncFileAndSyncDirSucceedOnRealFiles)
{
    FILE* f = plat::OpenFile(Path("a"), "wb");
    ASSERT_NE(f, nullptr);
    // OpenFile sets close-on-exec on the descriptor.
    EXPECT_TRUE(::fcntl(fileno(f), F_GETFD) & FD_CLOEXEC); // not inherited by started programs
    std::fputs("x", f);
    EXPECT_TRUE(plat::SyncFile(f));
    std::fclose(f);
    EXPECT_TRUE(plat::SyncDir(dir_.path()));
    // A folder that does not exist cannot be synced.
    EXPECT_FALSE(plat::SyncDir(Path("missing")));
}

} // namespace

namespace {

TEST_F(FilesTest, ListingLeavesOutNamesThatCannotStandForOneEntry)
{
    // An overlong '/' in a name on disk converts to question marks, never to a separator.
    ASSERT_TRUE(testutil::WriteFile(dir_.path() + "a\xC0\xAF" "b", "x"));
    // Without a skipped list, the refused name simply does not appear, and the folder lists as
    // empty.
    EXPECT_TRUE(List(Path("")).empty());
    // A separator, an embedded NUL byte or an empty string cannot stand for one entry in a folder.
    for (const std::string& bad : {std::string("a/b"), std::string("a\0b", 3), std::string()})
        EXPECT_FALSE(plat::UsableListedName(bad)) << testing::PrintToString(bad);
    // Backslash and colon are ordinary bytes here, so such a name is usable.
    EXPECT_TRUE(plat::UsableListedName("a\\b:c"));
}

TEST_F(FilesTest, ArmedListFaultFailsInTheMiddleOfTheListing)
{
    ASSERT_TRUE(testutil::WriteFile(Path("d/one"), "1"));
    ASSERT_TRUE(testutil::WriteFile(Path("d/two"), "2"));
    testutil::MakeDirs(Path("empty"));
    // The two faults are armed by different parts of a path, each with its own errno value.
    plat::ArmListFault("/d/", EMFILE);
    plat::ArmListFault("empty", EACCES);
    std::vector<plat::DirEntry> out;
    int err = 0;
    // Folder d holds two entries, yet its listing fails with the armed error instead of returning
    // some of them.
    EXPECT_FALSE(plat::ListDir(Path("d/"), out, &err));
    EXPECT_EQ(err, EMFILE);
    EXPECT_FALSE(plat::ListDir(Path("empty"), out, &err));
    EXPECT_EQ(err, EACCES);
    plat::DisarmListFaults();
    // Once disarmed, the same listing returns both entries.
    EXPECT_TRUE(plat::ListDir(Path("d/"), out, &err));
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(FilesTest, OnlyRegularFilesOpenForReadingAndTheirIdentityFollowsLinks)
{
    ASSERT_TRUE(testutil::WriteFile(Path("file"), "data"));
    // alias is a link with an absolute target pointing at file.
    ASSERT_EQ(::symlink(Sys(Path("file")).c_str(), Sys(Path("alias")).c_str()), 0);
    ASSERT_EQ(::mkfifo(Sys(Path("pipe")).c_str(), 0600), 0);
    testutil::MakeDirs(Path("folder"));

    plat::FileId a, b;
    // The FileId is filled in for the file that was actually opened.
    FILE* f = plat::OpenRegularFileForRead(Path("file"), &a);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    std::fclose(f);
    f = plat::OpenRegularFileForRead(Path("alias"), &b);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Opening through the link gives the same identity as the file itself, so reading follows
    // links.
    EXPECT_EQ(a, b);

    // The pipe has no writer: an ordinary open would wait for ever.
    const struct {
        const char* name;
        int err;
    } refused[] = {{"pipe", EINVAL}, {"folder", EISDIR}, {"missing", ENOENT}};
    for (const auto& c : refused) {
        int err = 0;
        EXPECT_EQ(plat::OpenRegularFileForRead(Path(c.name), nullptr, &err), nullptr) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST_F(FilesTest, TemporaryFilesNeverTakeAnExistingName)
{
    std::vector<std::string> paths;
    // Each file stays on disk after it is closed, so every later name has to avoid all the earlier
    // ones.
    for (int i = 0; i < 20; ++i) {
        std::string path;
        FILE* f = plat::CreateTempFileIn(Path(""), path);
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(plat::FolderOf(path), Path(""));
        // The name must start with the ".~part-" prefix.
        EXPECT_EQ(plat::FileNameOf(path).rfind(".~part-", 0), 0u) << path;
        paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    // After sorting, unique returns end only when no two paths are equal.
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    int err = 0;
    // The folder is not created; the call gives null and ENOENT.
    EXPECT_EQ(plat::CreateTempFileIn(Path("missing/"), paths[0], &err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

TEST_F(FilesTest, SameDirectoryComparesIdentityNotText)
{
    testutil::MakeDirs(Path("real"));
    ASSERT_EQ(::symlink(Sys(Path("real")).c_str(), Sys(Path("link")).c_str()), 0);
    // A link to the folder, even with a trailing separator, names the same folder.
    EXPECT_TRUE(plat::SameDirectory(Path("real"), Path("link/")));
    // A ".." step is resolved, not compared as text.
    EXPECT_TRUE(plat::SameDirectory(Path("real/../real"), Path("real")));
    // Path("") is the parent of "real", so the two differ.
    EXPECT_FALSE(plat::SameDirectory(Path("real"), Path("")));
    // Equal text is not enough: a folder that does not exist has no identity to compare.
    EXPECT_FALSE(plat::SameDirectory(Path("missing"), Path("missing")));
    EXPECT_FALSE(plat::CurrentDirectory().empty());
    EXPECT_TRUE(plat::SameDirectory(plat::CurrentDirectory(), "."));
    // ErrorText returns the system's message for the errno value.
    EXPECT_EQ(plat::ErrorText(ENOSPC), "No space left on device");
}

TEST_F(FilesTest, CurrentDirectoryIsSetByItsProgramTextName)
{
    const std::string before = plat::CurrentDirectory();
    testutil::MakeDirs(Sys(Path("папка")));
    // The name is given in program text; Sys made the folder under its UTF-8 form.
    ASSERT_TRUE(plat::SetCurrentDirectory(Path("папка")));
    EXPECT_TRUE(plat::SameDirectory(plat::CurrentDirectory(), Path("папка")));
    // CurrentDirectory returns program text, so its last part matches the Cyrillic name as
    // written.
    EXPECT_EQ(plat::FileNameOf(plat::CurrentDirectory()), "папка");
    int err = 0;
    EXPECT_FALSE(plat::SetCurrentDirectory(Path("missing"), &err));
    EXPECT_EQ(err, ENOENT);
    // The directory the process started in is restored, and ASSERT stops the test if that fails.
    ASSERT_TRUE(plat::SetCurrentDirectory(before));
}

} // namespace
