/*
 * Drives the archiver end to end: each test installs the built program and a client into a
 * temporary root, fills a client database, starts programs and inspects what they leave on disk.
 * SetUp installs both trees, opens a ClientFixture on the client and sets the archive folder;
 * TearDown closes the database before the root folder is removed. Free functions read clear-job
 * files, the archives listed in archs.ini and the client's state, so ExpectNothingLostIn can check
 * that everything gone from the client sits in some complete archive. ArchiverInProcess instead
 * runs the main form inside the test process behind a message window.
 */
#include "E2EFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "ClientSettings.h"
#include "Clock.h"
#include "IniFile.h"
#include "MainThread.h"
#include "Paths.h"
#include "Tsqlite.h"

namespace fs = std::filesystem;

namespace e2e {

void Install(const std::string& prefix, const char* component)
{
    // The build and install paths are wrapped in single quotes for the shell, so they may hold
    // spaces.
    std::string command = "cmake --install '" + std::string(QUOR_TEST_BUILD_DIR) + "' --prefix '" + prefix + "'";
    if (component)
        command += std::string(" --component ") + component;
    // ASSERT_EQ records a fatal failure and returns only from this function, with the command text
    // in the failure message.
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            out[fs::relative(it->path(), folder).string()] = testutil::ReadFile(it->path().string());
    return out;
}

namespace {

std::vector<int> Ids(Tsqlite& db, const char* sql)
{
    std::vector<int> ids;
    sqlite3_stmt* st = nullptr;
    db.First(&st, "%s", sql);
    // The null check covers a statement that First did not prepare, which yields an empty list.
    while (st && db.Next(&st) == SQLITE_ROW)
        ids.push_back(db.sqlite3_column_int(st, 0));
    db.Free(&st);
    return ids;
}

} // namespace

void E2ETest::SetUp()
{
    plat::UnmarkMainThread(); // texts to this test's windows are taken on their listening threads
    client = root.path() + "client/";
    program = client + "Archivator/";
    archives = root.path() + "archives/";
    fs::create_directories(archives);
    Install(program, nullptr);
    Install(client, "standin");
    db = std::make_unique<ClientFixture>(client, &binModule);
    Set("AutoArchPath", archives);
}

void E2ETest::TearDown()
{
    db.reset();
}

std::vector<int> E2ETest::Layout(int messages, size_t attachmentBytes)
{
    return LayoutIn(*db, messages, attachmentBytes);
}

std::vector<int> LayoutIn(ClientFixture& db, int messages, size_t attachmentBytes, int first)
{
    std::vector<int> ids;
    db.Begin();
    const int project = db.AddFolder(4, "Проект \"Север\"", 1, 1);
    for (int i = first; i < first + messages; ++i) {
        FixtureMessage m;
        // Odd-numbered messages go to the new project folder and even ones to folder 4, so both
        // folders get content once messages is 2 or more.
        m.folderId = i % 2 ? project : 4;
        m.referens = "E2E-" + std::to_string(i);
        m.comment = "Письмо " + std::to_string(i);
        // Creation dates spread over seven consecutive days from a fixed base, e.g. i = 9 gives
        // the base plus 2 days.
        m.dateCreate = 1760000000 + (i % 7) * 86400;
        m.recipients = {"Иванов", "petrov"};
        // The attachment is one letter repeated and chosen by i, so ExpectNothingLostIn can
        // recompute the expected bytes from the reference number alone.
        m.attachments = {{"документ " + std::to_string(i) + ".txt", Attachment(i, attachmentBytes)}};
        ids.push_back(db.AddMessage(m));
    }
    // The draft in folder 5 is not returned among the ids.
    FixtureMessage draft;
    draft.folderId = 5;
    draft.referens = "E2E-DRAFT";
    db.AddMessage(draft);
    db.Commit();
    db.AddLogFile("20250101/Quor 5/Quor 5.txt", "старый протокол\n");
    db.AddLogFile("20250102/main.log", "ещё один\n");
    // Two dated log folders plus one for today's date give the tests both older and current logs.
    db.AddLogFile(CompactDate(LocalNow()) + "/today.log", "сегодняшний\n");
    return ids;
}

void E2ETest::Set(const std::string& name, const std::string& value)
{
    testutil::SetClientSetting(name, value);
}

std::string E2ETest::Setting(const std::string& name)
{
    return testutil::ClientSetting(name);
}

std::unique_ptr<testutil::Process> E2ETest::StartArchivator(const std::string& tag, const std::vector<std::string>& env)
{
    const std::string out = root.path() + tag + "/";
    fs::create_directories(out);
    // With stdin closed the archiver gets no commands from the test; its output goes to a folder
    // named by tag under the root.
    return std::make_unique<testutil::Process>(program + "archivator", std::vector<std::string>{}, out,
                                               testutil::Stdin::Closed, env);
}

std::unique_ptr<testutil::Process> E2ETest::StartStandin()
{
    const std::string out = root.path() + "standin/";
    fs::create_directories(out);
    // Passes --record with a file under the root, the same file StandinTexts reads back.
    return std::make_unique<testutil::Process>(
        client + "Quor5.exe", std::vector<std::string>{"--record", root.path() + "standin.txt"}, out);
}

ClientState StateOf(ClientFixture& db)
{
    ClientState s;
    s.messages = Ids(db.Db(), "select id from msgs_tbl order by id");
    s.files = FilesBelow(db.Dir() + "data/files");
    s.logs = FilesBelow(db.Dir() + "data/logs");
    return s;
}

std::vector<int> E2ETest::WorkingCopyMessages()
{
    // Opens the program's own database copy under its data folder, not the client's database.
    Tsqlite copy(&binModule, (program + "data/db_quor.qdb").c_str());
    return Ids(copy, "select id from msgs_tbl order by id");
}

std::vector<std::string> ClearJobNamesIn(const std::string& client)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(client + "clearjob", ec)) {
        const std::string name = e.path().filename().string();
        // rfind from position 0 matches only at the start, so this keeps names that begin with
        // "jobv2_".
        if (name.rfind("jobv2_", 0) == 0)
            names.push_back(name);
    }
    return names;
}

std::map<std::string, std::vector<ClearJobEntry>> ClearJobsIn(const std::string& client)
{
    std::map<std::string, std::vector<ClearJobEntry>> jobs;
    for (const std::string& name : ClearJobNamesIn(client)) {
        std::vector<ClearJobEntry> entries;
        EXPECT_TRUE(ParseClearJob(testutil::ReadFile(client + "clearjob/" + name), entries)) << name;
        jobs[name] = entries;
    }
    return jobs;
}

std::vector<std::vector<archtest::ArchRecord>> CompleteArchivesOf(const std::string& program)
{
    std::vector<std::vector<archtest::ArchRecord>> out;
    plat::IniFile ini(program + "archs.ini");
    for (const std::string& section : ini.ReadSections()) {
        std::vector<archtest::ArchRecord> records;
        // Sections whose archive does not parse are left out, so only readable archives count as
        // complete.
        if (archtest::ParseArchive(ini.ReadString(section, "ArchName", ""), records))
            out.push_back(records);
    }
    return out;
}

std::vector<std::string> E2ETest::StandinTexts()
{
    std::vector<std::string> texts;
    for (std::string line : testutil::ReadLines(root.path() + "standin.txt")) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            // Undoes backslash escapes: \n and \r become line ends and any other escaped character
            // stands for itself, e.g. two backslashes give one; a lone trailing backslash is kept.
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char c = line[++i];
                text += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                text += line[i];
            }
        }
        texts.push_back(text);
    }
    return texts;
}

void ExpectNothingLostIn(ClientFixture& db, const std::vector<std::vector<archtest::ArchRecord>>& complete,
                         const ClientState& before, size_t attachmentBytes)
{
    auto inArchive = [&](const std::string& suffix, const std::string& bytes) {
        return std::any_of(complete.begin(), complete.end(),
                           [&](const auto& records) { return RecordData(records, suffix) == bytes; });
    };
    for (const auto& [name, entries] : ClearJobsIn(db.Dir()))
        for (const ClearJobEntry& e : entries) {
            // Skips the first four characters of the reference, e.g. "E2E-7" gives 7.
            const int i = std::atoi(e.referens.c_str() + 4);
            EXPECT_TRUE(inArchive("\\документ " + std::to_string(i) + ".txt", Attachment(i, attachmentBytes)))
                << name << " lists " << e.referens;
        }
    const ClientState now = StateOf(db);
    // Only log files gone since before are checked; files still present or newly made need no
    // archive.
    for (const auto& [path, bytes] : before.logs)
        if (!now.logs.count(path)) {
            // Archive names are matched by suffix after a backslash, so only the file name, not
            // its folder, is compared.
            EXPECT_TRUE(inArchive("\\" + fs::path(path).filename().string(), bytes)) << path;
        }
}

std::string Attachment(int i, size_t bytes)
{
    return std::string(bytes, char('a' + i % 26));
}

std::multiset<std::pair<std::string, std::string>> ByName(const std::map<std::string, std::string>& files)
{
    std::multiset<std::pair<std::string, std::string>> out;
    for (const auto& [path, bytes] : files)
        out.insert({fs::path(path).filename().string(), bytes});
    return out;
}

ArchiverInProcess::ArchiverInProcess(const std::string& programDir)
    : oldCwd_(fs::current_path().string()), programPath_(programDir + "archivator")
{
    // The working folder moves to the program folder before the form is built and is restored only
    // after the form is destroyed.
    fs::current_path(programDir);
    form_ = std::make_unique<TForm1>();
    // The window opens only after form_ exists, since its handler calls into the form; the
    // destructor closes it before resetting form_ for the same reason.
    window_.Open(kMainWindowTitle, [this](const plat::COPYDATASTRUCT& data) { return form_->OnClientCopyData(data); });
}

ArchiverInProcess::~ArchiverInProcess()
{
    window_.Close();
    form_.reset();
    fs::current_path(oldCwd_);
}

bool WaitForCreation(const std::string& folder, const std::string& name, int ms)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    // The watch is set before the existence check, so a file created between the two is still
    // reported as an event.
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return false;
    bool seen = fs::exists(folder + name);
    const auto deadline = testutil::Clock::now() + std::chrono::milliseconds(ms);
    alignas(inotify_event) char buf[4096];
    while (!seen && testutil::Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // 100 ms poll slices let the loop recheck the deadline even when no events arrive.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            seen = seen || (e->len > 0 && name == e->name);
            // Events vary in length: each is the fixed header plus len bytes of name, so the
            // offset advances by both.
            off += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    ::close(fd);
    return seen;
}

bool ParseClearJob(const std::string& bytes, std::vector<ClearJobEntry>& out)
{
    // A valid job starts and ends with LF and holds no CR; the leading LF is skipped by starting
    // the split at 1.
    if (bytes.empty() || bytes[0] != '\n' || bytes.back() != '\n' || bytes.find('\r') != std::string::npos)
        return false;
    std::vector<std::string> lines;
    size_t start = 1;
    for (size_t nl = bytes.find('\n', start); nl != std::string::npos; nl = bytes.find('\n', start)) {
        lines.push_back(bytes.substr(start, nl - start));
        start = nl + 1;
    }
    // Each entry takes five lines, three numbers then two strings, so ten lines give two entries
    // and any other remainder is rejected.
    if (lines.size() % 5 != 0)
        return false;
    for (size_t i = 0; i < lines.size(); i += 5)
        out.push_back({std::atoi(lines[i].c_str()), std::atoi(lines[i + 1].c_str()), std::atoi(lines[i + 2].c_str()),
                       lines[i + 3], lines[i + 4]});
    return true;
}

std::string RecordData(const std::vector<archtest::ArchRecord>& records, const std::string& suffix)
{
    for (const archtest::ArchRecord& r : records)
        if (r.kind == 1 && r.name.size() >= suffix.size() &&
            r.name.compare(r.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return r.data;
    return {};
}

} // namespace e2e
