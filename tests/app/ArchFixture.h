// What the tests of the archive lists and the archive actions share: "archs.ini" and arch_tbl
// rows, archives made by a run or by hand, the lists and their selection, and a stand-in for the
// client's window that answers the archiver.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "ArchList.h"
#include "CopyData.h"
#include "IniFile.h"

class QTreeWidget;

namespace apptest {

struct ArchRow {
    std::string name, tree;
    int use = 0;
    bool operator==(const ArchRow&) const = default;
};

class ArchTest : public AppTest {
protected:
    // The window, and its window for the texts of other processes, as the program opens it.
    void SetUp() override;
    void TearDown() override;

    std::string IniPath() { return ProgramDir() + "archs.ini"; }
    plat::IniFile Ini() { return plat::IniFile(IniPath()); }
    void WriteArchsIni(const std::string& text);
    void AddRow(const std::string& name, const std::string& tree, int use);
    std::vector<ArchRow> Rows();

    QTreeWidget* List(int number);
    std::vector<std::string> Captions(int number);
    // Selects the item of that caption; false when there is none.
    bool Select(int number, const std::string& caption);
    const TArchListEntry* Entry(int number, const std::string& caption);
    bool Bold(int number, const std::string& caption);
    int Page();

    // An archive of two volumes made by a real run from messages with attachments; returns its
    // first volume.
    std::string MakeRunArchive(const std::string& displayName);
    // An archive of one volume: one attachment and a database of two messages whose root folder
    // is named rootName; returns its path. more adds records before the database's: a name
    // ending in a backslash makes a folder record, any other a file record with the text as data.
    using Records = std::vector<std::pair<std::string, std::string>>;
    std::string MakeArchive(const std::string& rootName, const std::string& fileName, const Records& more = {});

    int PaneCount(const std::string& line);
    bool PaneHas(const std::string& line) { return PaneCount(line) > 0; }
    // How many files of that name lie anywhere below a folder of the client directory.
    int FilesNamed(const std::string& relativeFolder, const std::string& name);
    // The second volume of an archive whose first volume a run named "..._01.dat".
    static std::string SecondVolume(const std::string& first) { return first.substr(0, first.size() - 7) + "_02.dat"; }
    // What a folder of the client directory holds (names in byte order), or {"<none>"} when it
    // is missing.
    std::vector<std::string> Listing(const std::string& relativeFolder);

    // Every entry of the client directory by its relative path (a folder's ends in '/'), with a
    // hash of its content (a link's target for a link). The program folder and the working
    // database are left out: the actions write them by design.
    using Snapshot = std::map<std::string, size_t>;
    Snapshot ClientFiles();
    // Every entry of before is still there with its content, apart from those below the given
    // folders (relative, ending in '/'), which a disconnect is meant to remove.
    ::testing::AssertionResult Kept(const Snapshot& before, const std::vector<std::string>& removable = {});

private:
    plat::CopyDataWindow archiver_;
};

// The client's window "Quor 5": records every text, keeps arch_tbl as the client does when it
// says "ok", and answers from another thread once its handler has returned. answer gives the
// reply to a command ("arch:load", "arch:delete"); "" sends none.
class FakeClient {
public:
    using Answer = std::function<std::string(const std::string& command)>;
    FakeClient(ClientFixture& db, Answer answer);
    ~FakeClient();
    std::vector<std::string> Texts();
    // Runs inside the handler with the text, before the answer (to look at the window mid-action).
    std::function<void(const std::string&)> onText;

private:
    intptr_t Handle(const std::string& text);

    ClientFixture& db_;
    Answer answer_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::thread> senders_;
    plat::CopyDataWindow window_;
};

} // namespace apptest
