#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchsIni.h"
#include "IniFile.h"
#include "TestDirs.h"

namespace {

std::string IniWithSections(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += "[" + n + "]\nArch=x\n\n";
    return text;
}

TEST(ArchsIni, NewSectionFollowsTheLastNumberedSection)
{
    struct Case {
        std::vector<std::string> sections;
        int next;
    } cases[] = {
        {{}, 1},
        {{"1", "5"}, 6},
        {{"5", "1"}, 2},
        {{"1", "2", "7"}, 8},
        {{"7", "2"}, 3},
        {{"6", "5"}, 7},          // the next number above the last one that is not taken
        {{"3", "abc"}, 4},        // a name that is not a number is passed over
        {{"Архив"}, 1},
        {{"1", "2", "1 2"}, 3},
    };
    testutil::TempDir dir;
    for (const auto& c : cases) {
        testutil::WriteFile(dir / "archs.ini", IniWithSections(c.sections));
        plat::IniFile ini(dir / "archs.ini");
        EXPECT_EQ(NextArchSection(ini), c.next) << ::testing::PrintToString(c.sections);
    }
}

TEST(ArchsIni, RecordWritesAWholeSectionAndKeepsTheOthers)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "archs.ini", "[1]\nDTStart=a\nArch=Первый\n");
    ArchRecord r{"2026.12.17 10:00:00", "2026.12.17 10:05:00", 12, "/arch/quor_arch_20261217_01_01.dat", "Второй"};
    EXPECT_EQ(RecordNewArchive(dir / "archs.ini", r), 2);
    plat::IniFile ini(dir / "archs.ini");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ini.ReadString("1", "Arch", ""), "Первый");
    EXPECT_EQ(ini.ReadString("2", "DTStart", ""), r.start);
    EXPECT_EQ(ini.ReadString("2", "dtend", ""), r.end) << "keys compare without case";
    EXPECT_EQ(ini.ReadInteger("2", "MesCount", -1), 12);
    EXPECT_EQ(ini.ReadString("2", "ArchName", ""), r.dataFile);
    EXPECT_EQ(ini.ReadString("2", "Arch", ""), "Второй");
    // Keys come in the order the archive list reads them.
    auto lines = testutil::ReadLines(dir / "archs.ini");
    std::vector<std::string> second(lines.begin() + 4, lines.begin() + 10);
    EXPECT_EQ(second, (std::vector<std::string>{"[2]", "DTStart=" + r.start, "DTEnd=" + r.end, "MesCount=12",
                                                "ArchName=" + r.dataFile, "Arch=Второй"}));
}

TEST(ArchsIni, UnwritableFileLeavesTheOldOneAndReportsTheError)
{
    testutil::TempDir dir;
    int err = 0;
    ArchRecord r;
    EXPECT_EQ(RecordNewArchive(dir / "missing-folder/archs.ini", r, &err), 0);
    EXPECT_NE(err, 0);
}

TEST(IniFile, ReadsValuesDefaultsAndErasesSections)
{
    testutil::TempDir dir;
    testutil::WriteFile(dir / "a.ini", "; comment\r\n[One]\r\nKey = value with = sign \r\nNum=42\r\nBad=4x\r\n"
                                        "[Two]\nName=Имя\n");
    plat::IniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadString("one", "key", "d"), "value with = sign");
    EXPECT_EQ(ini.ReadInteger("One", "Num", 0), 42);
    EXPECT_EQ(ini.ReadInteger("One", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("One", "Missing", 7), 7);
    EXPECT_EQ(ini.ReadString("Three", "Key", "def"), "def");
    ini.EraseSection("ONE");
    ASSERT_TRUE(ini.UpdateFile());
    plat::IniFile again(dir / "a.ini");
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"Two"});
    EXPECT_EQ(again.ReadString("Two", "Name", ""), "Имя");
    EXPECT_EQ(plat::IniFile(dir / "none.ini").ReadSections().size(), 0u);
}

} // namespace
