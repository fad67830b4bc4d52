// A run never lets an attachment go unless it is whole in the archive: names that program text
// cannot hold, folders that cannot be searched, files that cannot be read, attachments in both
// layouts, control characters from the database, and what killed runs leave behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ArchiveRunFixture.h"
#include "CreateNewArch.h"
#include "Dearch.h"
#include "Debugsave.h"
#include "Files.h"
#include "IniFile.h"
#include "MoveAllToArch.h"
#include "Paths.h"
#include "Permissions.h"
#include "TestProcess.h"
#include "VolumeRecord.h"

namespace {

using namespace archrun;

std::string Utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// Every regular file below a folder (native), by its path relative to it as the system names it,
// with its bytes.
std::map<std::string, std::string> RawFilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink())
            files[fs::relative(it->path(), folder).string()] = testutil::ReadFile(it->path().string());
    return files;
}

// The files of each message's attachment folder wherever it lies below root (native): by the
// message's reference and the path below its folder.
std::map<std::string, std::string> ByMessage(const std::string& root, const std::set<std::string>& refs)
{
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : RawFilesBelow(root)) {
        const fs::path p(path);
        fs::path below;
        std::string ref;
        for (const auto& part : p) {
            if (!ref.empty())
                below /= part;
            else if (refs.count(part.string()))
                ref = part.string();
        }
        if (!ref.empty())
            out[ref + "/" + below.string()] = bytes;
    }
    return out;
}

class WholeOrKeptTest : public ArchiveRunTest {
protected:
    void TearDown() override
    {
        plat::SetDirSyncObserverForTests({});
        ArchiveRunTest::TearDown();
    }

    int AddMessage(const std::string& ref)
    {
        FixtureMessage m;
        m.referens = ref;
        const int id = fixture->AddMessage(m);
        refs.insert(plat::ToSystemPath(ref));
        return id;
    }
    // A file of a message's attachment folder in the flat layout, by a name as the system gives it.
    void PutAttachment(const std::string& ref, const std::string& rawName, const std::string& bytes)
    {
        ASSERT_TRUE(testutil::WriteFile(Native(client + "data/files/" + ref + "/") + rawName, bytes)) << rawName;
    }
    // The message's folder in the folder-and-date layout (native).
    std::string Filed(const std::string& ref) const
    {
        return Native(client + "data/files/Входящие/" + DateOf(1700000000) + "/" + ref + "/");
    }
    std::string Flat(const std::string& ref) const { return Native(client + "data/files/" + ref + "/"); }

    // The messages the clear-job files of the run list.
    std::set<int> Listed() const
    {
        std::set<int> ids;
        for (const std::string& name : ClearJobFiles()) {
            const std::vector<std::string> lines = testutil::ReadLines(client + "clearjob/" + name);
            for (size_t i = 1; i < lines.size(); i += 5)
                ids.insert(std::atoi(lines[i].c_str()));
        }
        return ids;
    }
    bool KeptBackInRed(int id, const std::string& problemEnd) const
    {
        const std::string head = "Вложения сообщения не могут быть заархивированы полностью, пропуск: [MID " +
                                 std::to_string(id) + "] ";
        for (const auto& l : window.lines)
            if (l.color == kColorRed && l.style == kStyleBold && l.text.rfind(head, 0) == 0 &&
                l.text.ends_with(problemEnd))
                return true;
        return false;
    }
    // Unpacks the first archive of the day into client/unpacked/; the attachment files it holds.
    std::map<std::string, std::string> Unpacked()
    {
        char path[kArchVolumePathSize];
        std::snprintf(path, sizeof path, "%s", DataFile(1).c_str());
        fs::create_directories(client + "unpacked");
        EXPECT_NE(DEARCH(nullptr, client + "unpacked/", path), "");
        return ByMessage(client + "unpacked/data/files/archtemp/", refs);
    }
    bool RecordOf(const std::string& ref)
    {
        for (const ArchRecord& r : Parse(DataFile(1)))
            if (r.name.find("\\" + ref + "\\") != std::string::npos)
                return true;
        return false;
    }

    std::set<std::string> refs; // native
};

// Names as the system gives them, through the writer and the reader: each is either refused
// before anything of its message is written, or comes back byte for byte. None is stored and
// then lost.
TEST_F(WholeOrKeptTest, NameWalkEachNameIsKeptBackOrComesBackByteForByte)
{
    struct Walk {
        std::vector<std::string> names; // as the system names them, '/' between folders
        bool holds;
    };
    std::vector<Walk> walk;
    // Every letter of the code page, in the name as the table maps it.
    for (int c = 0x20; c <= 0xFF; ++c)
        if (c != '/' && c != 0x7F)
            walk.push_back({{plat::ToSystemPath(std::string("x") + char(c) + ".txt")}, c != '\\' && c != ':'});
    // The letters that the table maps elsewhere (it holds Kazakh letters at their places).
    for (char32_t c : {0x0402, 0x0403, 0x0453, 0x0409, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x0459, 0x045A,
                       0x045C, 0x045B, 0x045F, 0x0408, 0x0490, 0x0491, 0x0458, 0x0405, 0x0455})
        walk.push_back({{Utf8Of(c) + ".txt"}, false});
    // Letters outside it.
    for (char32_t c : {0x00E9, 0x00EF, 0x00DF, 0x5831, 0x1F600, 0x0100, 0x2603})
        walk.push_back({{"x" + Utf8Of(c) + ".txt"}, false});
    // Bytes that are not UTF-8: lone bytes, an overlong '/', a cut sequence, a surrogate, beyond Unicode.
    for (const char* bad : {"\xff.txt", "\x80.txt", "a\xc0\xaf" "b", "\xe2\x82.txt", "\xed\xa0\x80.txt",
                            "\xf4\x90\x80\x80.txt"})
        walk.push_back({{bad}, false});
    // Long names: the longest a folder holds, and a path whose record name would be too long.
    std::string longName;
    for (int i = 0; i < 126; ++i)
        longName += Utf8Of(0x0436);
    walk.push_back({{longName + ".t"}, true});
    walk.push_back({{std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c')}, false});
    // A folder whose name the table lacks, and two names that would be stored as one.
    walk.push_back({{"\xc3\xa9/inner.txt"}, false});
    walk.push_back({{"?.txt", "\xc3\xa9.txt"}, false});
    walk.push_back({{"?.txt"}, true});

    std::vector<int> ids;
    fixture->Begin();
    for (size_t i = 0; i < walk.size(); ++i) {
        const std::string ref = "W" + std::to_string(i);
        ids.push_back(AddMessage(ref));
        for (const std::string& name : walk[i].names)
            PutAttachment(ref, name, "content of " + ref + " " + name);
    }
    fixture->Commit();
    fixture.reset();

    CreateNewArch("Имена");

    ASSERT_TRUE(Logged("Архивация завершена успешно!"));
    const std::set<int> listed = Listed();
    const std::map<std::string, std::string> unpacked = Unpacked();
    int refused = 0;
    for (size_t i = 0; i < walk.size(); ++i) {
        const std::string ref = "W" + std::to_string(i);
        SCOPED_TRACE(ref + " " + walk[i].names.front());
        EXPECT_EQ(listed.count(ids[i]) == 1, walk[i].holds);
        const std::map<std::string, std::string> filed = RawFilesBelow(Filed(ref));
        for (const std::string& name : walk[i].names) {
            const std::string bytes = "content of " + ref + " " + name;
            if (listed.count(ids[i])) {
                EXPECT_EQ(unpacked.count(ref + "/" + name) ? unpacked.at(ref + "/" + name) : "<missing>", bytes);
            } else {
                EXPECT_EQ(filed.count(name) ? filed.at(name) : "<missing>", bytes) << "stays in the client";
            }
        }
        if (!listed.count(ids[i])) {
            ++refused;
            EXPECT_FALSE(RecordOf(ref)) << "nothing of a refused message is written";
            EXPECT_TRUE(KeptBackInRed(ids[i], "")) << ids[i];
        }
    }
    EXPECT_EQ(ErrorCount, refused);
    EXPECT_TRUE(Logged("Вложения сообщения не могут быть заархивированы полностью, пропуск: [MID " +
                       std::to_string(ids[walk.size() - 2]) + "] " + client + "data/files/Входящие/" +
                       DateOf(1700000000) + "/W" + std::to_string(walk.size() - 2) +
                       "/?.txt: имя не представимо в кодовой странице"));
}

// A folder that may be read but not searched lists as empty to a listing that drops every entry
// whose status cannot be read; a file that cannot be read stopped every run. Tested without the
// superuser's override of permissions.
TEST_F(WholeOrKeptTest, FoldersThatCannotBeSearchedAndFilesThatCannotBeReadStay)
{
    const int good = AddMessage("GOOD");
    PutAttachment("GOOD", "a.txt", "good");
    const int noSearch = AddMessage("NOSEARCH");
    PutAttachment("NOSEARCH", "a.txt", "hidden");
    const int subNoSearch = AddMessage("SUBNOSEARCH");
    PutAttachment("SUBNOSEARCH", "top.txt", "top");
    PutAttachment("SUBNOSEARCH", "sub/b.txt", "below");
    const int unreadable = AddMessage("UNREADABLE");
    PutAttachment("UNREADABLE", "x.txt", "secret");
    fixture->AddLogFile("20200101/locked.log", "locked");
    fixture->AddLogFile("20200101/fine.log", "fine");
    fixture->AddLogFile("20200102/z.log", "z");
    fixture.reset();
    const std::vector<std::pair<std::string, mode_t>> modes = {
        {Flat("NOSEARCH"), 0400},
        {Flat("SUBNOSEARCH") + "sub", 0400},
        {Flat("UNREADABLE") + "x.txt", 0},
        {client + "data/logs/20200101/locked.log", 0},
        {client + "data/logs/20200102", 0400}};
    for (const auto& [path, mode] : modes)
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    bool holds = false;
    {
        testutil::WithoutPermissionOverride asAUser;
        holds = asAUser.Holds();
        if (holds)
            CreateNewArch("Права");
    }
    for (const auto& [path, mode] : modes)
        ::chmod(path.c_str(), fs::is_directory(path) ? 0700 : 0600);
    if (!holds)
        GTEST_SKIP() << "permission bits cannot be made to hold for this thread";

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_EQ(Listed(), std::set<int>{good});
    const std::string denied = plat::ErrorText(EACCES);
    EXPECT_TRUE(KeptBackInRed(noSearch, ": каталог не читается (" + denied + ")"));
    EXPECT_TRUE(KeptBackInRed(subNoSearch, "/sub/: каталог не читается (" + denied + ")"));
    EXPECT_TRUE(KeptBackInRed(unreadable, "/x.txt: файл не читается (" + denied + ")"));
    EXPECT_EQ(ErrorCount, 3);
    // The log folders: what cannot be read stays, with a red line; the rest went into the archive.
    EXPECT_EQ(testutil::ReadFile(client + "data/logs/20200101/locked.log"), "locked");
    EXPECT_FALSE(testutil::Exists(client + "data/logs/20200101/fine.log"));
    EXPECT_EQ(testutil::ReadFile(client + "data/logs/20200102/z.log"), "z");
    EXPECT_TRUE(RedLine("Файл протокола остаётся на месте: " + client + "data/logs/20200101/locked.log: файл не читается (" +
                        denied + ")"));
    EXPECT_EQ(Unpacked(), (std::map<std::string, std::string>{{"GOOD/a.txt", "good"}}));
}

// A file of 4 GiB or more cannot be stored (the size field has 32 bits): its message stays with
// its files, a log file of that size stays where it is, and the run archives everything else.
// The files are sparse: nothing of them is ever read.
TEST_F(WholeOrKeptTest, FilesOfFourGiBStayAndTheRunGoesOn)
{
    const int good = AddMessage("GOOD");
    PutAttachment("GOOD", "a.txt", "good");
    const int big = AddMessage("BIG");
    PutAttachment("BIG", "small.txt", "small");
    PutAttachment("BIG", "sub/huge.bin", "");
    fixture->AddLogFile("20200101/old.log", "old");
    fixture->AddLogFile("20200101/huge.log", "");
    fixture.reset();
    fs::resize_file(Flat("BIG") + "sub/huge.bin", kArchMaxFileSize);
    fs::resize_file(client + "data/logs/20200101/huge.log", kArchMaxFileSize);

    CreateNewArch("Велики");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_EQ(Listed(), std::set<int>{good});
    EXPECT_TRUE(KeptBackInRed(big, client + "data/files/Входящие/" + DateOf(1700000000) +
                                       "/BIG/sub/huge.bin: Файл слишком велик для архива"));
    EXPECT_FALSE(RecordOf("BIG"));
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_EQ(testutil::ReadFile(Filed("BIG") + "small.txt"), "small");
    EXPECT_EQ(fs::file_size(Filed("BIG") + "sub/huge.bin"), kArchMaxFileSize);
    EXPECT_TRUE(RedLine("Файл протокола остаётся на месте: " + client +
                        "data/logs/20200101/huge.log: Файл слишком велик для архива"));
    EXPECT_EQ(fs::file_size(client + "data/logs/20200101/huge.log"), kArchMaxFileSize);
    EXPECT_FALSE(testutil::Exists(client + "data/logs/20200101/old.log"));
    EXPECT_EQ(Unpacked(), (std::map<std::string, std::string>{{"GOOD/a.txt", "good"}}));
}

// A message whose reference folder is in both layouts: the flat folder is merged into the filed
// one when no name clashes; otherwise the message stays with both folders as they are.
TEST_F(WholeOrKeptTest, AttachmentsInBothLayoutsAreMergedOrTheirMessageStays)
{
    const int merge = AddMessage("MERGE");
    PutAttachment("MERGE", "b.txt", "flat b");
    PutAttachment("MERGE", "sub/c.txt", "flat c");
    ASSERT_TRUE(testutil::WriteFile(Filed("MERGE") + "a.txt", "filed a"));
    const int clash = AddMessage("CLASH");
    PutAttachment("CLASH", "a.txt", "flat a");
    ASSERT_TRUE(testutil::WriteFile(Filed("CLASH") + "a.txt", "filed a"));
    const int odd = AddMessage("ODD");
    PutAttachment("ODD", "\xc3\xa9.txt", "flat e");
    ASSERT_TRUE(testutil::WriteFile(Filed("ODD") + "a.txt", "filed a"));
    fixture.reset();

    CreateNewArch("Два размещения");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_EQ(Listed(), std::set<int>{merge});
    EXPECT_FALSE(fs::exists(Flat("MERGE")));
    EXPECT_EQ(Unpacked(), (std::map<std::string, std::string>{
                              {"MERGE/a.txt", "filed a"}, {"MERGE/b.txt", "flat b"}, {"MERGE/sub/c.txt", "flat c"}}));
    for (const auto& [id, ref] : {std::pair{clash, std::string("CLASH")}, std::pair{odd, std::string("ODD")}}) {
        EXPECT_TRUE(KeptBackInRed(id, client + "data/files/" + ref + "/ и " + client + "data/files/Входящие/" +
                                          DateOf(1700000000) + "/" + ref + "/: вложения сообщения лежат в двух каталогах"))
            << ref;
        EXPECT_EQ(RawFilesBelow(Filed(ref)), (std::map<std::string, std::string>{{"a.txt", "filed a"}})) << ref;
    }
    EXPECT_EQ(RawFilesBelow(Flat("CLASH")), (std::map<std::string, std::string>{{"a.txt", "flat a"}}));
    EXPECT_EQ(RawFilesBelow(Flat("ODD")), (std::map<std::string, std::string>{{"\xc3\xa9.txt", "flat e"}}));
    EXPECT_TRUE(Logged("Невозможно перенести вложения [" + client + "data/files/CLASH/] в [" + client +
                       "data/files/Входящие/" + DateOf(1700000000) + "/CLASH/]: файл [a.txt] есть в обоих"));
}

// Folder names and references from the client's database reach the log and the window with their
// control characters shown as '?': a line end cannot forge a line, an escape sequence cannot reach
// a terminal. The stored data keep them.
TEST_F(WholeOrKeptTest, ControlCharactersFromTheDatabaseNeverReachTheLogOrTheWindow)
{
    const int folder = fixture->AddFolder(4, "Папка\r\nERROR : forged folder", 1, 1);
    FixtureMessage m;
    m.folderId = folder;
    m.referens = "REF\n2025-01-01 00:00:00:000 ERROR : forged\x1b[2J";
    fixture->AddMessage(m);
    fixture.reset();

    CreateNewArch("Управляющие");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    for (const std::string& line : LogLines()) {
        EXPECT_NE(line.rfind("ERROR : forged", 0), 0u) << line;
        for (unsigned char c : line)
            EXPECT_FALSE(c < 0x20 && c != '\t') << line;
    }
    for (const archtest::WindowLine& l : window.lines)
        for (unsigned char c : l.text)
            EXPECT_GE(c, 0x20) << l.text;
    EXPECT_TRUE(Logged("Добавление рабочей ветки [Папка??ERROR : forged folder] в архив"));
    // The archive keeps the folder's name as stored.
    auto carried = OpenCarriedDatabase(Parse(DataFile(1)));
    ASSERT_TRUE(carried && carried->Db);
    EXPECT_EQ(Column(*carried, ("select name from folders_tbl where id=" + std::to_string(folder)).c_str()),
              std::vector<std::string>{"Папка\r\nERROR : forged folder"});
}

// What a killed run leaves: its volumes (the record names them), the temporary files of
// "archs.ini" and of registry values. The next run removes exactly those, and no other file of
// the archive folder.
TEST_F(WholeOrKeptTest, LeftoversOfKilledRunsGoAndNothingElse)
{
    FillClient();
    fixture.reset();
    const std::string killed = archives + "quor_arch_20200101_01_01.dat";
    const std::string killedNext = archives + "quor_arch_20200101_01_02.dat";
    const std::string notRecorded = archives + "quor_arch_20200101_01_03.dat";
    const std::string halfLine = archives + "quor_arch_20200101_01_04.dat";
    const std::string other = archives + "notes.dat";
    for (const std::string& path : {killed, killedNext, notRecorded, halfLine, other})
        testutil::WriteFile(path, "volume");
    // Each volume the run created is named twice, before and after its creation. The last line was
    // being written when the run was killed: its volume was never created by it.
    testutil::WriteFile(program + "data/volumes.lst",
                        killed + "\n" + killed + "\n" + killedNext + "\n" + killedNext + "\n" + halfLine);
    const long gone = testutil::EndedProcessId();
    const std::string iniTemp = program + ".archs.ini.tmp" + std::to_string(gone);
    const std::string liveIniTemp = program + ".archs.ini.tmp1"; // a process that lives on
    const std::string regTemp = env.registryRoot() + "/Software/Quillmark/Quor/5.0/.value-" + std::to_string(gone) +
                                "-Ab12Cd";
    for (const std::string& path : {iniTemp, liveIniTemp, regTemp})
        testutil::WriteFile(path, "half");

    CreateNewArch("После сбоя");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    for (const std::string& path : {killed, killedNext, iniTemp, regTemp})
        EXPECT_FALSE(testutil::Exists(path)) << path;
    for (const std::string& path : {notRecorded, halfLine, other, liveIniTemp})
        EXPECT_TRUE(testutil::Exists(path)) << path;
    EXPECT_TRUE(Logged("Удалён том незавершённого архива [" + killed + "]"));
    EXPECT_TRUE(Logged("Удалён файл прерванного запуска [" + iniTemp + "]"));
    EXPECT_TRUE(Logged("Удалён файл прерванного запуска [Software\\Quillmark\\Quor\\5.0\\.value-" +
                       std::to_string(gone) + "-Ab12Cd]"));
    EXPECT_FALSE(testutil::Exists(program + "data/volumes.lst")) << "the run's own archive is listed";
    EXPECT_TRUE(testutil::Exists(DataFile(1)));

    // A killed run that had listed its archive keeps it whole.
    const std::string listed = archives + "quor_arch_20200102_01_01.dat";
    const std::string listedNext = archives + "quor_arch_20200102_01_02.dat";
    for (const std::string& path : {listed, listedNext})
        testutil::WriteFile(path, "volume");
    testutil::WriteFile(program + "data/volumes.lst",
                        listed + "\n" + listed + "\n" + listedNext + "\n" + listedNext + "\n");
    {
        plat::IniFile ini(program + "archs.ini");
        ini.WriteString("7", "ArchName", listed);
        ASSERT_TRUE(ini.UpdateFile());
    }
    CreateNewArch("После сбоя 2");
    EXPECT_TRUE(testutil::Exists(listed));
    EXPECT_TRUE(testutil::Exists(listedNext));
    EXPECT_TRUE(testutil::Exists(DataFile(2)));
    EXPECT_FALSE(testutil::Exists(program + "data/volumes.lst"));

    // A recorded volume that cannot be removed refuses the run; the record stays for the next.
    testutil::WriteFile(killed, "volume");
    testutil::WriteFile(program + "data/volumes.lst", killed + "\n" + killed + "\n");
    ASSERT_EQ(::chmod(archives.c_str(), 0500), 0);
    bool holds = false;
    {
        testutil::WithoutPermissionOverride asAUser;
        holds = asAUser.Holds();
        if (holds)
            CreateNewArch("После сбоя 3");
    }
    ::chmod(archives.c_str(), 0700);
    if (!holds)
        GTEST_SKIP() << "permission bits cannot be made to hold for this thread";
    EXPECT_FALSE(testutil::Exists(DataFile(3)));
    EXPECT_TRUE(RedLine("Невозможно удалить файл прерванного запуска " + killed + ": " + plat::ErrorText(EACCES) +
                        ", архивация не выполнена."));
    EXPECT_TRUE(testutil::Exists(killed));
    EXPECT_TRUE(testutil::Exists(program + "data/volumes.lst"));
}

// Each volume is entered in the record, synced, before it is created: when the record cannot be
// written, the volume is not created and the run fails with nothing left behind.
TEST_F(WholeOrKeptTest, NoVolumeIsCreatedBeforeTheRecordNamesIt)
{
    FixtureMessage m;
    for (int i = 0; i < 3; ++i) {
        m.referens = "BIG-" + std::to_string(i);
        m.attachments = {{"blob.bin", std::string(3000, char('a' + i))}};
        fixture->AddMessage(m);
    }
    fixture.reset();
    SetVolumeLimitForTests(4000);

    // The first volume.
    plat::ArmWriteFault("data/volumes.lst", 0, ENOSPC);
    CreateNewArch("Без записи томов");
    plat::DisarmWriteFaults();
    EXPECT_TRUE(RedLine("Ошибка архивации. Невозможно записать список томов архива."));
    EXPECT_TRUE(RedLine("Ошибка записи в файл " + program + "data/volumes.lst: " + plat::ErrorText(ENOSPC)));
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_TRUE(ClearJobFiles().empty());

    // The first volume is created, then the disk is full for the line that notes its creation: it
    // goes again.
    plat::SetDirSyncObserverForTests([this](const std::string& path) {
        if (path == program + "data/")
            plat::ArmWriteFault("data/volumes.lst", 0, ENOSPC);
        return true;
    });
    CreateNewArch("Без отметки о создании тома");
    plat::DisarmWriteFaults();
    EXPECT_TRUE(RedLine("Ошибка записи в файл " + program + "data/volumes.lst: " + plat::ErrorText(ENOSPC)));
    EXPECT_FALSE(testutil::Exists(DataFile(1, 2)));
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_TRUE(ClearJobFiles().empty());
    EXPECT_FALSE(testutil::Exists(program + "data/volumes.lst"));

    // A further volume that the record cannot name is not created.
    plat::SetDirSyncObserverForTests({});
    ASSERT_TRUE(BeginVolumeRecord(DataFile(3)));
    ASSERT_TRUE(RecordVolumeCreated(DataFile(3)));
    const std::string src = client + "big/";
    testutil::WriteFile(src + "a.bin", std::string(3000, 'a'));
    testutil::WriteFile(src + "b.bin", std::string(3000, 'b'));
    char volume[kArchVolumePathSize] = {};
    std::snprintf(volume, sizeof volume, "%s", DataFile(3).c_str());
    plat::ArmWriteFault("data/volumes.lst", 0, ENOSPC);
    EXPECT_FALSE(ExportToArch(src, "\\big\\", volume, false, 2, ""));
    plat::DisarmWriteFaults();
    EXPECT_EQ(std::string(volume), DataFile(3));
    EXPECT_FALSE(testutil::Exists(DataFile(3, 2)));
    EXPECT_EQ(RecordedVolumes(), std::vector<std::string>{DataFile(3)});
    EXPECT_TRUE(Logged("ExportToArch2: Невозможно записать файл [" + std::to_string(ENOSPC) + "][" + program +
                       "data/volumes.lst]"));
}

// After a power loss no clear-job file may exist without the archive and its section: the archive
// folder is synced after its volumes, the program folder after the rename of "archs.ini", both
// before the clear-job file is published. A sync that fails publishes nothing.
TEST_F(WholeOrKeptTest, ArchiveAndProgramFoldersAreSyncedBeforeTheClearJob)
{
    FillClient();
    fixture.reset();
    struct Sync {
        std::string folder;
        bool sectionThen, clearJobThen;
    };
    std::vector<Sync> syncs;
    plat::SetDirSyncObserverForTests([&](const std::string& folder) {
        syncs.push_back({folder, testutil::Exists(program + "archs.ini"),
                         testutil::Exists(client + "clearjob/jobv2_0001.txt")});
        return true;
    });
    CreateNewArch("Синхронно");
    plat::SetDirSyncObserverForTests({});
    ASSERT_TRUE(Logged("Архивация завершена успешно!"));
    auto find = [&](const std::string& folder) {
        return std::find_if(syncs.begin(), syncs.end(), [&](const Sync& s) { return s.folder == folder; });
    };
    const auto archiveSync = find(archives);
    const auto programSync = find(program);
    ASSERT_NE(archiveSync, syncs.end());
    ASSERT_NE(programSync, syncs.end());
    EXPECT_LT(archiveSync, programSync);
    EXPECT_FALSE(archiveSync->sectionThen);
    EXPECT_TRUE(programSync->sectionThen);
    EXPECT_FALSE(archiveSync->clearJobThen);
    EXPECT_FALSE(programSync->clearJobThen);

    // A sync that fails: no clear-job file. The archive stays only when its section was written.
    struct Case {
        std::string folder;
        std::string red;
        bool archiveStays;
    };
    const Case cases[] = {
        {archives, "Ошибка архивации. Невозможно сохранить каталог архива " + archives + ": ", false},
        {program, "Ошибка архивации. Невозможно сохранить каталог программы " + program + ": ", true},
    };
    int run = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        window.lines.clear();
        plat::SetDirSyncObserverForTests([&c](const std::string& folder) { return folder != c.folder; });
        CreateNewArch("Сбой синхронизации");
        plat::SetDirSyncObserverForTests({});
        EXPECT_TRUE(RedLine(c.red + plat::ErrorText(EIO)));
        EXPECT_EQ(ClearJobFiles(), std::vector<std::string>{"jobv2_0001.txt"});
        EXPECT_EQ(testutil::Exists(DataFile(run)), c.archiveStays);
        EXPECT_EQ(plat::IniFile(program + "archs.ini").ReadSections().size(), size_t(c.archiveStays ? 2 : 1));
        EXPECT_EQ(window.Label(27), "0");
        if (c.archiveStays)
            ++run;
    }
}

// The run over a client directory holding all of the cases above, and the client applying the
// clear-job file: every attachment file is then in a readable archive or still in the client.
TEST_F(WholeOrKeptTest, AfterTheClientAppliesTheClearJobEveryAttachmentIsArchivedOrStillThere)
{
    AddMessage("GOOD");
    PutAttachment("GOOD", "a.txt", "good");
    PutAttachment("GOOD", plat::ToSystemPath("sub/Отчёт №1.txt"), "report");
    AddMessage("NAME");
    PutAttachment("NAME", "na\xc3\xafve.txt", "naive");
    PutAttachment("NAME", "fine.txt", "fine");
    AddMessage("PAIR");
    PutAttachment("PAIR", "?.txt", "question");
    PutAttachment("PAIR", "\xc3\xa9.txt", "e acute");
    AddMessage("BADUTF");
    PutAttachment("BADUTF", "\xff\xfe.bin", "bytes");
    AddMessage("NOSEARCH");
    PutAttachment("NOSEARCH", "hidden.txt", "hidden");
    AddMessage("UNREADABLE");
    PutAttachment("UNREADABLE", "secret.txt", "secret");
    AddMessage("MERGE");
    PutAttachment("MERGE", "flat.txt", "flat");
    ASSERT_TRUE(testutil::WriteFile(Filed("MERGE") + "filed.txt", "filed"));
    AddMessage("CLASH");
    PutAttachment("CLASH", "same.txt", "flat same");
    ASSERT_TRUE(testutil::WriteFile(Filed("CLASH") + "same.txt", "filed same"));
    AddMessage("LINK");
    PutAttachment("LINK", "real.txt", "real");
    fs::create_symlink(Flat("LINK") + "real.txt", Flat("LINK") + "link.txt");
    fixture->AddLogFile("20200101/old.log", "old");
    fixture->AddLogFile("20200101/locked.log", "locked");
    fixture->AddLogFile("20200102/inner/z.log", "z");
    testutil::WriteFile(Native(client + "data/logs/20200101/") + "\xc3\xa9.log", "e log");
    fixture.reset();
    const std::map<std::string, std::string> attachmentsBefore = ByMessage(Native(client + "data/files/"), refs);
    const std::map<std::string, std::string> logsBefore = RawFilesBelow(Native(client + "data/logs/"));
    const std::vector<std::pair<std::string, mode_t>> modes = {{Flat("NOSEARCH"), 0400},
                                                               {Flat("UNREADABLE") + "secret.txt", 0},
                                                               {client + "data/logs/20200101/locked.log", 0},
                                                               {client + "data/logs/20200102/inner", 0400}};
    for (const auto& [path, mode] : modes)
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    {
        testutil::WithoutPermissionOverride asAUser;
        CreateNewArch("Всё вместе");
    }
    for (const auto& [path, mode] : modes)
        ::chmod(path.c_str(), fs::is_directory(path) ? 0700 : 0600);
    ASSERT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_EQ(Listed().size(), 2u) << "GOOD and MERGE";

    // The client applies the clear-job file.
    fs::create_directories(client + "standin");
    {
        testutil::Process standin(testutil::BinDir() + "Quor5.exe", {"--client-dir", client}, client + "standin/");
        EXPECT_TRUE(testutil::Eventually([&] { return ClearJobFiles().empty(); }, 60000)) << standin.Stderr();
        EXPECT_EQ(standin.Stop(SIGTERM), 0);
    }

    const std::map<std::string, std::string> archived = Unpacked();
    const std::map<std::string, std::string> stayed = ByMessage(Native(client + "data/files/"), refs);
    for (const auto& [file, bytes] : attachmentsBefore) {
        const bool inArchive = archived.count(file) && archived.at(file) == bytes;
        const bool inClient = stayed.count(file) && stayed.at(file) == bytes;
        EXPECT_TRUE(inArchive || inClient) << file;
    }
    EXPECT_TRUE(archived.count("GOOD/" + plat::ToSystemPath("sub/Отчёт №1.txt")));
    EXPECT_TRUE(archived.count("MERGE/flat.txt"));
    const std::map<std::string, std::string> logsArchived = RawFilesBelow(client + "unpacked/data/logs/");
    const std::map<std::string, std::string> logsStayed = RawFilesBelow(Native(client + "data/logs/"));
    for (const auto& [file, bytes] : logsBefore) {
        const bool inArchive = logsArchived.count(file) && logsArchived.at(file) == bytes;
        const bool inClient = logsStayed.count(file) && logsStayed.at(file) == bytes;
        EXPECT_TRUE(inArchive || inClient) << file;
    }
    EXPECT_TRUE(logsArchived.count("20200101/old.log"));
}

} // namespace
