// The ground of the tests of whole archiving runs without the window: a client directory with its
// working database, attachments and logs, the program folder inside it, a recording stand-in for
// the client's window, and what a test needs to look at what a run leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ArchFile.h"
#include "ArchParser.h"
#include "ArchTestEnv.h"
#include "C_reg.h"
#include "ClientFixture.h"
#include "ClientProtocol.h"
#include "Clock.h"
#include "CopyData.h"
#include "Files.h"
#include "Tsqlite.h"
#include "Tvectortree.h"

namespace archrun {

namespace fs = std::filesystem;

using archtest::ArchRecord;

// Stands in for the client's window: it opens a copy-data window under the client's title and
// keeps each text it receives in arrival order. The optional onText callback runs before the text
// is stored, so a test can change the program's files at a chosen step of the run.
class ClientWindow {
public:
    // onText runs inside the handler with each text, while the run waits for it.
    explicit ClientWindow(std::function<void(const std::string&)> onText = {}) : onText_(std::move(onText))
    {
        window_.Open(kClientWindowTitle, [this](const plat::COPYDATASTRUCT& cds) {
            // cbData gives the length, because the payload is not NUL-terminated.
            std::string text(static_cast<const char*>(cds.lpData), cds.cbData);
            if (onText_)
                onText_(text);
            // The lock is taken only after onText returns, so the callback may itself call Texts
            // without deadlocking.
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(std::move(text));
            return intptr_t(0);
        });
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    std::function<void(const std::string&)> onText_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    // Declared last, so it is destroyed before the callback, mutex and list that its handler uses.
    plat::CopyDataWindow window_;
};

inline std::string Today()
{
    // Goes through LocalNow, so a clock fixed with FixDay moves every expected file name with it.
    return CompactDate(LocalNow());
}

inline std::string DateOf(long long seconds)
{
    // Narrows to int. The tests pass 1700000000, the fixture messages' creation time, to name
    // their date folders.
    return DateDirName(int(seconds));
}

// The client directory is the sandbox; the program folder is its sub-folder "prog".
class ArchiveRunTest : public archtest::ArchTestBase {
protected:
    // Each step needs the one before it: the archives folder and the installed program folder come
    // first, then the fixture's client data. Only then does the current directory move to the
    // program folder, where the run must start. QReg is the global settings object the run reads;
    // here it points at this fixture's copy.
    void SetUp() override
    {
        ArchTestBase::SetUp();
        client = sandbox.path();
        program = client + "prog/";
        archives = client + "archives/";
        fs::create_directories(archives);
        ClientFixture::InstallProgramFolder(program, testutil::BinDir());
        fixture = std::make_unique<ClientFixture>(client, &binModule);
        oldCwd = fs::current_path();
        fs::current_path(program);
        settings = std::make_unique<TQReg>();
        QReg = settings.get();
        settings->AutoArchPath = archives;
    }

    // Runs in the reverse order of SetUp. QReg is cleared before the settings it points to are
    // destroyed, and the working directory is restored before the base class unregisters its
    // recorders.
    void TearDown() override
    {
        plat::DisarmWriteFaults();
        QReg = nullptr;
        settings.reset();
        fixture.reset();
        fs::current_path(oldCwd);
        ArchTestBase::TearDown();
    }

    // The usual client: messages for every selection rule, attachments in the flat layout,
    // old and current log folders.
    void FillClient()
    {
        // The archiving test expects m1, sentConfirmed, sentComplete, noReference and deep to be
        // taken, and the other messages to stay in the client.
        FixtureMessage m1;
        m1.folderId = 4;
        // make_optional: at -O3 GCC 12 takes the assignment of a literal here for a read of an unset value.
        m1.referens = std::make_optional<std::string>("REF-001");
        m1.comment = "Привет 'мир'";
        // This size is larger than a signed 32-bit int, and the carried database must hold it
        // whole.
        m1.size = 3000000000LL;
        m1.recipients = {"ivanov"};
        // The three confirmations below spell the same name three ways, and the archive stores
        // each as "C=AA;O=Office;CN=Clerk".
        m1.confirmations = {{"CN=Clerk, O=Office, C=AA", "1700000100"}};
        m1.signatures = {{"CN=Signer, O=Org", "d1", "d2", "h", "s", 1}};
        m1.attachments = {{"файл.txt", "данные"}, {"empty.bin", ""}, {"big.bin", std::string(2000, 'x')}};
        ids.m1 = fixture->AddMessage(m1);

        // Copies m1, so it keeps m1's folder and recipients but is unread and has no attachments.
        FixtureMessage unread = m1;
        unread.referens = "REF-002";
        unread.read = 0;
        unread.attachments = {};
        ids.unread = fixture->AddMessage(unread);

        FixtureMessage prepared;
        prepared.folderId = 5;
        prepared.referens = "REF-003";
        ids.prepared = fixture->AddMessage(prepared);

        FixtureMessage sentConfirmed;
        sentConfirmed.folderId = 6;
        sentConfirmed.referens = "REF-004";
        sentConfirmed.comment = "#confirmation#";
        sentConfirmed.recipients = {"a", "b"};
        sentConfirmed.confirmations = {{"/C=AA/O=Office/CN=Clerk", "5"}};
        ids.sentConfirmed = fixture->AddMessage(sentConfirmed);

        // Same as sentConfirmed but with no comment, so the run leaves it in the client.
        FixtureMessage sentMissing = sentConfirmed;
        sentMissing.referens = "REF-005";
        sentMissing.comment = std::nullopt;
        ids.sentMissing = fixture->AddMessage(sentMissing);

        FixtureMessage sentComplete;
        sentComplete.folderId = 6;
        sentComplete.referens = "REF-006";
        sentComplete.recipients = {"a"};
        sentComplete.confirmations = {{"c=AA,o=Office,cn=Clerk", "6"}};
        ids.sentComplete = fixture->AddMessage(sentComplete);

        FixtureMessage error;
        error.folderId = 10;
        error.referens = "REF-007";
        ids.error = fixture->AddMessage(error);

        int sub = fixture->AddFolder(4, "Подпапка", 1, 1);
        FixtureMessage archived;
        archived.folderId = sub;
        archived.referens = "REF-008";
        archived.narch = 1;
        ids.archived = fixture->AddMessage(archived);

        FixtureMessage noReference;
        noReference.folderId = sub;
        noReference.referens = std::nullopt;
        // Size -1 comes back as 4294967295, and the NULL reference becomes an empty line in the
        // clear-job file.
        noReference.size = -1;
        noReference.dateCreate = 0;
        ids.noReference = fixture->AddMessage(noReference);

        int group = fixture->AddFolder(2, "Группа", 0, 0);
        nested = fixture->AddFolder(group, "Вложенная", 1, 0);
        FixtureMessage deep;
        deep.folderId = nested;
        deep.referens = "REF-010";
        // A negative creation time puts the attachments under the date folder 00000000.
        deep.dateCreate = -5;
        deep.attachments = {{"a.txt", "aaa"}};
        ids.deep = fixture->AddMessage(deep);

        FixtureMessage unsafe;
        unsafe.folderId = 4;
        // ".." as the reference is refused in red and counted as an error.
        unsafe.referens = "..";
        ids.unsafe = fixture->AddMessage(unsafe);

        // The dated older folder and the top-level file go into the archive and are removed;
        // today's folder stays.
        fixture->AddLogFile("20200101/Quor 5/Quor 5.txt", "old log");
        fixture->AddLogFile("top.txt", "top");
        fixture->AddLogFile(Today() + "/Quor 5/Quor 5.txt", "today");
    }

    std::string DataFile(int run, int volume = 1) const
    {
        char name[64];
        // Run and volume take two digits each, so run 1, volume 4 ends in "_01_04.dat".
        std::snprintf(name, sizeof name, "quor_arch_%s_%02d_%02d.dat", Today().c_str(), run, volume);
        return archives + name;
    }

    std::vector<ArchRecord> Parse(const std::string& firstVolume)
    {
        std::vector<ArchRecord> records;
        std::string error;
        // Uses EXPECT, not ASSERT, so a parse error still returns the records read so far; callers
        // check the count themselves.
        EXPECT_TRUE(archtest::ParseArchive(firstVolume, records, &error)) << error;
        return records;
    }

    // The archive database carried by the last record, written out and opened.
    std::unique_ptr<Tsqlite> OpenCarriedDatabase(const std::vector<ArchRecord>& records)
    {
        EXPECT_FALSE(records.empty());
        if (records.empty())
            return nullptr;
        // This file is overwritten on each call with the last record's bytes.
        std::string path = client + "carried.qdb";
        testutil::WriteFile(path, records.back().data);
        return std::make_unique<Tsqlite>(&binModule, path.c_str());
    }

    static std::vector<std::string> Column(Tsqlite& db, const char* sql)
    {
        std::vector<std::string> values;
        sqlite3_stmt* cell = nullptr;
        // A failed prepare leaves cell null, so the result is empty; NULL cells read as "<null>".
        db.First(&cell, sql, {});
        while (cell && db.Next(&cell) == SQLITE_ROW) {
            const unsigned char* t = db.sqlite3_column_text(cell, 0);
            values.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        db.Free(&cell);
        return values;
    }

    std::vector<std::string> MessageIds(const std::string& dbPath)
    {
        Tsqlite db(&binModule, dbPath.c_str());
        return Column(db, "select id from msgs_tbl order by id");
    }

    std::vector<std::string> ClearJobFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload gives an empty list when clearjob does not exist, and sorting
        // removes the system's listing order.
        for (auto& e : fs::directory_iterator(client + "clearjob", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    bool RedLine(const std::string& prefix) const
    {
        for (const auto& l : window.lines)
            if (l.color == kColorRed && l.style == kStyleBold && l.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    struct Ids {
        int m1, unread, prepared, sentConfirmed, sentMissing, sentComplete, error, archived, noReference, deep,
            unsafe;
    } ids{};
    // Id of the "Вложенная" folder, set by FillClient.
    int nested = 0;
    // Declared before fixture, so it outlives the fixture that is given its address.
    plat::ModuleInstance binModule{testutil::BinDir() + "fixture"};
    testutil::IsolatedEnvironment env;
    std::string client, program, archives;
    std::unique_ptr<ClientFixture> fixture;
    std::unique_ptr<TQReg> settings;
    fs::path oldCwd;
};

} // namespace archrun
