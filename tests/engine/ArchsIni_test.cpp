/*
 * Exercises the archive list ini file: how NextArchSection picks the number for a new section, how
 * RecordNewArchive and RecordConnectedArchive write a whole section and report failures through an
 * errno-style out value, how RestoreArchSection and RemoveArchSection undo or drop sections, and
 * how plat::IniFile reads, edits and writes back text. Each test writes a file into a fresh
 * TempDir, calls the function under test, then checks the result either by loading a new IniFile
 * or by comparing the raw file text. The last test runs two threads that rewrite the same file, to
 * check that neither loses the other's sections.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ArchsIni.h"
#include "IniFile.h"
#include "TestDirs.h"

namespace {

// Builds ini text with one section per name, each holding Arch=x and followed by a blank line, so
// only the section names drive numbering; an empty list gives empty text.
std::string IniWithSections(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += "[" + n + "]\nArch=x\n\n";
    return text;
}

TEST(ArchsIni, NewSectionFollowsTheLastNumberedSection)
{
    // The expected value is one above the last numeric section in file order, stepping past taken
    // numbers: for {6, 5} the last is 5 and 6 is taken, so 7; for {7, 2} it is 3 although 7
    // exists; with 2147483646 last and 2147483647 taken there is nothing left.
    struct Case {
        std::vector<std::string> sections;
        std::optional<int> next; // none: no number is left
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
        {{"-7"}, 1},
        {{"2147483646"}, 2147483647},
        {{"2147483647"}, std::nullopt},   // never wraps to the smallest int
        {{"2147483646", "1", "2147483647", "2147483646"}, std::nullopt},
        {{"2147483647", "5"}, 6},
    };
    testutil::TempDir dir;
    // The same file is rewritten and reloaded for every case, so no case sees another's sections;
    // the printed section list names a failing case.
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
    // Fields in order are start and end times, message count, data file path and archive name,
    // which the checks below find under DTStart, DTEnd, MesCount, ArchName and Arch.
    ArchRecord r{"2026.12.17 10:00:00", "2026.12.17 10:05:00", 12, "/arch/quor_arch_20261217_01_01.dat", "Второй"};
    // Section 1 already exists, so the new section is 2 and the call returns that number.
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
    // The first four lines are section 1's three lines and one separating line, so the next six
    // are the whole new section.
    std::vector<std::string> second(lines.begin() + 4, lines.begin() + 10);
    EXPECT_EQ(second, (std::vector<std::string>{"[2]", "DTStart=" + r.start, "DTEnd=" + r.end, "MesCount=12",
                                                "ArchName=" + r.dataFile, "Arch=Второй"}));
}

TEST(ArchsIni, UnwritableFileLeavesTheOldOneAndReportsTheError)
{
    testutil::TempDir dir;
    int err = 0;
    ArchRecord r;
    // The folder does not exist, so the write fails: the call returns 0 instead of a section
    // number and sets err.
    EXPECT_EQ(RecordNewArchive(dir / "missing-folder/archs.ini", r, &err), 0);
    EXPECT_NE(err, 0);

    // With no number left for a new section, nothing is written.
    const std::string full = "[2147483647]\nArch=x\n";
    testutil::WriteFile(dir / "archs.ini", full);
    ArchSectionBefore before;
    // Round 0 tries a run's new section and round 1 a loaded archive's with an empty section name;
    // both need a new number, none is left after the largest int, so each reports EOVERFLOW and
    // leaves the text byte for byte.
    for (int round = 0; round < 2; ++round) {
        // Reset so a value left from round 0 cannot satisfy round 1's check.
        err = 0;
        if (round == 0)
            EXPECT_EQ(RecordNewArchive(dir / "archs.ini", r, &err), 0);
        else
            EXPECT_FALSE(RecordConnectedArchive(dir / "archs.ini", "", 1, "Имя", "a.dat", before, &err));
        EXPECT_EQ(err, EOVERFLOW);
        EXPECT_EQ(testutil::ReadFile(dir / "archs.ini"), full);
    }
}

TEST(IniFile, ReadsValuesDefaultsAndErasesSections)
{
    testutil::TempDir dir;
    // Mixes CRLF and LF endings, a comment line, spaces around the equals sign and a value that
    // itself contains an equals sign.
    testutil::WriteFile(dir / "a.ini", "; comment\r\n[One]\r\nKey = value with = sign \r\nNum=42\r\nBad=4x\r\n"
                                        "[Two]\nName=Имя\n");
    plat::IniFile ini(dir / "a.ini");
    // Section and key names match without case, the value splits at the first equals sign, and
    // outer spaces are trimmed.
    EXPECT_EQ(ini.ReadString("one", "key", "d"), "value with = sign");
    EXPECT_EQ(ini.ReadInteger("One", "Num", 0), 42);
    // A value that is not wholly a number gives the default rather than its leading 4.
    EXPECT_EQ(ini.ReadInteger("One", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("One", "Missing", 7), 7);
    EXPECT_EQ(ini.ReadString("Three", "Key", "def"), "def");
    // Erasing changes only the loaded copy; UpdateFile writes it, and the check reloads from disk.
    ini.EraseSection("ONE");
    ASSERT_TRUE(ini.UpdateFile());
    plat::IniFile again(dir / "a.ini");
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"Two"});
    EXPECT_EQ(again.ReadString("Two", "Name", ""), "Имя");
    // A missing file loads with no sections rather than failing.
    EXPECT_EQ(plat::IniFile(dir / "none.ini").ReadSections().size(), 0u);
}

TEST(IniFile, RewritingKeepsEveryLineItDoesNotUnderstand)
{
    testutil::TempDir dir;
    const std::string bom = "\xEF\xBB\xBF";
    // Holds lines the reader does not parse (leading bom bytes, a key before any section, a
    // comment, a line with no equals sign, a blank line) plus sections 1 and 01, which stay
    // distinct names.
    const std::string text = bom + "Key=before any section\r\n; comment\r\n[1]\r\nArch=A\r\nno sign here\r\n\r\n"
                                   "[01]\r\nArch=B\r\n[other]\r\nx = y\r\n";
    testutil::WriteFile(dir / "a.ini", text);
    plat::IniFile ini(dir / "a.ini");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1", "01", "other"}));
    EXPECT_EQ(ini.ReadString("1", "Arch", ""), "A");
    EXPECT_EQ(ini.ReadString("01", "Arch", ""), "B");
    EXPECT_EQ(ini.ReadString("1", "Key", "none"), "none") << "a key before any section belongs to none";
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(testutil::ReadFile(dir / "a.ini"), text) << "unchanged, it is written back as it was";

    ini.WriteString("1", "arch", "A2");     // in place, the key as written
    ini.WriteString("1", "MesCount", "5");  // after the section's last key
    ini.WriteString("01", "Arch", "B2");
    ini.WriteString("2", "Arch", "C");      // a new section at the end
    ASSERT_TRUE(ini.UpdateFile());
    // The added key goes after the section's last key but before the line without a sign; the new
    // section is appended after a blank line and followed by one.
    EXPECT_EQ(testutil::ReadFile(dir / "a.ini"),
              bom + "Key=before any section\r\n; comment\r\n[1]\r\nArch=A2\r\nMesCount=5\r\nno sign here\r\n\r\n"
                    "[01]\r\nArch=B2\r\n[other]\r\nx = y\r\n\r\n[2]\r\nArch=C\r\n\r\n");

    // Erasing drops the section's header, its keys and the blank line, but keeps the line without
    // a sign; deleting the only key of 01 leaves its header alone.
    ini.EraseSection("1");
    ini.DeleteKey("01", "Arch");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(testutil::ReadFile(dir / "a.ini"),
              bom + "Key=before any section\r\n; comment\r\nno sign here\r\n[01]\r\n[other]\r\nx = y\r\n\r\n"
                    "[2]\r\nArch=C\r\n\r\n");
}

TEST(ArchsIni, AConnectsKeysArePutBackAsTheyWere)
{
    testutil::TempDir dir;
    const std::string path = dir / "archs.ini";
    // Section +1 is not a plain number, and the note line must survive both the write and the
    // restore.
    const std::string text = "[1]\nArchName=a.dat\nArch=Первый\n; note\n[+1]\nArch=Плюс\n";
    testutil::WriteFile(path, text);
    // The first round overwrites an existing section and the second creates one; the file is reset
    // after each round.
    for (const std::string section : {"+1", "3"}) {
        SCOPED_TRACE(section);
        ArchSectionBefore before;
        // before receives what the section held, so RestoreArchSection can put it back.
        ASSERT_TRUE(RecordConnectedArchive(path, section, 2, "Имя", "b.dat", before));
        plat::IniFile ini(path);
        EXPECT_EQ(ini.ReadString(section, "MesCount", ""), "2");
        EXPECT_EQ(ini.ReadString(section, "Arch", ""), "Имя");
        EXPECT_EQ(ini.ReadString("1", "Arch", ""), "Первый");
        // A section another writer added meanwhile stays.
        ini.WriteString("9", "Arch", "Позже");
        ASSERT_TRUE(ini.UpdateFile());
        // Restoring brings back the overwritten keys or removes the created section, while section
        // 9, written in between, stays.
        ASSERT_TRUE(RestoreArchSection(path, before));
        EXPECT_EQ(testutil::ReadFile(path), text + "\n[9]\nArch=Позже\n\n");
        testutil::WriteFile(path, text);
    }
}

// A file loaded from any place gets the number of a new section when its keys are written, so a
// section that a run listed after the load began stays the run's.
TEST(ArchsIni, ALoadNumbersItsNewSectionWhenItWritesIt)
{
    testutil::TempDir dir;
    const std::string path = dir / "archs.ini";
    testutil::WriteFile(path, "[1]\nArch=A\n");
    ArchRecord run{"2026.12.17 10:00:00", "2026.12.17 10:05:00", 3, "/arch/run.dat", "Запуск"};
    // The run takes 2, so the empty section name makes the load number its section 3 at write
    // time; before records that number and that the section did not exist, so restoring removes
    // only section 3.
    ASSERT_EQ(RecordNewArchive(path, run), 2);
    ArchSectionBefore before;
    ASSERT_TRUE(RecordConnectedArchive(path, "", 5, "Загружен", "/ext/load.dat", before));
    EXPECT_EQ(before.section, "3");
    EXPECT_FALSE(before.existed);
    plat::IniFile ini(path);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ini.ReadString("2", "Arch", ""), "Запуск");
    EXPECT_EQ(ini.ReadString("3", "Arch", ""), "Загружен");
    ASSERT_TRUE(RestoreArchSection(path, before));
    EXPECT_EQ(plat::IniFile(path).ReadSections(), (std::vector<std::string>{"1", "2"}));
}

// The run's listing on its thread and the window's changes on another rewrite the file at the
// same time, round after round: each keeps what the other wrote.
TEST(ArchsIni, ConcurrentRewritesKeepEachOthersChanges)
{
    testutil::TempDir dir;
    const std::string path = dir / "archs.ini";
    constexpr int kRounds = 80;
    std::string text;
    // Non-numeric old sections, one for the main thread to remove in each round alongside its
    // load.
    for (int i = 0; i < kRounds; ++i)
        text += "[Старый" + std::to_string(i) + "]\nArch=x\n";
    testutil::WriteFile(path, text);

    std::vector<int> listed(kRounds, 0);
    std::vector<ArchSectionBefore> loaded(kRounds);
    std::vector<int> listErr(kRounds, 0), loadErr(kRounds, 0), removeErr(kRounds, 0);
    // Each round the run thread adds a numbered section while the main thread adds a loaded
    // section and removes an old one, all on the same file.
    std::thread run([&] {
        for (int i = 0; i < kRounds; ++i) {
            ArchRecord r{"2026.12.17 10:00:00", "2026.12.17 10:05:00", i, "/arch/" + std::to_string(i) + ".dat",
                         "Запуск" + std::to_string(i)};
            listed[size_t(i)] = RecordNewArchive(path, r, &listErr[size_t(i)]);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        RecordConnectedArchive(path, "", i, "Загружен" + std::to_string(i), "/ext/" + std::to_string(i) + ".dat",
                               loaded[size_t(i)], &loadErr[size_t(i)]);
        RemoveArchSection(path, "Старый" + std::to_string(i), &removeErr[size_t(i)]);
    }
    run.join();

    plat::IniFile ini(path);
    std::set<std::string> numbers;
    // Every call must succeed and every section must hold its own values; a rewrite built from a
    // load that missed the other thread's write would fail these checks.
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listErr[size_t(i)], 0);
        EXPECT_EQ(loadErr[size_t(i)], 0);
        EXPECT_EQ(removeErr[size_t(i)], 0);
        const std::string mine = std::to_string(listed[size_t(i)]);
        EXPECT_EQ(ini.ReadString(mine, "Arch", ""), "Запуск" + std::to_string(i));
        EXPECT_EQ(ini.ReadInteger(mine, "MesCount", -1), i);
        EXPECT_EQ(ini.ReadString(loaded[size_t(i)].section, "Arch", ""), "Загружен" + std::to_string(i));
        EXPECT_FALSE(ini.SectionExists("Старый" + std::to_string(i)));
        numbers.insert(mine);
        numbers.insert(loaded[size_t(i)].section);
    }
    // The run and load numbers must all differ, and with every old section gone exactly 160
    // sections remain.
    EXPECT_EQ(numbers.size(), size_t(2 * kRounds)) << "every section a number of its own";
    EXPECT_EQ(ini.ReadSections().size(), size_t(2 * kRounds));
}

} // namespace
