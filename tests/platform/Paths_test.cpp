/*
 * Checks that the plat path helpers split a path into its folder, which keeps the trailing
 * separator, and its file name. It also checks that a separator is added only when one is missing,
 * and that program text converts to UTF-8 for the system and back.
 */
#include "Paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, SplitsAndJoinsWithTheSeparator)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The separator stays with the folder, so "/a/b/" has an empty name and "/" is all folder. A
    // path with no separator has an empty folder.
    const Case cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt"},
        {"c.txt", "", "c.txt"},
        {"/a/b/", "/a/b/", ""},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(plat::FileNameOf(c.path), c.name) << c.path;
    }
    EXPECT_EQ(plat::WithTrailingDelim("/a/b"), "/a/b/");
    EXPECT_EQ(plat::WithTrailingDelim("/a/b/"), "/a/b/");
    // An empty path stays empty instead of becoming the root.
    EXPECT_EQ(plat::WithTrailingDelim(""), "");
}

TEST(Paths, ConvertsProgramTextForTheSystemAndBack)
{
    const std::string name = "Архив ёЁ №1.dat"; // program text (CP1251)
    const std::string utf8 = reinterpret_cast<const char*>(u8"Архив ёЁ №1.dat");
    EXPECT_EQ(plat::ToSystemPath(name), utf8);
    EXPECT_EQ(plat::FromSystemName(utf8), name);
    // A character the table lacks comes back as '?'.
    EXPECT_EQ(plat::FromSystemName("a\xe4\xb8\xad" "b"), "a?b");
}

} // namespace
