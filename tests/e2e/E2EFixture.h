// The ground of the end-to-end tests: a client directory with the archiver installed into it by
// `cmake --install`, the stand-in client installed beside it, isolated registry and runtime folders,
// and what a test needs to look at afterwards.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ArchParser.h"
#include "ClientFixture.h"
#include "CopyData.h"
#include "Unit_main.h"
#include "SystemInfo.h"
#include "TestClock.h"
#include "TestDirs.h"
#include "TestProcess.h"

namespace e2e {

// What the client has: its messages and every file below data/files/ and data/logs/ (native
// relative path -> bytes).
struct ClientState {
    std::vector<int> messages;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> logs;
};

// One message of a clear-job file.
struct ClearJobEntry {
    int msgId = 0, folderId = 0, dateCreate = 0;
    std::string referens, folderName;
};

// Installs the archiver (component null) or the stand-in client ("standin") into prefix.
void Install(const std::string& prefix, const char* component);
// What Layout makes, in the client of that database: its messages numbered from first on.
std::vector<int> LayoutIn(ClientFixture& db, int messages, size_t attachmentBytes, int first = 0);
// What the client of that database has.
ClientState StateOf(ClientFixture& db);
// The names of the published clear-job files of a client directory; safe to ask while a client
// applies and removes them.
std::vector<std::string> ClearJobNamesIn(const std::string& clientDir);
// Published clear-job files of a client directory: name -> entries (the bytes as they are on disk).
std::map<std::string, std::vector<ClearJobEntry>> ClearJobsIn(const std::string& clientDir);
// The archives the "archs.ini" of a program folder records whose data files read completely, as
// their records.
std::vector<std::vector<archtest::ArchRecord>> CompleteArchivesOf(const std::string& programDir);
// Every message a published clear-job file of that client lists is whole in one of the archives,
// and every client log that has gone since before is in one (messages as LayoutIn made them).
void ExpectNothingLostIn(ClientFixture& db, const std::vector<std::vector<archtest::ArchRecord>>& archives,
                         const ClientState& before, size_t attachmentBytes);

class E2ETest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Messages with attachments in the incoming folder and a project folder, old client logs and
    // today's log; returns the ids.
    std::vector<int> Layout(int messages, size_t attachmentBytes);
    void Set(const std::string& name, const std::string& value);
    std::string Setting(const std::string& name);
    // A daily run at noon, and the environment of a program whose clock stands at noon today:
    // the run is due as soon as the program's scheduler looks, however long its start takes.
    std::vector<std::string> RunDueAtStart() { return testutil::DailyRunDueAtStart(); }

    std::unique_ptr<testutil::Process> StartArchivator(const std::string& tag, const std::vector<std::string>& env = {});
    std::unique_ptr<testutil::Process> StartStandin();
    // The program's log lines, without date and time.
    std::vector<std::string> Log() { return testutil::ProgramLogLines(program); }
    bool Logged(const std::string& line) { return testutil::HasLine(Log(), line); }
    int Count(const std::string& line) { return testutil::CountLine(Log(), line); }
    bool WaitLogged(const std::string& line, int ms) { return testutil::Eventually([&] { return Logged(line); }, ms); }

    ClientState Client() { return StateOf(*db); }
    std::vector<int> WorkingCopyMessages();
    std::vector<std::string> ClearJobNames() { return ClearJobNamesIn(client); }
    std::map<std::string, std::vector<ClearJobEntry>> ClearJobs() { return ClearJobsIn(client); }
    std::vector<std::vector<archtest::ArchRecord>> CompleteArchives() { return CompleteArchivesOf(program); }
    std::vector<std::string> StandinTexts();
    // Every message a published clear-job file lists is whole in an archive that reads completely,
    // and every client log that has gone is in one (messages as Layout made them).
    void ExpectNothingLost(const ClientState& before, size_t attachmentBytes)
    {
        ExpectNothingLostIn(*db, CompleteArchives(), before, attachmentBytes);
    }

    testutil::IsolatedEnvironment env;
    testutil::TempDir root{"quor-e2e"};
    testutil::ScopedProgramPath testLog{root.path() + "test/tests"}; // where what this process logs goes
    plat::ModuleInstance binModule{testutil::BinDir() + "archivator"};
    std::string client, program, archives;
    std::unique_ptr<ClientFixture> db;
};

// The archiver's window made in this process on the installed program folder (its current folder
// and its program path for the time being), with its window for the client's texts, as the program
// opens them.
class ArchiverInProcess {
public:
    explicit ArchiverInProcess(const std::string& programDir);
    ~ArchiverInProcess();
    TForm1& Form() { return *form_; }

private:
    std::string oldCwd_;
    testutil::ScopedProgramPath programPath_;
    std::unique_ptr<TForm1> form_;
    plat::CopyDataWindow window_;
};

// The attachment of message i of Layout.
std::string Attachment(int i, size_t bytes);
// Every attachment file by its name with its bytes, wherever a run has moved its folder.
std::multiset<std::pair<std::string, std::string>> ByName(const std::map<std::string, std::string>& files);

// Every regular file below folder (native), by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder);

// Waits until a file of that name is created in folder (an existing folder ending in '/'), however
// briefly it exists; false after ms.
bool WaitForCreation(const std::string& folder, const std::string& name, int ms);
// Messages of a text of clear-job bytes; false when it is not a whole clear-job text.
bool ParseClearJob(const std::string& bytes, std::vector<ClearJobEntry>& out);
// The bytes a file record of the archive holds under a name that ends in suffix ("" when none).
std::string RecordData(const std::vector<archtest::ArchRecord>& records, const std::string& suffix);

} // namespace e2e
