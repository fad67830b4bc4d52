/*
 * Tests for DEARCH, which reads a chain of archive volumes into a client folder and returns the
 * client-relative path of the database it restored, or an empty string when it stops. The
 * DearchTest fixture sets up a sandbox with a client folder and a volumes folder. Each test writes
 * volumes with ExportToArch, AppendArchRecord or raw Record bytes, runs the unpack, and then
 * inspects the files, the log lines and the window lines that the base class captures. Every test
 * follows the same order: write the volumes, run DEARCH once, then compare. A table of damaged and
 * hostile archives checks that each run ends, writes only in allowed places and explains any stop
 * exactly once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ArchFile.h"
#include "ArchParser.h"
#include "ArchTestEnv.h"
#include "Dearch.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "TestDirs.h"

namespace fs = std::filesystem;
using archtest::Record;
using archtest::U32;

namespace {

// Deterministic filler where byte i is (i*7+seed) mod 251. With seed 1 the first bytes are 1, 8,
// 15. Because 7 and 251 share no factor, 251 consecutive bytes take every value from 0 to 250, so
// a misplaced piece shows up as a mismatch.
std::string Pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 7 + seed) % 251);
    return s;
}

// Every entry below root whose name is that of a pending unpacked file.
std::vector<std::string> PendingFiles(const std::string& root)
{
    std::vector<std::string> out;
    // The error_code overloads end the walk quietly on a missing or unreadable root instead of
    // throwing, so the helper also works on folders that were never created.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // rfind with position 0 only matches at the start of the name, which makes this a prefix
        // test on the file name alone.
        if (it->path().filename().string().rfind(".~part-", 0) == 0)
            out.push_back(it->path().string());
    }
    return out;
}

// The bytes of a database record: the reader takes only what begins like an SQLite file.
std::string DbBytes(const std::string& tail = "DB")
{
    // The length argument keeps the terminating NUL as the 16th byte; building the string from the
    // literal alone would stop before it. The default tail gives 18 bytes.
    return std::string("SQLite format 3\0", 16) + tail;
}

// Fixture holding the client and volume folders, the start and current volume paths, and helpers
// that read back what an unpack logged and showed.
class DearchTest : public archtest::ArchTestBase {
protected:
    void SetUp() override
    {
        ArchTestBase::SetUp();
        // The day is fixed before the volume name is built; the name below carries the same day.
        FixDay(2025, 4, 10);
        client = sandbox.path() + "client/";
        vols = sandbox.path() + "vols/";
        testutil::MakeDirs(client);
        testutil::MakeDirs(vols);
        first = vols + "quor_arch_20250410_01_01.dat";
        // The export routines take the current volume as a fixed-size buffer and move it on when
        // they roll over to a new volume; snprintf truncates rather than overflowing.
        std::snprintf(volume, sizeof volume, "%s", first.c_str());
    }

    // The run's last two records, appended to the current volume.
    void AppendTail(const std::string& dbName, const std::string& db)
    {
        // "ab" adds the tail after whatever the exports already wrote to the current volume. A
        // failed ASSERT here only returns from this helper.
        FILE* f = plat::OpenFile(volume, "ab");
        ASSERT_NE(f, nullptr);
        // The database record follows a directory record for \data\arch\; the hostile cases show
        // that a database record outside that folder is refused.
        EXPECT_TRUE(AppendArchRecord(f, DirRecord, "\\data\\arch\\"));
        EXPECT_TRUE(AppendArchRecord(f, DbRecord, "\\data\\arch\\" + dbName, db.data(), uint32_t(db.size())));
        ASSERT_EQ(std::fclose(f), 0);
    }

    std::string Unpack(const std::string& start)
    {
        // DEARCH writes back into this buffer the path of the last volume it read, which the tests
        // then inspect, so the start path is copied into the member and not into a temporary.
        std::snprintf(readPath, sizeof readPath, "%s", start.c_str());
        return DEARCH(nullptr, client, readPath);
    }

    // The folder of message i of the side-by-side archives, with the given separator.
    static std::string MessageFolder(int i, const std::string& delim)
    {
        // For example, i = 3 with "\\" gives Папка\20250301\m103. Adding 100 keeps every name
        // three digits long for the 60 messages used below.
        return "Папка" + delim + "20250301" + delim + "m" + std::to_string(100 + i);
    }

    // The log lines of the records whose names begin with named, and what the unpack told of
    // them, up to the database record.
    std::vector<std::string> RecordLines(const std::string& named) const
    {
        std::vector<std::string> log;
        // The scan starts at the first log line and stops at the first line naming a \data\arch
        // record, so the database tail never enters the comparison.
        for (const std::string& line : LogLines()) {
            if (line.find("FN=[\\data\\arch") != std::string::npos)
                break;
            // Progress, error and skip lines are kept whatever they name, so the expected lists
            // can interleave them with the record lines in archive order.
            const bool told = line.rfind("DEARCH FS=", 0) == 0 || line.rfind("Прочитано", 0) == 0 ||
                              line.rfind("Записано", 0) == 0 || line.find("Error") != std::string::npos ||
                              line.rfind("Файл уже", 0) == 0;
            if (line.find("FN=[" + named) != std::string::npos || told)
                log.push_back(line);
        }
        return log;
    }

    std::vector<std::string> WindowTexts() const
    {
        std::vector<std::string> out;
        // Only the texts are kept; colour and style are checked separately where a test needs
        // them.
        for (const archtest::WindowLine& l : window.lines)
            out.push_back(l.text);
        return out;
    }

    std::vector<std::string> WindowTextsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // compare(0, n, prefix) reads at most the line's own length, so a line shorter than the
        // prefix compares unequal and is left out.
        for (const archtest::WindowLine& l : window.lines)
            if (l.text.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.text);
        return out;
    }

    // client and vols end in '/', so paths below them are formed by plain concatenation. first is
    // the first volume, where reading starts.
    std::string client, vols, first;
    // The current volume, which the exports advance as they roll over; AppendTail writes to
    // whatever it names.
    char volume[kArchVolumePathSize] = {};
    char readPath[kArchVolumePathSize] = {};
};

TEST_F(DearchTest, RoundTripRestoresFilesLogsAndDatabase)
{
    const std::string att = sandbox.path() + "src/att/";
    const std::string logs = sandbox.path() + "src/logs/";
    Put(att + "Отчёт.txt", "отчёт");
    Put(att + "пусто.dat", "");
    Put(att + "вложено/b.bin", Pattern(3000, 1));
    Put(logs + "20250409/Quor 5/Quor 5.txt", "yesterday's log");
    Put(logs + "20250408/Quor 5/Quor 5.txt", "the day before");
    // The client already holds this log, so the archive's copy of it has to be skipped.
    Put(client + "data/logs/20250409/Quor 5/Quor 5.txt", "the client's own copy");
    const std::string rel = "\\data\\files\\Папка\\20250301\\REF-1\\";
    // The relative name begins with \data\files\, which the unpack rewrites to
    // data/files/archtemp/, as the path checked below shows.
    ASSERT_TRUE(ExportToArch(att, rel, volume, false, 2, ""));
    ASSERT_TRUE(ExportToArch(logs, "\\data\\logs\\", volume, true, -1, ""));
    // The explicit length keeps the NUL inside the SQLite header followed by "db".
    AppendTail("quor_arch_20250410_01.qdb", std::string("SQLite format 3\0db", 18));

    // The result uses forward slashes and is relative to the client folder.
    EXPECT_EQ(Unpack(first), "/data/arch/quor_arch_20250410_01.qdb");

    const std::string unpacked = client + "data/files/archtemp/Папка/20250301/REF-1/";
    EXPECT_EQ(Get(unpacked + "Отчёт.txt"), "отчёт");
    EXPECT_EQ(Get(unpacked + "вложено/b.bin"), Pattern(3000, 1));
    EXPECT_FALSE(Has(unpacked + "пусто.dat")); // size 0 creates nothing
    EXPECT_EQ(Get(client + "data/logs/20250408/Quor 5/Quor 5.txt"), "the day before");
    // A file the client has is never replaced by the archive's copy.
    EXPECT_EQ(Get(client + "data/logs/20250409/Quor 5/Quor 5.txt"), "the client's own copy");
    // The skip line names the archive's own backslash path, not the client's native one.
    const std::string kept = "Файл уже существует, копия из архива пропущена: \\data\\logs\\20250409\\Quor 5\\Quor 5.txt";
    EXPECT_TRUE(Logged(kept));
    EXPECT_EQ(WindowTextsStartingWith(kept).size(), 1u);
    EXPECT_EQ(Get(client + "data/arch/quor_arch_20250410_01.qdb"), std::string("SQLite format 3\0db", 18));
    EXPECT_STREQ(readPath, first.c_str());
    // No temporary file from interrupted or finished writes is left anywhere in the sandbox.
    EXPECT_TRUE(PendingFiles(sandbox.path()).empty());
    // The counter moves only for files that were written.
    const std::vector<std::string> shown = WindowTextsStartingWith("Распаковка ");
    // Four lines: the two attachments, the written 20250408 log and the skipped 20250409 log. The
    // empty file shows no line.
    ASSERT_EQ(shown.size(), 4u);
    std::vector<std::string> counters;
    for (const std::string& line : shown)
        counters.push_back(line.substr(0, 13));
    std::sort(counters.begin(), counters.end());
    // The skipped log repeats counter 3 whether it comes before or after the written log, because
    // only a written file moves the counter.
    EXPECT_EQ(counters, (std::vector<std::string>{"Распаковка 1:", "Распаковка 2:", "Распаковка 3:", "Распаковка 3:"}));
    // The attachments take counters 1 and 2 between them, whatever their order.
    EXPECT_EQ(WindowTextsStartingWith("Распаковка 1: data\\files\\archtemp\\Папка\\").size() +
                  WindowTextsStartingWith("Распаковка 2: data\\files\\archtemp\\Папка\\").size(),
              2u);
}

TEST_F(DearchTest, ExistingDatabaseNamesTakeTheFirstFreeNumber)
{
    // Both the name the record carries and the first numbered name are taken, so the unpack goes
    // on to number 2.
    Put(client + "data/arch/quor_arch_x.qdb", "mine");
    Put(client + "data/arch/quor_arch_0001.qdb", "also mine");
    AppendTail("quor_arch_x.qdb", DbBytes("new"));

    EXPECT_EQ(Unpack(first), "/data/arch/quor_arch_0002.qdb");

    EXPECT_EQ(Get(client + "data/arch/quor_arch_0002.qdb"), DbBytes("new"));
    EXPECT_EQ(Get(client + "data/arch/quor_arch_x.qdb"), "mine");
    EXPECT_EQ(Get(client + "data/arch/quor_arch_0001.qdb"), "also mine");
}

TEST_F(DearchTest, DataAreCopiedInPiecesOfOneMiB)
{
    // The piece size that the copy loop reads at a time; the log lines below show it is 1048576
    // bytes.
    const size_t mib = kArchCopyChunk;
    const std::string one = Pattern(mib, 1), onePlus = Pattern(mib + 1, 2), two = Pattern(2 * mib, 3);
    FILE* f = plat::OpenFile(volume, "ab");
    ASSERT_NE(f, nullptr);
    AppendArchRecord(f, DirRecord, "\\data\\logs\\");
    AppendArchRecord(f, FileRecord, "\\data\\logs\\one", one.data(), uint32_t(one.size()));
    AppendArchRecord(f, FileRecord, "\\data\\logs\\onePlus", onePlus.data(), uint32_t(onePlus.size()));
    AppendArchRecord(f, FileRecord, "\\data\\logs\\two", two.data(), uint32_t(two.size()));
    // Closed before AppendTail opens the same volume again for appending.
    std::fclose(f);
    AppendTail("db.qdb", DbBytes());

    EXPECT_EQ(Unpack(first), "/data/arch/db.qdb");

    EXPECT_EQ(Get(client + "data/logs/one"), one);
    EXPECT_EQ(Get(client + "data/logs/onePlus"), onePlus);
    EXPECT_EQ(Get(client + "data/logs/two"), two);
    // One piece for one MiB, two pieces for one MiB plus a byte, and three for two MiB.
    EXPECT_EQ(LoggedCount("Прочитано "), 1 + 2 + 3);
    EXPECT_EQ(LoggedCount("Прочитано 1048576 б из 1048576 б"), 1);
    // onePlus is read as 1048576 bytes and then 1048577: each progress line gives the running
    // total against the file size.
    EXPECT_EQ(LoggedCount("Прочитано 1048576 б из 1048577 б"), 1);
    EXPECT_EQ(LoggedCount("Прочитано 1048577 б из 1048577 б"), 1);
    EXPECT_EQ(LoggedCount("Прочитано 2097152 б из 2097152 б"), 2); // the last piece is empty
}

// Fixture whose archive spans several volumes, so continuation records and volume changes come
// into play.
class DearchVolumesTest : public DearchTest {
protected:
    // Three folders split over several volumes by a small limit, then the run's tail.
    void WriteSplitArchive()
    {
        // A 200-byte limit against 150-byte files makes the exports move on to new volumes; the
        // assert at the end checks that at least one change happened.
        SetVolumeLimitForTests(200);
        for (int i = 0; i < 3; ++i) {
            const std::string src = sandbox.path() + "src" + std::to_string(i) + "/";
            Put(src + "f" + std::to_string(i), Pattern(150, i));
            ASSERT_TRUE(ExportToArch(src, "\\data\\files\\D" + std::to_string(i) + "\\", volume, false, 0, ""));
        }
        AppendTail("db.qdb", DbBytes());
        // volume now names the volume that holds the database tail.
        last = volume;
        ASSERT_NE(last, first);
    }
    void ExpectFilesOfVolume(const std::string& folder, int i, bool present)
    {
        // Streaming i lets a failing check name which folder it was about.
        EXPECT_EQ(Has(folder + "D" + std::to_string(i) + "/f" + std::to_string(i)), present) << i;
    }
    std::string last;
};

TEST_F(DearchVolumesTest, VolumesMovedTogetherUnpackFromTheirNewFolder)
{
    WriteSplitArchive();
    const std::string moved = sandbox.path() + "moved/";
    // The whole volume folder moves, so the test expects every continuation to be found next to
    // the volume being read, under its file name.
    fs::rename(vols, moved);

    EXPECT_EQ(Unpack(moved + "quor_arch_20250410_01_01.dat"), "/data/arch/db.qdb");

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(client + "data/files/archtemp/D" + std::to_string(i) + "/f" + std::to_string(i)),
                  Pattern(150, i));
    // After the run readPath names the last volume, inside the new folder.
    EXPECT_EQ(std::string(readPath), moved + plat::FileNameOf(last));
    EXPECT_TRUE(actions.boxes.empty());
}

TEST_F(DearchVolumesTest, MissingContinuationStopsWithAMessageBox)
{
    WriteSplitArchive();
    const std::string second = vols + "quor_arch_20250410_01_02.dat";
    // Removing the second volume breaks the chain right after the first volume.
    fs::remove(second);

    // Nothing is returned, since the run never reaches the database record.
    EXPECT_EQ(Unpack(first), "");

    ASSERT_EQ(actions.boxes.size(), 1u);
    // The box names the path where the unpack looked for the continuation, in the folder of the
    // volume being read.
    EXPECT_EQ(actions.boxes[0], "Файл [" + second + "] не найден !");
    ExpectFilesOfVolume(client + "data/files/archtemp/", 0, true); // what was unpacked stays
    ExpectFilesOfVolume(client + "data/files/archtemp/", 2, false);
    EXPECT_FALSE(Has(client + "data/arch/db.qdb"));
}

TEST(DearchSpaceRule, FreeSpaceMustExceedThreeTimesTheVolume)
{
    // The free space must be strictly greater than three times the volume: 3000 against 1000 fails
    // and 3001 passes.
    EXPECT_FALSE(DearchSpaceSuffices(3000, 1000));
    EXPECT_TRUE(DearchSpaceSuffices(3001, 1000));
    // With a zero-sized volume, 0 bytes free is still not more than 0, while 1 byte free is.
    EXPECT_FALSE(DearchSpaceSuffices(0, 0));
    EXPECT_TRUE(DearchSpaceSuffices(1, 0));
    EXPECT_FALSE(DearchSpaceSuffices(3 * kArchVolumeLimit, kArchVolumeLimit));
    // 3 * 0xFFFFFFFF is 12884901885, which is beyond 32 bits; adding 1024 must still pass, so the
    // product has to be computed without wrapping.
    EXPECT_TRUE(DearchSpaceSuffices(3 * 0xFFFFFFFFull + 1024, 0xFFFFFFFFull));
}

TEST_F(DearchTest, RunsOfUnknownKindsAreSkippedAndLoggedOnce)
{
    // Three unknown words lead the volume, and a fourth (42) sits between the directory and file
    // records, giving two separate runs of unknown words.
    const std::string bytes = U32(7) + U32(8) + U32(9) + Record(DirRecord, "\\data\\logs\\") + U32(42) +
                              Record(FileRecord, "\\data\\logs\\a", "A") + Record(DirRecord, "\\data\\arch\\") +
                              Record(DbRecord, "\\data\\arch\\db", DbBytes());
    testutil::WriteFile(first, bytes);

    EXPECT_EQ(Unpack(first), "/data/arch/db");

    EXPECT_EQ(Get(client + "data/logs/a"), "A");
    // Only the first word of each run is logged: 7 opens the first run and 42 opens the second,
    // while 8 and 9 go unlogged.
    EXPECT_EQ(LoggedCount("DEARCH SZ=[1] state=[7]"), 1);
    EXPECT_EQ(LoggedCount("DEARCH SZ=[1] state=[8]"), 0);
    EXPECT_EQ(LoggedCount("DEARCH SZ=[1] state=[9]"), 0);
    EXPECT_EQ(LoggedCount("DEARCH SZ=[1] state=[42]"), 1);
    EXPECT_EQ(LoggedCount("DEARCH FILE POS=["), 7); // 7, 0, 42, 1, 0, 2 and the end
}

// ---- damaged and hostile archives -----------------------------------------------------------

struct HostileCase {
    // Label shown by SCOPED_TRACE, so a failure names its case.
    const char* what;
    // Volumes by file name, the first is where reading starts. root: the case's folder.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& root)> volumes;
    // What DEARCH must return: kDb when the run completes, empty when it stops.
    std::string result;
    // Runs before the volumes are written, for example to put links or pipes in place.
    std::function<void(const std::string& root)> setup = nullptr;
    // Runs after the containment check, for the case's own expectations.
    std::function<void(const std::string& root)> check = nullptr;
};

// Shared record bytes: a logs directory, a six-byte file inside it, and the two-record database
// tail.
const std::string kLogsDir = Record(DirRecord, "\\data\\logs\\");
const std::string kFile = Record(FileRecord, "\\data\\logs\\a.txt", "abcdef");
const std::string kTail = Record(DirRecord, "\\data\\arch\\") + Record(DbRecord, "\\data\\arch\\a.qdb", DbBytes());
const std::string kDb = "/data/arch/a.qdb";

// A single volume named v_01.dat, which is where reading starts.
std::vector<std::pair<std::string, std::string>> One(const std::string& bytes)
{
    return {{"v_01.dat", bytes}};
}

// Creates the parent folders of the link first. The target "outside" exists because each case
// writes outside/victim.txt before its setup runs.
void Link(const std::string& root, const std::string& at, const std::string& to)
{
    testutil::MakeDirs(fs::path(root + at).parent_path().string());
    fs::create_symlink(root + to, root + at);
}

std::vector<HostileCase> HostileCases()
{
    // A file record written without data ends before its size field, so this length plus 2 cuts
    // the record two bytes into that four-byte field.
    const size_t fileHeader = Record(FileRecord, "\\data\\logs\\a.txt").size();
    // A file whose data was cut short must not be left behind in part.
    auto noLogFile = [](const std::string& root) { EXPECT_FALSE(testutil::Exists(root + "client/data/logs/a.txt")); };
    return {
        {"cut inside a kind", [](auto&) { return One(kLogsDir + U32(1).substr(0, 2)); }, ""},
        {"cut inside a name length", [](auto&) { return One(kLogsDir + U32(1) + U32(16).substr(0, 3)); }, ""},
        {"cut inside a name", [=](auto&) { return One(kLogsDir + kFile.substr(0, 13)); }, ""},
        {"cut inside a data size", [=](auto&) { return One(kLogsDir + kFile.substr(0, fileHeader + 2)); }, ""},
        {"cut inside the data", [=](auto&) { return One(kLogsDir + kFile.substr(0, kFile.size() - 3)); }, "",
         nullptr, noLogFile},
        {"cut inside the database",
         [](auto&) { return One(kTail.substr(0, kTail.size() - 1)); }, "", nullptr,
         [](const std::string& root) { EXPECT_FALSE(testutil::Exists(root + "client/data/arch/a.qdb")); }},
        {"directory name of length 0", [](auto&) { return One(U32(DirRecord) + U32(0) + kTail); }, ""},
        {"file name of length 0", [](auto&) { return One(U32(FileRecord) + U32(0) + U32(0) + kTail); }, ""},
        {"name length 512", [](auto&) { return One(U32(FileRecord) + U32(512) + std::string(600, 'n') + kTail); }, ""},
        {"name longer than the volume", [](auto&) { return One(U32(DirRecord) + U32(100) + "\\data\\"); }, ""},
        {"data size beyond the volume",
         [](auto&) { return One(kLogsDir + Record(FileRecord, "\\data\\logs\\a.txt") + U32(1000) + "abc"); }, "",
         nullptr, noLogFile},
        {"data size of 4 GiB - 1",
         [](auto&) { return One(kLogsDir + Record(FileRecord, "\\data\\logs\\a.txt") + U32(0xFFFFFFFF) + kTail); },
         ""},
        {"database size beyond the volume",
         [](auto&) { return One(Record(DirRecord, "\\data\\arch\\") + Record(DbRecord, "\\data\\arch\\a.qdb") + U32(50) + "DB"); },
         ""},
        {"unknown kinds", [](auto&) { return One(U32(7) + U32(0xFFFFFFFF) + kLogsDir + kFile + U32(5) + kTail); }, kDb,
         nullptr, [](const std::string& root) { EXPECT_EQ(testutil::ReadFile(root + "client/data/logs/a.txt"), "abcdef"); }},
        {"continuation to itself", [](auto&) { return One(kLogsDir + Record(NextVolumeRecord, "C:\\old\\v_01.dat")); }, ""},
        {"continuation loop",
         [](auto&) {
             // Each of the two volumes names the other as its continuation, so reading would go
             // round forever if it did not stop.
             return std::vector<std::pair<std::string, std::string>>{
                 {"v_01.dat", Record(NextVolumeRecord, "v_02.dat")},
                 {"v_02.dat", kLogsDir + Record(NextVolumeRecord, "D:\\x\\v_01.dat")}};
         },
         ""},
        {"continuation to a parent", [](auto&) { return One(Record(NextVolumeRecord, "C:\\old\\..")); }, ""},
        {"continuation without a file name", [](auto&) { return One(Record(NextVolumeRecord, "C:\\old\\")); }, ""},
        {"file climbing out",
         [](auto&) { return One(kLogsDir + Record(FileRecord, "\\data\\logs\\..\\..\\..\\outside\\victim.txt", "evil") + kTail); },
         kDb},
        {"directory climbing out",
         [](auto&) { return One(Record(DirRecord, "\\data\\logs\\..\\..\\..\\outside\\new\\") + kTail); }, kDb},
        {"climbing through the unpacking rewrite",
         [](auto&) { return One(Record(FileRecord, "\\data\\files\\X\\..\\..\\..\\..\\outside\\evil.txt", "evil") + kTail); },
         kDb},
        {"absolute native path",
         [](const std::string& root) { return One(Record(FileRecord, root + "outside/evil.txt", "evil") + kTail); }, kDb},
        {"drive letter", [](auto&) { return One(Record(FileRecord, "C:\\evil.txt", "evil") + kTail); }, kDb},
        {"network path", [](auto&) { return One(Record(FileRecord, "\\\\server\\share\\evil.txt", "evil") + kTail); }, kDb},
        {"doubled backslash inside",
         [](auto&) { return One(kLogsDir + Record(FileRecord, "\\data\\logs\\\\evil.txt", "evil") + kTail); }, kDb},
        {"outside the allowed folders",
         [](auto&) {
             // A file directly under the root, a file in the database folder, an unlisted folder,
             // a folder that only shares the logs prefix, and a file name ending in a separator.
             // None of them may be created, yet the run still reaches the database.
             return One(Record(FileRecord, "\\evil.txt", "evil") + Record(FileRecord, "\\data\\arch\\evil.txt", "evil") +
                        Record(DirRecord, "\\data\\other\\") + Record(FileRecord, "\\data\\logsx\\evil.txt", "evil") +
                        Record(FileRecord, "\\data\\logs\\", "evil") + kTail);
         },
         kDb,
         nullptr,
         [](const std::string& root) { EXPECT_FALSE(testutil::Exists(root + "client/data/other")); }},
        {"prefix before the files folder is dropped",
         [](auto&) {
             return One(Record(DirRecord, "..\\..\\data\\files\\X\\") + Record(FileRecord, "..\\..\\data\\files\\X\\a.txt", "A") +
                        kTail);
         },
         kDb, nullptr,
         [](const std::string& root) {
             EXPECT_EQ(testutil::ReadFile(root + "client/data/files/archtemp/X/a.txt"), "A");
         }},
        {"database climbing out", [](auto&) { return One(Record(DbRecord, "\\data\\arch\\..\\..\\outside\\x.qdb", DbBytes())); }, ""},
        {"database in a sub-folder",
         [](auto&) { return One(Record(DirRecord, "\\data\\arch\\sub\\") + Record(DbRecord, "\\data\\arch\\sub\\x.qdb", DbBytes())); },
         ""},
        {"database outside its folder",
         [](auto&) { return One(kLogsDir + Record(DbRecord, "\\data\\logs\\x.qdb", DbBytes())); }, ""},
        {"link on the way to a directory or a file",
         [](auto&) { return One(Record(DirRecord, "\\data\\logs\\sub\\") + Record(FileRecord, "\\data\\logs\\victim.txt", "evil") + kTail); },
         kDb, [](const std::string& root) { Link(root, "client/data/logs", "outside"); }},
        {"link on the way into the unpacking folder",
         [](auto&) { return One(Record(DirRecord, "\\data\\files\\X\\") + Record(FileRecord, "\\data\\files\\X\\a.txt", "A") + kTail); },
         kDb, [](const std::string& root) { Link(root, "client/data/files/archtemp", "outside"); }},
        {"link as the database folder", [](auto&) { return One(kTail); }, "",
         [](const std::string& root) { Link(root, "client/data/arch", "outside"); }},
        {"second database record",
         [](auto&) { return One(kTail + Record(DbRecord, "\\data\\arch\\b.qdb", DbBytes())); }, "", nullptr,
         [](const std::string& root) { EXPECT_FALSE(testutil::Exists(root + "client/data/arch/b.qdb")); }},
        {"database record that is no database",
         [](auto&) { return One(Record(DirRecord, "\\data\\arch\\") + Record(DbRecord, "\\data\\arch\\a.qdb", "not a database at all")); },
         "", nullptr,
         [](const std::string& root) { EXPECT_FALSE(testutil::Exists(root + "client/data/arch/a.qdb")); }},
        {"control characters in names",
         [](auto&) {
             // Tab, newline and DEL in names. The first directory record is refused, so only the
             // logs folder itself appears, and it must stay empty.
             return One(Record(DirRecord, "\\data\\logs\\d\tx\\") + kLogsDir +
                        Record(FileRecord, "\\data\\logs\\a\nb.txt", "evil") +
                        Record(FileRecord, "\\data\\logs\\c\x7F.txt", "evil") + kTail);
         },
         kDb, nullptr,
         [](const std::string& root) {
             EXPECT_TRUE(fs::is_empty(root + "client/data/logs"));
         }},
        {"continuation that is a pipe", [](auto&) { return One(kLogsDir + Record(NextVolumeRecord, "v_02.dat")); }, "",
         [](const std::string& root) { ASSERT_EQ(::mkfifo((root + "vols/v_02.dat").c_str(), 0600), 0); }},
        {"continuation that is a folder", [](auto&) { return One(kLogsDir + Record(NextVolumeRecord, "v_02.dat")); }, "",
         [](const std::string& root) { testutil::MakeDirs(root + "vols/v_02.dat"); }},
        // Like any existing entry outside the unpacking folder, the link stays as it is.
        {"link as the target file", [](auto&) { return One(kLogsDir + kFile + kTail); }, kDb,
         [](const std::string& root) { Link(root, "client/data/logs/a.txt", "outside/victim.txt"); },
         [](const std::string& root) { EXPECT_TRUE(fs::is_symlink(root + "client/data/logs/a.txt")); }},
    };
}

// Nothing but the allowed places below the destination, the untouched outside folder and the
// volumes; no file left under its temporary name.
void ExpectContained(const std::string& root)
{
    // Paths are relative to the case root without a leading '/', because root ends in '/'.
    const std::vector<std::string> exact{"client", "client/data", "client/data/files", "outside", "outside/victim.txt",
                                         "vols"};
    // Prefixes: any path starting with one of these is allowed.
    const std::vector<std::string> under{"client/data/files/archtemp", "client/data/logs", "client/data/arch", "vols/"};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Cuts off the root, so "client/data/logs/a.txt" is matched against the lists above.
        const std::string rel = it->path().string().substr(root.size());
        bool ok = std::find(exact.begin(), exact.end(), rel) != exact.end();
        for (const std::string& u : under)
            ok = ok || rel.compare(0, u.size(), u) == 0;
        EXPECT_TRUE(ok) << "written outside the allowed places: " << rel;
    }
    EXPECT_TRUE(PendingFiles(root).empty());
    // Links pointing outside must not have let anything overwrite this file.
    EXPECT_EQ(testutil::ReadFile(root + "outside/victim.txt"), "keep");
}

TEST_F(DearchTest, DamagedAndHostileArchivesNeverWriteOutsideAndAlwaysEnd)
{
    int n = 0;
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, so links, pipes and files from one case cannot affect the
        // next.
        const std::string root = sandbox.path() + "case" + std::to_string(++n) + "/";
        testutil::MakeDirs(root + "client");
        testutil::MakeDirs(root + "vols");
        testutil::WriteFile(root + "outside/victim.txt", "keep");
        // Setup runs before the volumes are written; the pipe and folder continuation cases rely
        // on their entry being in place first.
        if (c.setup)
            c.setup(root);
        const auto volumes = c.volumes(root);
        for (const auto& [name, bytes] : volumes)
            testutil::WriteFile(root + "vols/" + name, bytes);
        char path[kArchVolumePathSize];
        // The first listed volume is the start; the others are found only through continuation
        // records.
        std::snprintf(path, sizeof path, "%s", (root + "vols/" + volumes.front().first).c_str());

        // The log keeps growing across cases, so the count is taken before each run and compared
        // after it.
        const int explained = LoggedCount("DEARCH: архив не распакован [");
        EXPECT_EQ(DEARCH(nullptr, root + "client/", path), c.result);
        // An unpack that stops says why; one that completes has nothing to explain.
        EXPECT_EQ(LoggedCount("DEARCH: архив не распакован [") - explained, c.result.empty() ? 1 : 0);

        ExpectContained(root);
        if (c.check)
            c.check(root);
    }
    // None of these cases may show a message box, including those that stop.
    EXPECT_TRUE(actions.boxes.empty());
}

// What stops an unpack is in the log: the volume, the offset of the record and what was wrong
// there, so that a failed connect can be followed up.
TEST_F(DearchTest, WhatStopsTheUnpackIsLoggedWithTheVolumeAndTheOffset)
{
    // Offsets count from the start of the volume to the start of the record that failed, so
    // records following the logs directory report its size.
    const size_t logsDir = kLogsDir.size();
    const size_t fileHeader = Record(FileRecord, "\\data\\logs\\a.txt").size();
    const std::string notAnArchive = "This file is no archive of ours!";
    struct Case {
        const char* what;
        std::string bytes;
        size_t offset;
        std::string problem;
    };
    // For example, the 32-byte text of "not an archive" is read as 8 words of unknown kind and
    // ends at offset 32. "name longer than the volume" leaves 6 bytes after its two four-byte
    // fields.
    const Case cases[] = {
        {"not an archive", notAnArchive, notAnArchive.size(),
         "архив кончился без записи базы данных (слов неизвестного вида пропущено: 8)"},
        {"no database", kLogsDir + kFile, logsDir + kFile.size(),
         "архив кончился без записи базы данных (слов неизвестного вида пропущено: 0)"},
        {"cut inside a kind", kLogsDir + U32(1).substr(0, 2), logsDir,
         "вид записи не прочитан (прочитано 2 б из 4 б: том кончился)"},
        {"cut inside a name length", kLogsDir + U32(1) + U32(16).substr(0, 3), logsDir,
         "поле длины имени не прочитано (прочитано 3 б из 4 б: том кончился)"},
        {"name length 512", U32(FileRecord) + U32(512) + std::string(600, 'n') + kTail, 0,
         "недопустимая длина имени 512 б (от 1 до 511 б)"},
        {"directory name of length 0", U32(DirRecord) + U32(0) + kTail, 0,
         "недопустимая длина имени 0 б (от 1 до 511 б)"},
        {"name longer than the volume", U32(DirRecord) + U32(100) + "\\data\\", 0,
         "имя длиной 100 б выходит за конец тома (в томе осталось 6 б)"},
        {"cut inside a data size", kLogsDir + kFile.substr(0, fileHeader + 2), logsDir,
         "поле размера данных не прочитано (прочитано 2 б из 4 б: том кончился)"},
        {"cut inside the data", kLogsDir + kFile.substr(0, kFile.size() - 3), logsDir,
         "данные размером 6 б выходят за конец тома (в томе осталось 3 б)"},
        {"database record that is no database",
         kLogsDir + Record(DbRecord, "\\data\\arch\\a.qdb", "not a database at all"), logsDir,
         "запись базы данных не содержит базы SQLite"},
        {"second database record", kTail + Record(DbRecord, "\\data\\arch\\b.qdb", DbBytes()), kTail.size(),
         "вторая запись базы данных [\\data\\arch\\b.qdb]"},
        {"continuation without a file name", Record(NextVolumeRecord, "C:\\old\\"), 0,
         "недопустимое имя следующего тома [C:\\old\\]"},
        {"continuation to itself", kLogsDir + Record(NextVolumeRecord, "C:\\old\\" + plat::FileNameOf(first)), logsDir,
         "следующий том не открыт [" + first + "]: этот том уже прочитан"},
        {"missing continuation", kLogsDir + Record(NextVolumeRecord, "gone_02.dat"), logsDir,
         "следующий том не найден [" + vols + "gone_02.dat]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = sandbox.path() + "dest" + std::to_string(++n) + "/";
        testutil::MakeDirs(dest);
        // The same start volume is rewritten for each case, while each case unpacks into a fresh
        // destination folder.
        testutil::WriteFile(first, c.bytes);
        std::snprintf(readPath, sizeof readPath, "%s", first.c_str());

        EXPECT_EQ(DEARCH(nullptr, dest, readPath), "");

        EXPECT_TRUE(Logged("DEARCH: архив не распакован [" + first + "], смещение " + std::to_string(c.offset) + ": " +
                           c.problem));
        // n explanations so far, one per case, because the log is not cleared between cases.
        EXPECT_EQ(LoggedCount("DEARCH: архив не распакован ["), n);
    }
    // Of all the cases, only the missing continuation shows a box.
    EXPECT_EQ(actions.boxes, std::vector<std::string>{"Файл [" + vols + "gone_02.dat] не найден !"});

    // A start volume that cannot be opened is explained without an offset and with the system's
    // text for the error.
    std::snprintf(readPath, sizeof readPath, "%s", (vols + "missing.dat").c_str());
    EXPECT_EQ(DEARCH(nullptr, client, readPath), "");
    EXPECT_TRUE(Logged("DEARCH: архив не распакован [" + vols + "missing.dat]: том не открыт (" +
                       plat::ErrorText(ENOENT) + ")"));
}

TEST_F(DearchTest, RefusedNamesGiveTheLinesOfATargetThatCannotBeCreated)
{
    // Every name here climbs out with "..". The refused database record leaves the run without a
    // result.
    const std::string bytes = Record(DirRecord, "\\data\\logs\\..\\x\\") +
                              Record(FileRecord, "\\data\\logs\\..\\x.txt", "evil") +
                              Record(DbRecord, "\\data\\arch\\..\\x.qdb", DbBytes());
    testutil::WriteFile(first, bytes);

    EXPECT_EQ(Unpack(first), "");

    // The directory error gives the client path followed by the raw archive name, with no
    // conversion.
    EXPECT_TRUE(Logged("DEARCH Error create directory (" + client + "\\data\\logs\\..\\x\\)"));
    EXPECT_TRUE(Logged("DEARCH Error open file (\\data\\logs\\..\\x.txt)"));
    EXPECT_TRUE(Logged("ERROR #300 DEARCH"));
    std::vector<std::string> red;
    // Failures appear in the window as bold red lines, in the order of the records.
    for (const archtest::WindowLine& l : window.lines)
        if (l.color == kColorRed && l.style == kStyleBold)
            red.push_back(l.text);
    EXPECT_EQ(red, (std::vector<std::string>{"Ошибка создания каталога: " + client + "\\data\\logs\\..\\x\\",
                                             "Ошибка распаковки: \\data\\logs\\..\\x.txt"}));
}

// Folders and small files are written on helper threads, several messages at once; what is
// shown and logged of each must still follow the archive, failures and the counter included.
// Message 5's folder is taken by a file, message 8's file by a folder; so are those of message
// 45 and 48, when the helper threads run.
TEST_F(DearchTest, LinesFollowTheArchiveWhileMessagesAreWrittenSideBySide)
{
    constexpr int kMessages = 60;
    // Messages 5 and 45 find a file where their folder should be; messages 8 and 48 find a folder
    // where their file should be.
    auto folderTaken = [](int i) { return i % 40 == 5; };
    auto fileTaken = [](int i) { return i % 40 == 8; };
    auto folder = [](int i) { return MessageFolder(i, "\\"); };
    auto nativeFolder = [](int i) { return MessageFolder(i, "/"); };
    std::string bytes;
    std::vector<std::string> expectedLog, expectedWindow;
    // Starts at 1 and moves only after a written file. Messages 0 to 4 show 1 to 5; message 5
    // fails and shows 6, and so message 6 shows 6 again.
    int counter = 1;
    for (int i = 0; i < kMessages; ++i) {
        const std::string dir = "\\data\\files\\" + folder(i) + "\\";
        const std::string file = dir + "f.txt";
        // Sizes from 100 to 159 bytes make each file's size line distinct.
        const std::string data = Pattern(100 + size_t(i), i);
        bytes += Record(DirRecord, dir) + Record(FileRecord, file, data);
        const std::string unpackedDir = "data\\files\\archtemp\\" + folder(i) + "\\";
        const std::string unpackedFile = unpackedDir + "f.txt";
        const std::string size = std::to_string(data.size());
        expectedLog.push_back("DEARCH SZ=[" + std::to_string(dir.size()) + "] FN=[" + dir + "]");
        if (folderTaken(i)) {
            expectedLog.push_back("DEARCH Error create directory (" + client + unpackedDir + ")");
            expectedWindow.push_back("Ошибка создания каталога: " + client + unpackedDir);
        }
        expectedLog.push_back("DEARCH SZ=[" + std::to_string(file.size()) + "] FN=[" + file + "]");
        expectedLog.push_back("DEARCH FS=[" + size + "]");
        expectedWindow.push_back("Распаковка " + std::to_string(counter) + ": " + unpackedFile);
        // A message whose folder could not be made logs no read or write line. A message whose
        // file place is taken still logs both before its error.
        if (!folderTaken(i)) {
            expectedLog.push_back("Прочитано " + size + " б из " + size + " б");
            expectedLog.push_back("Записано " + size + " б из " + size + " б");
        }
        if (folderTaken(i) || fileTaken(i)) {
            expectedLog.push_back("DEARCH Error open file (" + unpackedFile + ")");
            expectedWindow.push_back("Ошибка распаковки: " + unpackedFile);
        } else {
            ++counter;
        }
    }
    bytes += Record(DirRecord, "\\data\\arch\\") + Record(DbRecord, "\\data\\arch\\a.qdb", DbBytes());
    testutil::WriteFile(first, bytes);
    for (int i = 0; i < kMessages; ++i) {
        if (folderTaken(i))
            Put(client + "data/files/archtemp/" + nativeFolder(i), "a file in the folder's place");
        if (fileTaken(i))
            Put(client + "data/files/archtemp/" + nativeFolder(i) + "/f.txt/inside/x", "a folder in the file's place");
    }

    EXPECT_EQ(Unpack(first), "/data/arch/a.qdb");

    // Exact equality checks order as well as content, even with the helper threads writing side by
    // side.
    EXPECT_EQ(RecordLines("\\data\\files"), expectedLog);
    EXPECT_EQ(WindowTexts(), expectedWindow);
    for (int i = 0; i < kMessages; ++i) {
        if (folderTaken(i) || fileTaken(i))
            continue;
        EXPECT_EQ(Get(client + "data/files/archtemp/" + nativeFolder(i) + "/f.txt"), Pattern(100 + size_t(i), i));
    }
    EXPECT_TRUE(PendingFiles(sandbox.path()).empty());
}

// The entries below a folder, by path (folders end in '/').
std::set<std::string> EntriesBelow(const std::string& root)
{
    // Errors end the walk quietly; folders get a trailing '/' so they cannot be mistaken for files
    // of the same name.
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(it->path().string() + (it->is_directory() ? "/" : ""));
    return out;
}

// The client's log files are never replaced, also not by the helper threads: the archive's copy
// is skipped with its line in the archive's order, the counter stays, and the unpack names
// exactly the files and folders it created.
TEST_F(DearchTest, ExistingFilesOutsideTheUnpackingFolderStayAndTheUnpackNamesWhatItCreated)
{
    constexpr int kMessages = 60; // more than the reader writes before the helper threads start
    // i = 3, 10, ..., 59: 9 of the 60 messages already have their log file.
    auto exists = [](int i) { return i % 7 == 3; };
    std::vector<std::string> expectedLog, expectedWindow;
    std::string bytes;
    int counter = 1;
    for (int i = 0; i < kMessages; ++i) {
        const std::string dir = "\\data\\logs\\" + MessageFolder(i, "\\") + "\\";
        const std::string file = dir + "f.txt";
        const std::string size = std::to_string(100 + i);
        bytes += Record(DirRecord, dir) + Record(FileRecord, file, Pattern(100 + size_t(i), i));
        expectedLog.push_back("DEARCH SZ=[" + std::to_string(dir.size()) + "] FN=[" + dir + "]");
        expectedLog.push_back("DEARCH SZ=[" + std::to_string(file.size()) + "] FN=[" + file + "]");
        expectedLog.push_back("DEARCH FS=[" + size + "]");
        // Log files are shown under their archive names, while the files in archtemp earlier
        // showed a client-relative name.
        expectedWindow.push_back("Распаковка " + std::to_string(counter) + ": " + file);
        if (exists(i)) {
            expectedLog.push_back("Файл уже существует, копия из архива пропущена: " + file);
            expectedWindow.push_back("Файл уже существует, копия из архива пропущена: " + file);
            continue;
        }
        expectedLog.push_back("Прочитано " + size + " б из " + size + " б");
        expectedLog.push_back("Записано " + size + " б из " + size + " б");
        ++counter;
    }
    bytes += Record(DirRecord, "\\data\\arch\\") + Record(DbRecord, "\\data\\arch\\a.qdb", DbBytes());
    testutil::WriteFile(first, bytes);
    for (int i = 0; i < kMessages; ++i)
        if (exists(i))
            Put(client + "data/logs/" + MessageFolder(i, "/") + "/f.txt", "the client's own");
    // Snapshot taken before the run, so only entries the unpack added are compared with what it
    // reports.
    const std::set<std::string> before = EntriesBelow(client);

    // Filled by DEARCH with the files and folders it created.
    UnpackRecord created;
    std::snprintf(readPath, sizeof readPath, "%s", first.c_str());
    EXPECT_EQ(DEARCH(nullptr, client, readPath, &created), "/data/arch/a.qdb");

    EXPECT_EQ(RecordLines("\\data\\logs"), expectedLog);
    EXPECT_EQ(WindowTexts(), expectedWindow);
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(Get(client + "data/logs/" + MessageFolder(i, "/") + "/f.txt"),
                  exists(i) ? "the client's own" : Pattern(100 + size_t(i), i));

    std::set<std::string> made;
    for (const std::string& f : created.files)
        EXPECT_TRUE(made.insert(plat::ToSystemPath(f)).second) << f;
    for (const std::string& f : created.folders)
        EXPECT_TRUE(made.insert(plat::ToSystemPath(f) + "/").second) << f;
    std::set<std::string> appeared;
    for (const std::string& e : EntriesBelow(client))
        if (!before.count(e))
            appeared.insert(e);
    EXPECT_EQ(made, appeared);
    // Here 60 - 9 = 51 files are written, and the counter ends at 52, the extra one being the
    // database.
    EXPECT_EQ(created.files.size(), size_t(counter)); // the files written and the database
}

TEST_F(DearchTest, StartingVolumeMustBeARegularFile)
{
    testutil::MakeDirs(vols + "folder.dat");
    // The pipe never gets a writer, so the test also expects that trying it as a start volume
    // returns.
    ASSERT_EQ(::mkfifo((vols + "pipe.dat").c_str(), 0600), 0); // nobody writes it
    for (const char* name : {"nothing.dat", "folder.dat", "pipe.dat"}) {
        EXPECT_EQ(Unpack(vols + name), "") << name;
        EXPECT_EQ(LoggedCount("ERROR #300 DEARCH"), 1) << name;
        // A start that is not a regular file is turned away before any disk-space line is written.
        EXPECT_EQ(LoggedCount("Недостаточно места на диске."), 0) << name;
        // Deleting the current log file lets the next name's counts start from zero.
        std::filesystem::remove(CurrentLogFilePath());
    }
    // None of these three starts puts a line in the window.
    EXPECT_TRUE(window.lines.empty());
}

TEST_F(DearchTest, VolumeReachedAgainUnderAnotherNameEndsTheReading)
{
    testutil::WriteFile(first, kLogsDir + kFile + Record(NextVolumeRecord, "alias_02.dat"));
    // The continuation is a symbolic link back to the first volume, so it reaches the same file
    // under another name.
    fs::create_symlink(first, vols + "alias_02.dat");

    EXPECT_EQ(Unpack(first), "");

    // The link's target was already read, so its file record shows only once and the run ends
    // without the database.
    EXPECT_EQ(WindowTextsStartingWith("Распаковка ").size(), 1u) << "the volume was read once";
    EXPECT_TRUE(Logged("ERROR #300 DEARCH"));
}

TEST_F(DearchTest, TemporaryNamesNeverReplaceUnpackedOrExistingFiles)
{
    // An existing file with a temporary-looking name, which must not be replaced or removed.
    Put(client + "data/logs/keep.~part", "existing");
    testutil::WriteFile(first, kLogsDir + Record(FileRecord, "\\data\\logs\\a.~part", "P") +
                                   Record(FileRecord, "\\data\\logs\\a", "A") +
                                   Record(FileRecord, "\\data\\logs\\keep", "K") + kTail);

    EXPECT_EQ(Unpack(first), kDb);

    // A record named like a temporary file is written as ordinary data.
    EXPECT_EQ(Get(client + "data/logs/a.~part"), "P");
    EXPECT_EQ(Get(client + "data/logs/a"), "A");
    EXPECT_EQ(Get(client + "data/logs/keep"), "K");
    EXPECT_EQ(Get(client + "data/logs/keep.~part"), "existing");
    // No name starting with ".~part-" remains once the run completes.
    EXPECT_TRUE(PendingFiles(client).empty());
}

TEST_F(DearchTest, NamesWithControlCharactersAreRefusedAndNeverLoggedRaw)
{
    // A carriage return and an escape sequence inside a name; the record is refused, and the run
    // goes on to the database.
    testutil::WriteFile(first, kLogsDir + Record(FileRecord, "\\data\\logs\\a\rb\x1B[2J.txt", "evil") + kTail);

    EXPECT_EQ(Unpack(first), kDb);

    EXPECT_TRUE(fs::is_empty(client + "data/logs"));
    // Each control character in the logged name is replaced by '?'.
    EXPECT_TRUE(Logged("DEARCH Error open file (\\data\\logs\\a?b?[2J.txt)"));
    for (const std::string& line : LogLines())
        for (unsigned char c : line)
            EXPECT_FALSE(c < 0x20 && c != '\t') << line;
    for (const archtest::WindowLine& l : window.lines)
        for (unsigned char c : l.text)
            EXPECT_GE(c, 0x20) << l.text;
}

} // namespace
