/*
 * Tests FolderTree, which works below one root folder. Each call names a folder inside the root by
 * a Parts list and a count of how many leading parts to use. It makes folders, creates temporary
 * files, renames, checks and removes entries, and never passes through a link. The Put helper
 * follows the write path the tests rely on: create a temporary file in the folder, write it, close
 * it, then rename it onto the wanted name. Results are checked on disk through ToSystemPath and
 * std::filesystem, and the checks include that nothing appears outside the root.
 */
#include "FolderTree.h"

#include "Paths.h"
#include "TestDirs.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;
using plat::FolderTree;
using Parts = FolderTree::Parts;

class FolderTreeTest : public ::testing::Test {
protected:
    // dir_.path() ends with a separator, so rel is appended as it is.
    std::string Path(const std::string& rel) const { return dir_.path() + rel; }
    // A file written through the tree: a temporary file renamed to its name.
    bool Put(FolderTree& tree, const Parts& folder, const std::string& name, const std::string& bytes)
    {
        std::string temp;
        // temp receives the chosen temporary name, relative to that folder; the count
        // folder.size() uses every part.
        FILE* f = tree.CreateTemp(folder, folder.size(), temp);
        if (!f)
            return false;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // The file is closed before the rename, so every byte has been written out when it takes
        // its name.
        std::fclose(f);
        // Rename replaces an existing entry of that name, as the second write of a.bin shows.
        return tree.Rename(folder, folder.size(), temp, name);
    }
    testutil::TempDir dir_{"quor-tree"};
};

TEST_F(FolderTreeTest, FoldersAreMadeAndFilesWrittenInTheFoldersNamed)
{
    // The root and its parent do not exist yet.
    FolderTree tree(Path("root/новая/"));
    const Parts deep{"data", "files", "Входящие", "20231114"};
    int err = -1;
    // A count of deep.size() uses all four parts.
    ASSERT_TRUE(tree.MakeFolders(deep, deep.size(), &err)); // the root with its missing parents too
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(tree.MakeFolders({"data", "logs"}, 2));
    // A count of 3 uses only the first three parts, folders that already exist.
    ASSERT_TRUE(tree.MakeFolders(deep, 3)); // existing folders, reached again after a sibling

    EXPECT_TRUE(Put(tree, deep, "a.bin", "A"));
    EXPECT_TRUE(Put(tree, {"data", "logs"}, "b.txt", "B"));
    EXPECT_TRUE(Put(tree, {"data", "files"}, "c.txt", "C"));
    EXPECT_TRUE(Put(tree, deep, "a.bin", "A2")); // replaces
    const std::string root = plat::ToSystemPath(Path("root/новая/"));
    EXPECT_EQ(testutil::ReadFile(root + plat::ToSystemPath("data/files/Входящие/20231114/a.bin")), "A2");
    EXPECT_EQ(testutil::ReadFile(root + "data/logs/b.txt"), "B");
    EXPECT_EQ(testutil::ReadFile(root + "data/files/c.txt"), "C");

    // Exists looks for the name inside the folder given by the first count parts, and it finds
    // folders as well as files.
    EXPECT_TRUE(tree.Exists({"data"}, 1, "logs"));
    EXPECT_TRUE(tree.Exists({"data", "logs"}, 2, "b.txt"));
    EXPECT_FALSE(tree.Exists({"data", "logs"}, 2, "none"));
    // A missing folder on the way gives false, not an error.
    EXPECT_FALSE(tree.Exists({"data", "none"}, 2, "b.txt"));
    EXPECT_TRUE(tree.Remove({"data", "logs"}, 2, "b.txt"));
    // The second Remove fails because the entry is already gone.
    EXPECT_FALSE(tree.Remove({"data", "logs"}, 2, "b.txt"));
    EXPECT_FALSE(testutil::Exists(root + "data/logs/b.txt"));
}

TEST_F(FolderTreeTest, TemporaryNamesAreNewAndNeverTakeAnExistingEntry)
{
    testutil::WriteFile(Path("root/keep"), "keep");
    FolderTree tree(Path("root"));
    std::set<std::string> names;
    std::vector<FILE*> files;
    for (int i = 0; i < 20; ++i) {
        std::string temp;
        // Empty parts with a count of 0 name the root itself.
        FILE* f = tree.CreateTemp({}, 0, temp);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(temp.rfind(".~part-", 0), 0u) << temp;
        // ".~part-" is 7 characters, leaving 6 for the part that varies.
        EXPECT_EQ(temp.size(), 13u);
        // All 20 names stay distinct while every file is still open.
        EXPECT_TRUE(names.insert(temp).second) << temp;
        files.push_back(f);
    }
    for (FILE* f : files)
        std::fclose(f);
    EXPECT_EQ(testutil::ReadFile(Path("root/keep")), "keep");

    int err = 0;
    std::string temp;
    // CreateTemp fails with ENOENT rather than making the folder.
    EXPECT_EQ(tree.CreateTemp({"missing"}, 1, temp, &err), nullptr); // folders are not made here
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(tree.Rename({}, 0, "no-such-file", "x", &err));
    EXPECT_EQ(err, ENOENT);

    FolderTree nowhere(Path("nowhere"));
    EXPECT_EQ(nowhere.CreateTemp({}, 0, temp, &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(nowhere.Exists({}, 0, "x"));
    // With no root, nothing lies on the way, so no link is reported.
    EXPECT_FALSE(nowhere.LinkOnTheWay({"a"}, 1));
    EXPECT_FALSE(testutil::Exists(Path("nowhere")));

    FolderTree underAFile(Path("root/keep/root"));
    EXPECT_FALSE(underAFile.MakeFolders({"a"}, 1, &err));
    // The root's path runs through a regular file, so ENOTDIR.
    EXPECT_EQ(err, ENOTDIR);
}

// Whatever stands in the way, nothing is made or written outside the root: a link is never
// entered, not even in place of a folder opened before.
TEST_F(FolderTreeTest, NothingGoesThroughALink)
{
    testutil::MakeDirs(Path("outside"));
    testutil::MakeDirs(Path("root/data"));
    // The link stands in the tree where a folder named logs would be, and it points outside.
    fs::create_symlink(Path("outside"), Path("root/data/logs"));
    testutil::WriteFile(Path("root/data/file"), "not a folder");
    FolderTree tree(Path("root"));

    int err = 0;
    EXPECT_FALSE(tree.MakeFolders({"data", "logs", "sub"}, 3, &err));
    // The link is refused where it is met, with either error code.
    EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
    EXPECT_FALSE(tree.MakeFolders({"data", "file", "sub"}, 3, &err));
    EXPECT_EQ(err, ENOTDIR);
    std::string temp;
    EXPECT_EQ(tree.CreateTemp({"data", "logs"}, 2, temp), nullptr);
    // Nothing was created outside the root by any of the calls above.
    EXPECT_TRUE(fs::is_empty(Path("outside")));

    // True when any of the first count parts is a link, including the last one.
    EXPECT_TRUE(tree.LinkOnTheWay({"data", "logs", "sub"}, 3));
    EXPECT_TRUE(tree.LinkOnTheWay({"data", "logs"}, 2));
    EXPECT_FALSE(tree.LinkOnTheWay({"data"}, 1));
    // A file blocking the way is not a link, so the answer is false.
    EXPECT_FALSE(tree.LinkOnTheWay({"data", "file", "sub"}, 3));
    EXPECT_FALSE(tree.LinkOnTheWay({"data", "missing", "sub"}, 3));
    EXPECT_TRUE(tree.Exists({"data"}, 1, "logs")); // the link itself

    // A link that takes the place of a folder already open is not entered either.
    ASSERT_TRUE(tree.MakeFolders({"data", "arch"}, 2));
    fs::rename(Path("root/data/arch"), Path("root/data/arch-moved"));
    fs::create_symlink(Path("outside"), Path("root/data/arch"));
    // The write lands in arch-moved, the folder first made under that name, not in the link that
    // now takes its place.
    EXPECT_TRUE(Put(tree, {"data", "arch"}, "db.qdb", "DB"));
    EXPECT_TRUE(fs::is_empty(Path("outside")));
    EXPECT_EQ(testutil::ReadFile(Path("root/data/arch-moved/db.qdb")), "DB");

    // Renaming over a link replaces the link, never what it points to.
    testutil::WriteFile(Path("outside/victim.txt"), "keep");
    fs::create_symlink(Path("outside/victim.txt"), Path("root/data/a.txt"));
    // The rename replaces the link entry itself with a regular file.
    EXPECT_TRUE(Put(tree, {"data"}, "a.txt", "new"));
    EXPECT_FALSE(fs::is_symlink(Path("root/data/a.txt")));
    EXPECT_EQ(testutil::ReadFile(Path("root/data/a.txt")), "new");
    EXPECT_EQ(testutil::ReadFile(Path("outside/victim.txt")), "keep");
}

TEST_F(FolderTreeTest, ItTellsWhichFoldersItMadeAndCanRenameWithoutReplacing)
{
    FolderTree tree(Path("root/"));
    testutil::MakeDirs(Path("root/data/logs"));
    std::vector<size_t> made;
    // Each value in made is the number of parts that name a folder this call created: data and
    // logs existed, so a gives 3 and b gives 4.
    ASSERT_TRUE(tree.MakeFolders({"data", "logs", "a", "b"}, 4, nullptr, &made));
    EXPECT_EQ(made, (std::vector<size_t>{3, 4}));
    made.clear();
    // Only c is new this time.
    ASSERT_TRUE(tree.MakeFolders({"data", "logs", "a", "c"}, 4, nullptr, &made));
    EXPECT_EQ(made, std::vector<size_t>{4});

    testutil::WriteFile(Path("root/data/taken"), "keep");
    testutil::WriteFile(Path("root/data/from"), "new");
    int err = 0;
    // RenameNoReplace fails with EEXIST and leaves the existing entry untouched.
    EXPECT_FALSE(tree.RenameNoReplace({"data"}, 1, "from", "taken", &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(testutil::ReadFile(Path("root/data/taken")), "keep");
    EXPECT_TRUE(tree.RenameNoReplace({"data"}, 1, "from", "free", &err));
    EXPECT_EQ(testutil::ReadFile(Path("root/data/free")), "new");
    EXPECT_FALSE(fs::exists(Path("root/data/from")));
}

} // namespace
