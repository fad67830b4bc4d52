/*
 * Checks ClearDir, RmIfEmpty and AnsiToWidePath against real folders in the fixture's sandbox.
 * Tests build a tree with Put, run the routine, then compare what is left on disk with what
 * ArchTestBase captured in its log lines and its window. UndeletableFolder forces a deletion
 * failure so the error reports can be checked, and restores the folder when it goes out of scope.
 * Entries and LogWithout turn folder contents and log lines into plain vectors for comparison.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchTestEnv.h"
#include "DirRoutines.h"
#include "TestDirs.h"

namespace fs = std::filesystem;

namespace {

// Makes the files inside a folder impossible to delete for the life of the object: the folder
// becomes immutable when the test runs as root, read-only otherwise. expectedError is the error
// a deletion inside it then gives, removalError the one of removing the folder itself; 0 when
// neither is possible here.
class UndeletableFolder {
public:
    explicit UndeletableFolder(const std::string& path) : path_(path)
    {
        // Root is not stopped by permission bits, so only a non-root run can rely on a read-only
        // folder. Without write permission, unlinking inside it fails with EACCES, and the folder
        // then still holds its file, so removing it fails with ENOTEMPTY.
        if (geteuid() != 0) {
            fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
            expectedError = EACCES;
            removalError = ENOTEMPTY;
            return;
        }
        // The inode flags need an open descriptor. If opening or either ioctl fails, both errors
        // stay 0 and the test skips.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
                expectedError = removalError = EPERM;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~UndeletableFolder()
    {
        if (geteuid() != 0) {
            // Gives write permission back so the sandbox can be removed after the test.
            fs::permissions(path_, fs::perms::owner_all);
            return;
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Clears only the immutable bit and keeps every other flag that was read.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    int expectedError = 0;
    int removalError = 0;

private:
    std::string path_;
};

// Returns bare names, with no "." or "..", sorted so that comparisons do not depend on the order
// the directory is read in.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class DirRoutinesTest : public archtest::ArchTestBase {
protected:
    std::vector<std::string> LogWithout(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // compare with a length of prefix.size() looks only at the start of the line, so a line
        // shorter than the prefix is kept.
        for (const std::string& l : LogLines())
            if (l.compare(0, prefix.size(), prefix) != 0)
                out.push_back(l);
        return out;
    }
};

TEST_F(DirRoutinesTest, ClearDirEmptiesTheFolderButLeavesProtectedFoldersAndLinks)
{
    const std::string d = sandbox.path() + "Архив/";
    const std::string outside = sandbox.path() + "outside/";
    Put(d + "файл.txt", "1");
    Put(d + "readonly.txt", "2");
    // On Linux, deleting a file depends on its folder's permissions, so this read-only file is
    // still expected to go.
    fs::permissions(Native(d + "readonly.txt"), fs::perms::owner_read);
    Put(d + "sub/a.txt", "3");
    Put(d + "sub/глубже/b.txt", "4");
    Put(d + ".hidden/h.txt", "5");
    Put(d + "rodir/r.txt", "6");
    Put(outside + "o.txt", "7");
    fs::create_symlink(outside, Native(d + "link"));
    // Set last, after Put has created r.txt inside it.
    fs::permissions(Native(d + "rodir"), fs::perms::owner_read | fs::perms::owner_exec);

    ClearDir(d);

    // Plain files and sub, with its nested content, are gone. The hidden folder, the link and the
    // read-only folder stay, and so does their content; the link is not followed into outside.
    // None of this is reported.
    EXPECT_EQ(Entries(Native(d)), (std::vector<std::string>{".hidden", "link", "rodir"}));
    EXPECT_EQ(Get(d + ".hidden/h.txt"), "5");
    EXPECT_EQ(Get(d + "rodir/r.txt"), "6");
    EXPECT_EQ(Get(outside + "o.txt"), "7");
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(window.lines.empty());
}

TEST_F(DirRoutinesTest, ClearDirReportsWhatCannotBeDeletedAndGoesOn)
{
    const std::string d = sandbox.path() + "files/";
    Put(d + "gone.txt", "x");
    Put(d + "stuck/kept.txt", "y");
    // The guard has to live until after ClearDir and the checks; its destructor then makes the
    // folder removable again.
    UndeletableFolder stuck(d + "stuck");
    if (stuck.expectedError == 0)
        GTEST_SKIP() << "no way to make a folder undeletable here";

    ClearDir(d);

    EXPECT_FALSE(Has(d + "gone.txt"));
    EXPECT_EQ(Get(d + "stuck/kept.txt"), "y");
    const std::string deleteLine = "DeleteFile result " + std::to_string(stuck.expectedError);
    const std::string rmdirLine = "RmDir result " + std::to_string(stuck.removalError);
    // One failed deletion and one failed folder removal give one line each, in this order, with
    // the errno from the guard. The same text goes to the window in bold red.
    EXPECT_EQ(LogLines(), (std::vector<std::string>{deleteLine, rmdirLine}));
    ASSERT_EQ(window.lines.size(), 2u);
    EXPECT_EQ(window.lines[0].text, deleteLine);
    EXPECT_EQ(window.lines[1].text, rmdirLine);
    for (const archtest::WindowLine& l : window.lines) {
        EXPECT_EQ(l.color, kColorRed);
        EXPECT_EQ(l.style, kStyleBold);
    }
}

TEST_F(DirRoutinesTest, OverlongEncodedNamesNeverReachOutsideTheFolder)
{
    const std::string d = sandbox.path() + "files/";
    Put(sandbox.path() + "victim.txt", "victim");
    // "../victim.txt" with '.' and '/' in overlong two-byte forms.
    ASSERT_TRUE(testutil::WriteFile(d + "\xC0\xAE\xC0\xAE\xC0\xAFvictim.txt", "inside"));
    ClearDir(d);
    // Only the file outside the cleared folder is checked; the encoded name must not have reached
    // it.
    EXPECT_EQ(Get(sandbox.path() + "victim.txt"), "victim");
}

TEST_F(DirRoutinesTest, MissingFoldersAreLeftWithoutAWord)
{
    ClearDir(sandbox.path() + "missing/");
    RmIfEmpty(sandbox.path() + "missing/");
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(window.lines.empty());
}

TEST_F(DirRoutinesTest, RmIfEmptyRemovesEmptyFoldersDeepestFirst)
{
    const std::string logs = sandbox.path() + "logs/";
    for (const char* sub : {"a/b/c", "a/d", "e"})
        testutil::MakeDirs(logs + sub);

    RmIfEmpty(logs);

    EXPECT_FALSE(testutil::Exists(logs));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 6u);
    auto at = [&](const std::string& folder) {
        // The distance from begin is the index of the call for that folder. A missing line gives
        // lines.size(), 6, which makes the checks below fail.
        return std::find(lines.begin(), lines.end(), "RmIfEmpty()->_wrmdir(" + logs + folder + ")") - lines.begin();
    };
    EXPECT_LT(at("a/b/c/"), at("a/b/"));
    EXPECT_LT(at("a/b/"), at("a/"));
    EXPECT_LT(at("a/d/"), at("a/"));
    EXPECT_LT(at("e/"), 5);
    // Six folders: a/b/c, a/b, a, a/d, e and the root. Children come before their parents, and the
    // root, at index 5, comes last.
    EXPECT_EQ(at(""), 5);
}

TEST_F(DirRoutinesTest, RmIfEmptyKeepsFoldersWithFilesAndLogsTheFailedRemoval)
{
    const std::string logs = sandbox.path() + "logs/";
    Put(logs + "20250409/Quor 5/Quor 5.txt", "kept");
    testutil::MakeDirs(logs + "20250401/Quor 5");
    testutil::MakeDirs(sandbox.path() + "outside/empty");
    fs::create_symlink(sandbox.path() + "outside/empty", logs + "link");

    RmIfEmpty(logs);

    EXPECT_EQ(Entries(logs), (std::vector<std::string>{"20250409", "link"}));
    EXPECT_TRUE(testutil::Exists(sandbox.path() + "outside/empty"));
    // Calls that failed are logged with the errno in front, so they survive this filter. Only
    // 20250409/ and the root fail with ENOTEMPTY.
    EXPECT_EQ(LogWithout("RmIfEmpty()->_wrmdir("),
              (std::vector<std::string>{std::to_string(ENOTEMPTY) + " RmIfEmpty()->_wrmdir(" + logs + "20250409/)",
                                        std::to_string(ENOTEMPTY) + " RmIfEmpty()->_wrmdir(" + logs + ")"}));
    // The empty 20250401 branch is removed leaf first. The link stays as an entry and its empty
    // target is untouched.
    EXPECT_TRUE(Logged("RmIfEmpty()->_wrmdir(" + logs + "20250401/Quor 5/)"));
    EXPECT_TRUE(Logged("RmIfEmpty()->_wrmdir(" + logs + "20250401/)"));
    EXPECT_TRUE(window.lines.empty());
}

TEST(AnsiToWidePath, GivesTheLettersOfTheCyrillicTable)
{
    EXPECT_EQ(AnsiToWidePath("C:\\Архив\\ёЁ №1\\"), u"C:\\Архив\\ёЁ №1\\");
    EXPECT_EQ(AnsiToWidePath(""), u"");
    const std::string longPath(3000, '\xFF'); // 'я', longer than any path the system takes
    // A 3000-byte input is converted in full, with no cap on its length.
    EXPECT_EQ(AnsiToWidePath(longPath), std::u16string(3000, u'я'));
}

} // namespace
