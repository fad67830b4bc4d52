/*
 * Tests for the archive writer: ExportToArch appends a folder's entries as records (kind, name,
 * data) to a chain of volume files, and the tests read the chain back with archtest::ParseArchive,
 * starting at the first volume and following its continuation records. Each test fixes the day,
 * points the shared volume buffer at a first volume and exports; on a split the writer rewrites
 * that buffer with the newer volume's path, so later exports keep appending there. Attachment
 * folders (ExportMode::Attachments, or the flag false) must be stored whole or refused. Log
 * folders (ClientLogs, or the flag true) leave out what they cannot store, and with the flag true
 * delete what they wrote. CheckArchivable predicts the refusal before anything is written, and the
 * last test unpacks with DEARCH to show that a completed archive unpacks whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "ArchFile.h"
#include "ArchParser.h"
#include "ArchTestEnv.h"
#include "Dearch.h"
#include "Files.h"
#include "Permissions.h"
#include "TestDirs.h"

namespace fs = std::filesystem;
using archtest::ArchRecord;
using archtest::Record;
using archtest::U32;

namespace {

using Flat = std::tuple<uint32_t, std::string, std::string>;

// Drops each record's volume so that the comparisons look only at what was stored, not where.
std::vector<Flat> Flatten(const std::vector<ArchRecord>& records)
{
    std::vector<Flat> out;
    for (const ArchRecord& r : records)
        out.emplace_back(r.kind, r.name, r.data);
    return out;
}

std::vector<Flat> Sorted(std::vector<Flat> v)
{
    // Orders by name only, which is enough because every expected list here has unique names; the
    // writer's order among siblings is left unchecked.
    std::sort(v.begin(), v.end(), [](const Flat& a, const Flat& b) { return std::get<1>(a) < std::get<1>(b); });
    return v;
}

// Index of the record with this kind and name, or -1.
int IndexOf(const std::vector<ArchRecord>& records, uint32_t kind, const std::string& name)
{
    // Returns the first match, so record order can be compared, as a folder record coming before
    // the files inside it.
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].kind == kind && records[i].name == name)
            return int(i);
    return -1;
}

// A relative folder name of the format, "\\name\\". Appended piece by piece: at -O3 GCC 12 sees a
// false overlap in "literal" + std::string.
std::string RelativeFolderOf(const std::string& name)
{
    std::string rel(1, '\\');
    rel += name;
    rel += '\\';
    return rel;
}

class ArchFileTest : public archtest::ArchTestBase {
protected:
    // The fixed day, 2025-04-10, is the one the volume names and the "20250410" entries are built
    // around.
    void SetUp() override
    {
        ArchTestBase::SetUp();
        FixDay(2025, 4, 10);
        out = sandbox.path() + "out/";
        testutil::MakeDirs(out);
        // Run 01, volume 01: a name from which NextVolumePath can derive the next volumes.
        UseVolume(out + "quor_arch_20250410_01_01.dat");
    }
    void UseVolume(const std::string& path)
    {
        // first keeps the chain's start for Parse, while volume is the in-out buffer that
        // ExportToArch moves forward on each split.
        first = path;
        // snprintf truncates a path longer than the buffer instead of overflowing it.
        std::snprintf(volume, sizeof volume, "%s", path.c_str());
    }
    std::vector<ArchRecord> Parse()
    {
        std::vector<ArchRecord> records;
        std::string error;
        // A parse failure is reported but still returns what was read, so the test goes on to its
        // other checks.
        EXPECT_TRUE(archtest::ParseArchive(first, records, &error)) << error;
        return records;
    }

    std::string out;
    std::string first;
    // Sized like the writer's own volume buffer, so a next path that does not fit is refused the
    // same way here.
    char volume[kArchVolumePathSize] = {};
};

TEST_F(ArchFileTest, WritesAnAttachmentTreeAsRecords)
{
    const std::string src = sandbox.path() + "files/Папка/";
    std::string binary;
    // Every byte value 0..255, to show that file data is stored unchanged.
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    Put(src + "Отчёт.txt", "отчёт за квартал");
    Put(src + "пусто.dat", "");
    Put(src + "20250410", "named like today"); // only the log folder keeps today's entries
    Put(src + "Вложения/a.bin", binary);
    const std::string rel = "\\data\\files\\Папка\\20250301\\REF-1\\";

    // Attachment mode with 3 files declared; no file is kept out.
    ASSERT_TRUE(ExportToArch(src, rel, volume, false, 3, ""));

    const std::vector<ArchRecord> records = Parse();
    ASSERT_FALSE(records.empty());
    // The folder's own record comes first, before any entry inside it.
    EXPECT_EQ(Flatten({records[0]}), (std::vector<Flat>{{DirRecord, rel, ""}}));
    const std::vector<Flat> expected{
        {DirRecord, rel, ""},
        {FileRecord, rel + "20250410", "named like today"},
        {DirRecord, rel + "Вложения\\", ""},
        {FileRecord, rel + "Вложения\\a.bin", binary},
        {FileRecord, rel + "Отчёт.txt", "отчёт за квартал"},
        {FileRecord, rel + "пусто.dat", ""},
    };
    EXPECT_EQ(Sorted(Flatten(records)), Sorted(expected));
    // A subfolder's record is written before the files inside it, so an unpacker meets the folder
    // first.
    EXPECT_LT(IndexOf(records, DirRecord, rel + "Вложения\\"), IndexOf(records, FileRecord, rel + "Вложения\\a.bin"));
    // One small export never passes the limit, so the volume buffer is unchanged.
    EXPECT_STREQ(volume, first.c_str());
    EXPECT_TRUE(Has(src + "Отчёт.txt")); // nothing is deleted without the flag
    EXPECT_TRUE(Logged("Заявлено [3] файлов, найдено и заархивировано [3] файлов"));
    EXPECT_TRUE(Logged("Заявлено [4] файлов, найдено и заархивировано [1] файлов"));
    EXPECT_TRUE(Logged("Файл заархивирован [" + src + "Отчёт.txt]"));
    // Nothing is shown on the window for a successful export.
    EXPECT_TRUE(window.lines.empty());
}

TEST_F(ArchFileTest, RecordBytesAreLittleEndianWithCp1251Names)
{
    const std::string src = sandbox.path() + "one/";
    Put(src + "я.txt", "ab");

    // An empty relative folder "\\x\\" and a single file give one directory record and one file
    // record.
    ASSERT_TRUE(ExportToArch(src, "\\x\\", volume, false, 0, ""));

    // 'я' is the single byte 0xFF in the archive, whatever the system calls it.
    const std::string expected = std::string("\0\0\0\0\3\0\0\0\\x\\", 11) +
                                 std::string("\1\0\0\0\x08\0\0\0\\x\\\xFF.txt\2\0\0\0ab", 22);
    // The whole volume, byte for byte: each record is a 4-byte kind and a 4-byte name length, both
    // little-endian, then the name; a file record adds a 4-byte data length and its data. The
    // directory record thus takes 4 + 4 + 3 = 11 bytes.
    EXPECT_EQ(testutil::ReadFile(first), expected);
}

TEST_F(ArchFileTest, LogFolderCallDeletesWrittenFilesButKeepsTodayKeptFileAndLinks)
{
    const std::string logs = sandbox.path() + "client/data/logs/";
    const std::string outside = sandbox.path() + "outside/";
    Put(logs + "20250410/Quor 5/Quor 5.txt", "today");
    Put(logs + "20250409/Quor 5/Quor 5.txt", "yesterday");
    Put(logs + "20250409/Quor 5/20250410", "today's name deeper down");
    Put(logs + "20250409/Журнал.log", "kept");
    Put(logs + "old.txt", "old");
    Put(outside + "victim.txt", "victim");
    // One link to a folder and one to a file, both pointing outside the log folder, to show links
    // are neither followed nor removed.
    fs::create_symlink(outside, Native(logs + "linked-folder"));
    fs::create_symlink(outside + "victim.txt", Native(logs + "linked-file"));
    const std::string kept = logs + "20250409/Журнал.log";

    // Log mode with the delete flag, no declared count (-1) and one file to keep.
    ASSERT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, true, -1, kept));

    // Today's folder and the deeper entry named like today are absent, as are both links; the kept
    // file is archived.
    const std::vector<Flat> expected{
        {DirRecord, "\\data\\logs\\", ""},
        {DirRecord, "\\data\\logs\\20250409\\", ""},
        {DirRecord, "\\data\\logs\\20250409\\Quor 5\\", ""},
        {FileRecord, "\\data\\logs\\20250409\\Quor 5\\Quor 5.txt", "yesterday"},
        {FileRecord, "\\data\\logs\\20250409\\Журнал.log", "kept"},
        {FileRecord, "\\data\\logs\\old.txt", "old"},
    };
    EXPECT_EQ(Sorted(Flatten(Parse())), Sorted(expected));
    // Written files are deleted once stored.
    EXPECT_FALSE(Has(logs + "old.txt"));
    EXPECT_FALSE(Has(logs + "20250409/Quor 5/Quor 5.txt"));
    // The kept file is stored but stays in place.
    EXPECT_EQ(Get(kept), "kept");
    EXPECT_EQ(Get(logs + "20250410/Quor 5/Quor 5.txt"), "today");
    // An entry named like today is left alone at any depth: neither stored nor deleted.
    EXPECT_EQ(Get(logs + "20250409/Quor 5/20250410"), "today's name deeper down");
    EXPECT_TRUE(fs::is_symlink(Native(logs + "linked-folder")));
    EXPECT_TRUE(fs::is_symlink(Native(logs + "linked-file")));
    // The link's target is untouched: deletion never goes through a link.
    EXPECT_EQ(Get(outside + "victim.txt"), "victim");
    EXPECT_FALSE(Logged("Заявлено [-1] файлов, найдено и заархивировано [2] файлов")); // no count declared
}

TEST_F(ArchFileTest, MissingAndEmptyFoldersGiveTheirDirRecordOnly)
{
    testutil::MakeDirs(sandbox.path() + "empty");

    // An existing empty folder gives its record and no "empty" line.
    EXPECT_TRUE(ExportToArch(sandbox.path() + "empty/", "\\e\\", volume, false, 0, ""));
    EXPECT_FALSE(Logged("Каталог пуст"));
    // A missing folder also gives its record, logs that it is empty and logs the count line with 2
    // declared and 0 found.
    EXPECT_TRUE(ExportToArch(sandbox.path() + "missing/", "\\m\\", volume, false, 2, ""));
    EXPECT_TRUE(Logged("Каталог пуст"));
    EXPECT_TRUE(Logged("Заявлено [2] файлов, найдено и заархивировано [0] файлов"));

    // Both exports went into the same volume, one after the other.
    EXPECT_EQ(Flatten(Parse()), (std::vector<Flat>{{DirRecord, "\\e\\", ""}, {DirRecord, "\\m\\", ""}}));
}

TEST_F(ArchFileTest, SplitsBeforeAFileThatPassesTheLimitAndSkipsExistingVolumes)
{
    // A limit of 100 bytes instead of the real one, so small files force splits.
    SetVolumeLimitForTests(100);
    const std::string stem = out + "quor_arch_20250410_01_";
    // Numbering skips an existing file and leaves it unchanged, so volume 02 continues into 04.
    testutil::WriteFile(stem + "03.dat", "somebody else's"); // taken: the numbering passes over it
    struct Folder {
        const char* rel;
        std::string data;
    };
    const Folder folders[] = {{"\\A\\", std::string(60, 'a')},
                              {"\\B\\", std::string(60, 'b')},
                              {"\\C\\", std::string(200, 'c')},
                              {"\\D\\", std::string(10, 'd')}};
    for (const Folder& f : folders) {
        // Each folder's source is srcA/, srcB/ and so on, from the letter inside f.rel.
        const std::string src = sandbox.path() + "src" + std::string(f.rel).substr(1, 1) + "/";
        Put(src + "f", f.data);
        ASSERT_TRUE(ExportToArch(src, f.rel, volume, false, 0, "")) << f.rel;
    }

    // Volume 01 holds 11 + 76 + 11 bytes before B's file, which would take it to 158.
    auto formatPath = [&](const char* n) {
        // Continuation records hold the next volume's path with backslashes, as the format writes
        // it.
        std::string p = stem + n + ".dat";
        std::replace(p.begin(), p.end(), '/', '\\');
        return p;
    };
    const std::vector<ArchRecord> records = Parse();
    std::vector<std::tuple<std::string, uint32_t, std::string>> layout;
    for (const ArchRecord& r : records)
        layout.emplace_back(r.volume, r.kind, r.name);
    const std::string v = "quor_arch_20250410_01_";
    // A, 11 + 76 bytes, and B's folder record fit into 01. B's file would pass the limit, so a
    // continuation record ends 01 and the file opens 02. C's 200-byte file passes it again, so it
    // opens 04. D's folder record still lands in 04, which is already over the limit, so D's file
    // moves to 05.
    const std::vector<std::tuple<std::string, uint32_t, std::string>> expected{
        {v + "01.dat", DirRecord, "\\A\\"},        {v + "01.dat", FileRecord, "\\A\\f"},
        {v + "01.dat", DirRecord, "\\B\\"},        {v + "01.dat", NextVolumeRecord, formatPath("02")},
        {v + "02.dat", FileRecord, "\\B\\f"},      {v + "02.dat", DirRecord, "\\C\\"},
        {v + "02.dat", NextVolumeRecord, formatPath("04")}, {v + "04.dat", FileRecord, "\\C\\f"},
        {v + "04.dat", DirRecord, "\\D\\"},        {v + "04.dat", NextVolumeRecord, formatPath("05")},
        {v + "05.dat", FileRecord, "\\D\\f"},
    };
    EXPECT_EQ(layout, expected);
    // After the chain the buffer names the last volume, ready for the next export.
    EXPECT_EQ(std::string(volume), stem + "05.dat");
    EXPECT_EQ(testutil::ReadFile(stem + "03.dat"), "somebody else's");
    // Record 7 is C's file, stored alone in volume 04 although it is larger than the limit.
    EXPECT_EQ(records[7].data, std::string(200, 'c')); // a large file fills a volume of its own
    EXPECT_TRUE(Logged("Продолжение архива: " + stem + "02.dat"));
    // 158 is the 98 bytes already in volume 01 plus B's 60 bytes of data, the value checked
    // against the limit of 100.
    EXPECT_TRUE(Logged("Превышен общий размер [158 б], будет создан следующий архив"));
}

TEST_F(ArchFileTest, RealLimitIsReachedNotPassedBySparseVolume)
{
    // The volume is sparse: only the size matters to the writer, which never reads it.
    struct Case {
        std::string data;
        bool splits;
    };
    // With the folder record the volume stands one byte under the real limit: one byte of data
    // reaches the limit and stays, two bytes pass it and split.
    for (const Case& c : {Case{"x", false}, Case{"xy", true}}) {
        const std::string dir = sandbox.path() + "real" + std::to_string(c.data.size()) + "/";
        testutil::MakeDirs(dir);
        UseVolume(dir + "quor_arch_20250410_07_01.dat");
        const uint64_t dirRecord = 8 + 3; // "\R\"
        testutil::WriteFile(first, "");
        // Making the file sparse lets the real limit be tested without writing that many bytes.
        fs::resize_file(first, kArchVolumeLimit - 1 - dirRecord);
        Put(sandbox.path() + "realsrc" + std::to_string(c.data.size()) + "/f", c.data);

        ASSERT_TRUE(ExportToArch(sandbox.path() + "realsrc" + std::to_string(c.data.size()) + "/", "\\R\\", volume,
                                 false, 0, ""));

        const std::string second = dir + "quor_arch_20250410_07_02.dat";
        EXPECT_EQ(testutil::Exists(second), c.splits) << c.data;
        const std::string fileRecord = Record(FileRecord, "\\R\\f", c.data);
        if (!c.splits) {
            // No split: the file record follows the volume's previous end.
            EXPECT_EQ(fs::file_size(first), kArchVolumeLimit - 1 + fileRecord.size());
        } else {
            std::string next = second;
            std::replace(next.begin(), next.end(), '/', '\\');
            const std::string tail = Record(NextVolumeRecord, next);
            // Reading one byte more than the continuation record shows that it is the last thing
            // in the first volume.
            std::ifstream f(first, std::ios::binary);
            f.seekg(std::streamoff(kArchVolumeLimit - 1));
            std::string got(tail.size() + 1, '\0');
            f.read(got.data(), std::streamsize(got.size()));
            EXPECT_EQ(f.gcount(), std::streamsize(tail.size()));
            EXPECT_EQ(got.substr(0, tail.size()), tail);
            // The second volume holds just the file record.
            EXPECT_EQ(testutil::ReadFile(second), fileRecord);
        }
    }
}

TEST_F(ArchFileTest, NextVolumeNamesFollowTheStemAndSkipTakenNumbers)
{
    const std::string d = out;
    // Volumes 02 and 03 of run 02 exist, so run 02's next volume after 01 is 04.
    testutil::WriteFile(d + "quor_arch_20250410_02_02.dat", "");
    testutil::WriteFile(d + "quor_arch_20250410_02_03.dat", "");
    const std::pair<std::string, std::string> cases[] = {
        {"quor_arch_20250410_01_01.dat", "quor_arch_20250410_01_02.dat"},
        {"quor_arch_20250410_02_01.dat", "quor_arch_20250410_02_04.dat"},
        {"quor_arch_20250410_100_01.dat", "quor_arch_20250410_100_02.dat"}, // run numbers past 99
        {"quor_arch_20250410_01_99.dat", "quor_arch_20250410_01_100.dat"},
        {"my_archive_7.dat", "my_archive_08.dat"},
        {"quor_arch.dat", ""},
        {"quor_arch_x1.dat", ""},
        {"quor_arch_01.bin", ""},
    };
    // The number before ".dat" is incremented, keeping at least two digits and growing past them.
    // A name without a trailing number, or with a different extension, gives an empty path.
    for (const auto& [from, to] : cases)
        EXPECT_EQ(NextVolumePath(d + from), to.empty() ? "" : d + to) << from;
}

TEST_F(ArchFileTest, SplitFailsWhenTheNextPathDoesNotFitTheBuffer)
{
    // A limit of 10 makes the first file split.
    SetVolumeLimitForTests(10);
    // A first volume of 255 bytes whose next number needs a third digit.
    const std::string name = "quor_99.dat";
    std::string dir = sandbox.path();
    // Room left for the folders so that the whole path takes exactly 255 bytes. Each loop step
    // adds a 100-byte component (99 + '/'), and the last adds room bytes. For example, with a
    // 40-byte sandbox path, room = 204 -> 104 -> 4, and the path is 40 + 200 + 4 + 11 = 255.
    size_t room = 255 - name.size() - dir.size();
    for (; room > 101; room -= 100)
        dir += std::string(99, 'd') + "/";
    dir += std::string(room - 1, 'e') + "/";
    testutil::MakeDirs(dir);
    UseVolume(dir + name);
    ASSERT_EQ(first.size(), 255u);
    // The source lives outside the long folder, so only the volume path is long.
    Put(sandbox.path() + "s/f", "data");

    // "quor_100.dat" would make the next path 256 bytes, which does not fit the buffer, so the
    // export fails.
    EXPECT_FALSE(ExportToArch(sandbox.path() + "s/", "\\S\\", volume, false, 0, ""));
    // The buffer keeps the first volume's path when the split fails.
    EXPECT_STREQ(volume, first.c_str());
    EXPECT_EQ(LoggedCount("ExportToArch: Путь следующего тома слишком длинный ["), 1);
}

// A volume whose name gives no next one: the split fails, and the caller learns why.
TEST_F(ArchFileTest, SplitWithoutANextNameFailsWithItsCause)
{
    SetVolumeLimitForTests(10);
    // "archive.dat" has no trailing number, so NextVolumePath gives nothing.
    UseVolume(sandbox.path() + "archive.dat");
    Put(sandbox.path() + "s/f", "data");
    ExportReport report;
    // The overload with a report gives the failing file and its cause to the caller.
    EXPECT_FALSE(ExportToArch(sandbox.path() + "s/", "\\S\\", volume, ExportMode::Attachments, 1, "", report));
    EXPECT_EQ(report.failedFile, first);
    EXPECT_EQ(report.failedCause, "имя следующего тома не определяется");
    EXPECT_EQ(LoggedCount("ExportToArch: Невозможно определить имя следующего тома [" + first + "]"), 1);
}

TEST_F(ArchFileTest, FailedVolumeWritesGiveFalseAndKeepTheSource)
{
    // Bytes each open of the volume may take: the directory record has 11 bytes, the file
    // record 12 + 5 + 100.
    struct Case {
        const char* what;
        const char* suffix;
        uint64_t allowed;
        uint64_t limit;
    };
    // Each case lets a write fault pass a set number of bytes into the volume with that suffix.
    // Limit 0 means no split, so faults hit the directory record, the file header or the middle of
    // the data. With limit 20 the file splits, so a fault hits the continuation record in 01 or
    // the first write to 02.
    const Case cases[] = {
        {"directory record", "_01.dat", 0, 0},
        {"file header", "_01.dat", 11, 0},
        {"file data", "_01.dat", 60, 0},
        {"continuation record", "_01.dat", 11, 20},
        {"new volume", "_02.dat", 0, 20},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = sandbox.path() + "fault" + std::to_string(++n) + "/";
        testutil::MakeDirs(dir);
        UseVolume(dir + "quor_arch_20250410_01_01.dat");
        Put(dir + "src/f.txt", std::string(100, 'f'));
        SetVolumeLimitForTests(c.limit);
        // Faults from the previous case are cleared before arming this one.
        plat::DisarmWriteFaults();
        plat::ArmWriteFault(c.suffix, c.allowed);

        // Log mode with the delete flag, so keeping the source shows that nothing is deleted after
        // a failed write.
        EXPECT_FALSE(ExportToArch(dir + "src/", "\\S\\", volume, true, -1, ""));

        EXPECT_EQ(Get(dir + "src/f.txt"), std::string(100, 'f'));
        // The log keeps earlier cases' lines, so case n finds at least n lines.
        EXPECT_GE(LoggedCount("ExportToArch: Ошибка записи в архив ["), n);
    }
}

TEST_F(ArchFileTest, OpenFailuresAreLogged)
{
    UseVolume(sandbox.path() + "no-such-folder/quor_arch_20250410_01_01.dat");
    Put(sandbox.path() + "s/f", "x");

    EXPECT_FALSE(ExportToArch(sandbox.path() + "s/", "\\S\\", volume, false, 0, ""));
    // The bracketed number is the error code; 2 is ENOENT, since the volume's folder does not
    // exist.
    EXPECT_TRUE(Logged("ExportToArch: Невозможно прочитать файл [2][" + first + "]"));
}

// A file of 4 GiB or more cannot be stored: a log folder leaves it where it is, the check before
// an attachment folder is written names it, and an attachment export that meets it fails with
// its cause.
TEST_F(ArchFileTest, FileOfFourGiBGetsNoRecordAndStays)
{
    const std::string logs = sandbox.path() + "big/";
    Put(logs + "huge.log", "");
    // 4 GiB is one more than a 4-byte length field holds; resize_file makes the file sparse, so no
    // disk space is used.
    fs::resize_file(Native(logs + "huge.log"), kArchMaxFileSize); // sparse
    const std::string problem = logs + "huge.log: Файл слишком велик для архива";

    // Log mode with the flag: the file is skipped with a log line and the export still succeeds.
    EXPECT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, true, -1, ""));

    EXPECT_EQ(Flatten(Parse()), (std::vector<Flat>{{DirRecord, "\\data\\logs\\", ""}}));
    EXPECT_TRUE(Has(logs + "huge.log"));
    EXPECT_EQ(LoggedCount("ExportToArch: Пропуск [" + problem + "]"), 1);
    ExportReport logReport;
    // The report gives the skip as an unreadable entry with its text, and nothing as archived.
    EXPECT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, ExportMode::ClientLogs, -1, "", logReport));
    EXPECT_EQ(logReport.unreadable, std::vector<std::string>{problem});
    EXPECT_TRUE(logReport.archived.empty());

    std::string found;
    // The check before an attachment export names the file and the cause.
    EXPECT_FALSE(CheckArchivable(logs, "\\data\\files\\A\\", found));
    EXPECT_EQ(found, problem);
    ExportReport report;
    EXPECT_FALSE(ExportToArch(logs, "\\data\\files\\A\\", volume, ExportMode::Attachments, 1, "", report));
    EXPECT_EQ(report.failedFile, logs + "huge.log");
    EXPECT_EQ(report.failedCause, kArchCauseTooLarge);
    // ReportFileFault turns the report's fields into the user-facing read-error line.
    ReportFileFault(report.failedFile, report.failedErr, report.failedRead, report.failedCause);
    EXPECT_TRUE(Logged("Ошибка чтения файла " + problem));
    // The size is logged in bytes.
    EXPECT_EQ(LoggedCount("ExportToArch: Файл слишком велик для архива [4294967296 б]"), 1);
    EXPECT_TRUE(Has(logs + "huge.log"));
}

TEST_F(ArchFileTest, SubFolderFailureEndsTheCallWithFalse)
{
    // An attachment folder: a file there that cannot be stored fails the export.
    const std::string logs = sandbox.path() + "logs2/";
    Put(logs + "sub/huge.log", "");
    fs::resize_file(Native(logs + "sub/huge.log"), kArchMaxFileSize);

    // The flag false means attachment mode: one file in a subfolder fails the whole export, and
    // the file stays.
    EXPECT_FALSE(ExportToArch(logs, "\\data\\logs\\", volume, false, -1, ""));
    EXPECT_TRUE(Has(logs + "sub/huge.log"));
}

TEST_F(ArchFileTest, RecordNamesLongerThan511BytesAreRefused)
{
    // 510 'r' plus two backslashes is a 512-byte name, one more than the 511 allowed.
    const std::string longRel = RelativeFolderOf(std::string(510, 'r'));
    Put(sandbox.path() + "s/f", "x");
    EXPECT_FALSE(ExportToArch(sandbox.path() + "s/", longRel, volume, false, 0, ""));
    // A folder name that is too long is refused before the volume is even created.
    EXPECT_FALSE(testutil::Exists(first)); // nothing written

    const std::string rel = RelativeFolderOf(std::string(300, 'r'));
    // 302 bytes of folder plus 220 of file name is 522 bytes: the folder record is written, then
    // the file is skipped and the export fails.
    Put(sandbox.path() + "t/" + std::string(220, 'n'), "x");
    EXPECT_FALSE(ExportToArch(sandbox.path() + "t/", rel, volume, false, 0, ""));
    EXPECT_EQ(Flatten(Parse()), (std::vector<Flat>{{DirRecord, rel, ""}}));
    EXPECT_EQ(LoggedCount("ExportToArch: Недопустимая длина имени записи ["), 1);
    EXPECT_EQ(LoggedCount("ExportToArch: Пропуск [" + sandbox.path() + "t/" + std::string(220, 'n') +
                          "]: слишком длинное имя"),
              1);
}

TEST_F(ArchFileTest, CopyFromFileKeepsTheRecordWholeWhenTheSourceChanged)
{
    // The listed size and the file disagree, as when the file changes during the copy.
    struct Case {
        const char* what;
        std::string contents; // written at "src"; "<dir>" makes src a folder (reads fail)
        uint64_t listed;
        bool ok;
        std::string data;
        const char* line;
    };
    // A changed source still gives a record of the listed length. When the file shrank or cannot
    // be read, the gap is zero-filled; when it grew, only the listed bytes are copied. Every case
    // except the unchanged one returns false and logs its line.
    const Case cases[] = {
        {"unchanged", "abcdef", 6, true, "abcdef", nullptr},
        {"shrank", "abcdef", 10, false, std::string("abcdef\0\0\0\0", 10),
         "ExportToArch: Размер файла изменился во время архивации [10 б]["},
        {"grew", "abcdef", 3, false, "abc", "ExportToArch: Размер файла изменился во время архивации [3 б]["},
        {"read error", "<dir>", 5, false, std::string(5, '\0'), "ExportToArch: Ошибка чтения файла ["},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = sandbox.path() + "copy" + std::to_string(++n);
        // A folder opens but cannot be read as a file, which gives the read-error case.
        if (std::string(c.contents) == "<dir>")
            testutil::MakeDirs(src);
        else
            testutil::WriteFile(src, c.contents);
        UseVolume(sandbox.path() + "copy" + std::to_string(n) + ".dat");
        FILE* f = plat::OpenFile(volume, "ab");
        ASSERT_NE(f, nullptr);

        EXPECT_EQ(AppendArchRecordFromFile(f, FileRecord, "\\n", src, c.listed), c.ok);
        // More records can follow: the volume stays readable.
        EXPECT_TRUE(AppendArchRecord(f, DbRecord, "\\data\\arch\\db", "DB", 2));
        ASSERT_EQ(std::fclose(f), 0);

        EXPECT_EQ(Flatten(Parse()), (std::vector<Flat>{{FileRecord, "\\n", c.data}, {DbRecord, "\\data\\arch\\db", "DB"}}));
        if (c.line) {
            EXPECT_EQ(LoggedCount(c.line), 1);
        }
    }

    FILE* f = plat::OpenFile(sandbox.path() + "missing.dat", "ab");
    ASSERT_NE(f, nullptr);
    // A source that cannot be opened fails before anything is written.
    EXPECT_FALSE(AppendArchRecordFromFile(f, FileRecord, "\\n", sandbox.path() + "nothing-here", 3));
    std::fclose(f);
    EXPECT_EQ(testutil::ReadFile(sandbox.path() + "missing.dat"), ""); // no header without a source
    EXPECT_TRUE(Logged("ExportToArch3: Невозможно прочитать файл [2][" + sandbox.path() + "nothing-here]"));
}

} // namespace

namespace {

// Entries that an export cannot store so that they unpack again, each in a folder of its own.
struct Unarchivable {
    const char* what;
    // make creates the entry inside the given folder; ASSERT inside a lambda returns only from the
    // lambda.
    std::function<void(const std::string& folder)> make; // folder: native, ending in '/'
    std::string cause;
};

std::vector<Unarchivable> UnarchivableCases()
{
    // Builds a make that writes a one-byte file with a name the format refuses.
    auto file = [](const std::string& name) {
        return [name](const std::string& folder) { ASSERT_TRUE(testutil::WriteFile(folder + name, "x")); };
    };
    return {
        {"a link to a file", [](const std::string& f) { fs::create_symlink("/etc/hostname", f + "link"); }, "ссылка"},
        {"a link to a folder", [](const std::string& f) { fs::create_symlink("/etc", f + "dir"); }, "ссылка"},
        {"a pipe", [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "pipe").c_str(), 0600), 0); },
         "канал, устройство или сокет"},
        {"a colon", file("report 10:30.txt"), "недопустимое имя"},
        {"a backslash", file("a\\b.txt"), "недопустимое имя"},
        {"a control character", file("a\tb.txt"), "недопустимое имя"},
        {"deeper down", [](const std::string& f) { ASSERT_TRUE(testutil::WriteFile(f + "sub/x:y", "x")); },
         "недопустимое имя"},
        {"a name outside the code page", file("na\xc3\xafve.txt"), "имя не представимо в кодовой странице"},
    };
}

TEST_F(ArchFileTest, AttachmentFolderWithAnEntryThatCannotBeStoredIsRefusedWhole)
{
    int n = 0;
    for (const Unarchivable& c : UnarchivableCases()) {
        SCOPED_TRACE(c.what);
        const std::string src = sandbox.path() + "att" + std::to_string(++n) + "/";
        Put(src + "good.txt", "good");
        // Each case gets a fresh folder with one good file beside the entry that cannot be stored.
        c.make(Native(src));
        std::string problem;
        EXPECT_FALSE(CheckArchivable(src, "\\data\\files\\A\\", problem));
        EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
        // The problem text starts with the source folder's path.
        EXPECT_EQ(problem.rfind(src, 0), 0u) << problem;

        ExportReport report;
        EXPECT_FALSE(ExportToArch(src, "\\data\\files\\A\\", volume, ExportMode::Attachments, 1, "", report));
        EXPECT_EQ(report.failedFile.rfind(src, 0), 0u) << report.failedFile;
        // A refused export leaves the good file in place.
        EXPECT_EQ(Get(src + "good.txt"), "good");
    }
}

TEST_F(ArchFileTest, FolderThatCannotBeListedIsRefusedOnlyAMissingOneIsEmpty)
{
    const std::string src = sandbox.path() + "att/";
    Put(src + "one.txt", "1");
    Put(src + "two.txt", "2");
    std::string problem;
    // A missing folder is archivable and counts as empty.
    EXPECT_TRUE(CheckArchivable(sandbox.path() + "missing/", "\\m\\", problem)) << problem;
    for (int err : {EACCES, EMFILE, EIO}) {
        // Each error code is injected into listing "/att/"; the text carries the system's own
        // wording of the code.
        plat::ArmListFault("/att/", err);
        EXPECT_FALSE(CheckArchivable(src, "\\a\\", problem));
        EXPECT_EQ(problem, src + ": каталог не читается (" + plat::ErrorText(err) + ")");
        ExportReport report;
        EXPECT_FALSE(ExportToArch(src, "\\a\\", volume, ExportMode::Attachments, 2, "", report));
        // The failing file is the folder itself, with the injected error code.
        EXPECT_EQ(report.failedFile, src);
        EXPECT_EQ(report.failedErr, err);
        plat::DisarmListFaults();
    }
    // A link to the folder is refused even though its target can be listed.
    fs::create_symlink(Native(src), Native(sandbox.path() + "alias"));
    EXPECT_FALSE(CheckArchivable(sandbox.path() + "alias/", "\\a\\", problem));
}

TEST_F(ArchFileTest, LogFolderLeavesOutWhatCannotBeStoredAndDeletesNothingItself)
{
    const std::string logs = sandbox.path() + "logs/";
    Put(logs + "old.txt", "old");
    Put(logs + "sub/older.txt", "older");
    Put(logs + "20250410/today.txt", "today");
    Put(logs + "kept.txt", "kept");
    int n = 0;
    for (const Unarchivable& c : UnarchivableCases()) {
        const std::string folder = logs + "case" + std::to_string(++n) + "/";
        // Every unarchivable entry goes into its own caseN folder inside the log folder.
        testutil::MakeDirs(Native(folder));
        c.make(Native(folder));
    }
    testutil::MakeDirs(Native(logs + "unreadable"));
    Put(logs + "unreadable/inside.txt", "inside");
    // A subfolder that cannot be listed is left out, together with what is inside it.
    plat::ArmListFault("/unreadable/", EACCES);

    ExportReport report;
    // ClientLogs mode with a kept file: it succeeds despite everything it left out.
    ASSERT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, ExportMode::ClientLogs, -1, logs + "kept.txt", report));

    std::sort(report.archived.begin(), report.archived.end());
    // Only the two old files are reported as archived: the kept file, today's folder and
    // everything that cannot be stored are not.
    EXPECT_EQ(report.archived, (std::vector<std::string>{logs + "old.txt", logs + "sub/older.txt"}));
    for (const ArchRecord& r : Parse()) {
        EXPECT_EQ(r.name.find(':'), std::string::npos) << r.name;
        EXPECT_EQ(r.name.find("today"), std::string::npos) << r.name;
        EXPECT_EQ(r.name.find("inside"), std::string::npos) << r.name;
        // No stored name has a control character.
        for (unsigned char ch : r.name)
            EXPECT_GE(ch, 0x20) << r.name;
    }
    // Nothing was deleted, what was left out included.
    for (const char* left : {"old.txt", "sub/older.txt", "kept.txt", "case4/report 10:30.txt", "case5/a\\b.txt",
                             "unreadable/inside.txt"})
        EXPECT_TRUE(Has(logs + left)) << left;
    EXPECT_TRUE(fs::is_fifo(Native(logs + "case3/pipe")));
    // The name is built with the native path, so the bytes of the file name are compared
    // unchanged.
    EXPECT_TRUE(testutil::Exists(Native(logs + "case8/") + "na\xc3\xafve.txt"));
    // One skip line for each of the eight unarchivable cases, at least.
    EXPECT_GE(LoggedCount("ExportToArch: Пропуск ["), 8);
}

// A file that cannot be read: the check before anything is written names it with the system's
// reason; an export that meets it says it failed to read it; a log folder leaves it where it is.
TEST_F(ArchFileTest, FileThatCannotBeReadIsNamedAsARead)
{
    const std::string src = sandbox.path() + "att/";
    Put(src + "fine.txt", "fine");
    Put(src + "locked.txt", "locked");
    const std::string logs = sandbox.path() + "logs/";
    Put(logs + "old.txt", "old");
    Put(logs + "locked.log", "locked");
    for (const std::string& path : {src + "locked.txt", logs + "locked.log"})
        ASSERT_EQ(::chmod(Native(path).c_str(), 0), 0);
    std::string problem;
    bool checked = false, exported = false, logsExported = false;
    ExportReport report, logReport;
    {
        testutil::WithoutPermissionOverride asAUser;
        // When permission checks cannot be made to hold, checked is set to true so the test is
        // skipped below.
        if (asAUser.Holds()) {
            checked = CheckArchivable(src, "\\a\\", problem);
            exported = ExportToArch(src, "\\a\\", volume, ExportMode::Attachments, 2, "", report);
            logsExported = ExportToArch(logs, "\\data\\logs\\", volume, ExportMode::ClientLogs, -1, "", logReport);
        } else {
            checked = true;
        }
    }
    // A check that passes means the file was readable after all, so the case cannot be tested.
    if (checked)
        GTEST_SKIP() << "permission bits cannot be made to hold for this thread";
    const std::string denied = plat::ErrorText(EACCES);
    EXPECT_EQ(problem, src + "locked.txt: файл не читается (" + denied + ")");
    EXPECT_FALSE(exported);
    EXPECT_EQ(report.failedFile, src + "locked.txt");
    EXPECT_EQ(report.failedErr, EACCES);
    // failedRead tells that the file failed on reading, not on writing the volume.
    EXPECT_TRUE(report.failedRead);
    ReportFileFault(report.failedFile, report.failedErr, report.failedRead);
    EXPECT_TRUE(Logged("Ошибка чтения файла " + src + "locked.txt: " + denied));
    EXPECT_TRUE(logsExported);
    // In log mode the unreadable file is reported and left out, and the rest is archived.
    EXPECT_EQ(logReport.archived, std::vector<std::string>{logs + "old.txt"});
    EXPECT_EQ(logReport.unreadable,
              std::vector<std::string>{logs + "locked.log: файл не читается (" + denied + ")"});
    EXPECT_TRUE(Has(logs + "locked.log"));
}

// Names made of the characters that matter to the two sides, written as an attachment folder
// and as a log folder: whatever the writer completes, the reader unpacks whole.
TEST_F(ArchFileTest, EveryArchiveTheWriterCompletesUnpacksWhole)
{
    // Characters the reader refuses come rarely enough that many rounds complete.
    const std::string good = "aZ9 .~-_?*\"<>|\xC0\xFF\x98";
    const std::string bad = ":\\\t\x01\x1F\x7F";
    unsigned seed = 12345;
    // A fixed-seed linear congruential generator, so every run builds the same 40 rounds.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    int completed = 0, refused = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string root = sandbox.path() + "r" + std::to_string(round) + "/";
        const std::string att = root + "att/";
        const std::string logs = root + "logs/";
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 4; ++i) {
            std::string name;
            for (unsigned len = 1 + next() % 5; name.size() < len;)
                name += next() % 16 == 0 ? bad[next() % bad.size()] : good[next() % good.size()];
            // ".", ".." and today's name are skipped: they are not file names, or a log folder
            // leaves them out for the day rather than for their characters.
            if (name == "." || name == ".." || name == "20250410")
                continue;
            files.emplace_back(name, "data of " + std::to_string(i));
            const bool inSub = next() % 3 == 0;
            const std::string rel = (inSub ? "sub/" : "") + name;
            Put(att + rel, files.back().second);
            Put(logs + rel, files.back().second);
            // The pair's name becomes the relative path, with "sub/" when the file went one folder
            // down.
            files.back().first = rel;
        }
        UseVolume(root + "quor_arch_20250410_01_01.dat");
        std::string problem;
        const bool archivable = CheckArchivable(att, "\\data\\files\\F\\", problem);
        ExportReport attReport, logReport;
        const bool attDone =
            ExportToArch(att, "\\data\\files\\F\\", volume, ExportMode::Attachments, 4, "", attReport);
        // The attachment export completes exactly when the check said it could.
        EXPECT_EQ(attDone, archivable) << problem;
        // A log folder always completes, leaving out what it cannot store.
        ASSERT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, ExportMode::ClientLogs, -1, "", logReport));
        FILE* f = plat::OpenFile(volume, "ab");
        ASSERT_NE(f, nullptr);
        const std::string db("SQLite format 3\0x", 17);
        // Closes the archive as a full run would, with the arch folder and a database record, so
        // DEARCH has something to return.
        ASSERT_TRUE(AppendArchRecord(f, DirRecord, "\\data\\arch\\"));
        ASSERT_TRUE(AppendArchRecord(f, DbRecord, "\\data\\arch\\a.qdb", db.data(), uint32_t(db.size())));
        std::fclose(f);
        (attDone ? completed : refused) += 1;

        const std::string dest = root + "dest/";
        testutil::MakeDirs(Native(dest));
        char path[kArchVolumePathSize];
        std::snprintf(path, sizeof path, "%s", first.c_str());
        // DEARCH unpacks from the first volume and returns the database record's path.
        ASSERT_EQ(DEARCH(nullptr, dest, path), "/data/arch/a.qdb");
        EXPECT_EQ(LoggedCount("DEARCH Error"), 0);
        std::set<std::string> archivedLogs(logReport.archived.begin(), logReport.archived.end());
        for (const auto& [rel, data] : files) {
            if (attDone) {
                // Attachment files unpack under data/files/archtemp/ with the folder's relative
                // name.
                EXPECT_EQ(Get(dest + "data/files/archtemp/F/" + rel), data) << rel;
            }
            if (archivedLogs.count(logs + rel)) {
                EXPECT_EQ(Get(dest + "data/logs/" + rel), data) << rel;
            } else {
                // A log file that was not archived must still be in place, since ClientLogs mode
                // deletes nothing.
                EXPECT_TRUE(Has(logs + rel)) << rel;
            }
        }
    }
    // Both outcomes were met.
    EXPECT_GT(completed, 3);
    // More than 3 of each outcome shows that the generator met both branches.
    EXPECT_GT(refused, 3);
}

} // namespace
