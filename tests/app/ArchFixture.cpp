/*
 * A fixture for the archive tests, built from a form, a window named after the form's main window
 * and a fake client. SetUp opens a window that passes each copy-data message to
 * Form().OnClientCopyData, so FakeClient's replies sent to kMainWindowTitle reach the form.
 * FakeClient opens its own window, records each text, answers arch commands, and for an ":ok"
 * answer changes arch_tbl as the client would. The remaining helpers build archive files, read
 * arch_tbl and the two list views, and take content snapshots of the client directory.
 */
#include "ArchFixture.h"

#include <QTabWidget>
#include <QTreeWidget>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ArchFile.h"
#include "ArchTable.h"
#include "CreateNewArch.h"
#include "Files.h"
#include "LogPane.h"
#include "Paths.h"
#include "Tsqlite.h"
#include "Unit_main.h"

namespace apptest {

void ArchTest::SetUp()
{
    AppTest::SetUp();
    // Form() is called before the window opens, so the form exists before any copy-data is routed
    // to it.
    Form();
    ASSERT_TRUE(archiver_.Open(kMainWindowTitle,
                               [this](const plat::COPYDATASTRUCT& data) { return Form().OnClientCopyData(data); }));
}

void ArchTest::TearDown()
{
    archiver_.Close();
    // Clears a volume limit that a test may have left set.
    SetVolumeLimitForTests(0);
    AppTest::TearDown();
}

void ArchTest::WriteArchsIni(const std::string& text)
{
    ASSERT_TRUE(testutil::WriteFile(IniPath(), text));
}

void ArchTest::AddRow(const std::string& name, const std::string& tree, int use)
{
    // The id is left to the table, so Rows, ordered by id, returns the rows in insertion order.
    Db().Db().Exec("insert into arch_tbl (archname, treename, use) values (?, ?, ?)", {name, tree, int32_t(use)});
}

std::vector<ArchRow> ArchTest::Rows()
{
    std::vector<ArchRow> rows;
    TSqlStatement st(Db().Db());
    Db().Db().First(st.Cell(), "select archname, treename, use from arch_tbl order by id");
    while (st.Step() == SQLITE_ROW)
        rows.push_back({st.Text(0), st.Text(1), st.Int(2)});
    return rows;
}

QTreeWidget* ArchTest::List(int number)
{
    // Number 1 means ListView1; any other number means ListView2.
    return Control<QTreeWidget>(number == 1 ? "ListView1" : "ListView2");
}

std::vector<std::string> ArchTest::Captions(int number)
{
    std::vector<std::string> out;
    QTreeWidget* view = List(number);
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out.push_back(P(view->topLevelItem(i)->text(0)));
    return out;
}

// The first item with a matching caption becomes current; false means no item matched.
bool ArchTest::Select(int number, const std::string& caption)
{
    QTreeWidget* view = List(number);
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (P(view->topLevelItem(i)->text(0)) == caption) {
            view->setCurrentItem(view->topLevelItem(i));
            return true;
        }
    return false;
}

const TArchListEntry* ArchTest::Entry(int number, const std::string& caption)
{
    QTreeWidget* view = List(number);
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (P(view->topLevelItem(i)->text(0)) == caption)
            return EntryOf(view->topLevelItem(i));
    return nullptr;
}

bool ArchTest::Bold(int number, const std::string& caption)
{
    QTreeWidget* view = List(number);
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (P(view->topLevelItem(i)->text(0)) == caption) {
            QStyleOptionViewItem option;
            // Runs the form's own draw handler on a fresh option and reads back the font it chose.
            Form().ListView1CustomDrawItem(view, view->topLevelItem(i), option);
            return option.font.bold();
        }
    ADD_FAILURE() << "no item " << caption;
    return false;
}

int ArchTest::Page()
{
    return Control<QTabWidget>("PageControl1")->currentIndex();
}

std::string ArchTest::MakeRunArchive(const std::string& displayName)
{
    // Two messages, each with a 3000-byte attachment: 6000 bytes against the 4000-byte limit set
    // below force a second volume.
    for (int i = 1; i <= 2; ++i) {
        FixtureMessage m;
        m.referens = "RUN-" + std::to_string(i);
        m.attachments = {{"вложение.bin", std::string(3000, char('a' + i))}};
        Db().AddMessage(m);
    }
    SetVolumeLimitForTests(4000);
    CreateNewArch(displayName);
    // The limit is reset right after the run, so only this archive is split.
    SetVolumeLimitForTests(0);
    const std::vector<std::string> sections = Ini().ReadSections();
    EXPECT_FALSE(sections.empty()) << "the run recorded no archive";
    // The run's archive is the last section it recorded; the result is empty when there is none.
    return sections.empty() ? std::string() : Ini().ReadString(sections.back(), "ArchName", "");
}

std::string ArchTest::MakeArchive(const std::string& rootName, const std::string& fileName, const Records& more)
{
    const std::string dbPath = root_.path() + fileName + ".qdb";
    testutil::WriteFile(dbPath, ""); // the database class opens only an existing file by this path
    {
        Tsqlite db(&binModule_, dbPath.c_str());
        db.Exec("delete from folders_tbl where id=1");
        db.Exec("insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) "
                "values (1, 0, ?, 0, 7, 2, 20, 21)",
                {rootName});
        // Two messages under folder 1, so a loaded archive reports MesCount 2.
        db.Exec("insert into msgs_tbl (parentid, referens) values (1, 'A-1'), (1, 'A-2')");
    }
    const std::string bytes = testutil::ReadFile(dbPath);
    const std::string dataPath = root_.path() + "archives/" + fileName + ".dat";
    FILE* f = plat::OpenFile(dataPath, "wb");
    EXPECT_NE(f, nullptr);
    // On a failed open the path is still returned, and the EXPECT above has already reported the
    // failure.
    if (f == nullptr)
        return dataPath;
    const std::string content = "данные вложения";
    for (const char* dir : {"\\data\\files\\Входящие\\", "\\data\\files\\Входящие\\20240101\\",
                            "\\data\\files\\Входящие\\20240101\\A-1\\", "\\data\\arch\\"})
        AppendArchRecord(f, DirRecord, dir);
    AppendArchRecord(f, FileRecord, "\\data\\files\\Входящие\\20240101\\A-1\\файл.txt", content.data(),
                     uint32_t(content.size()));
    for (const auto& [name, data] : more) {
        // A name ending in '\' is written as a folder record, any other name as a file with its
        // data.
        if (name.back() == '\\')
            AppendArchRecord(f, DirRecord, name);
        else
            AppendArchRecord(f, FileRecord, name, data.data(), uint32_t(data.size()));
    }
    // The database record comes last, after every folder and file.
    AppendArchRecord(f, DbRecord, "\\data\\arch\\" + fileName + ".qdb", bytes.data(), uint32_t(bytes.size()));
    std::fclose(f);
    return dataPath;
}

int ArchTest::PaneCount(const std::string& line)
{
    int n = 0;
    // Counts only lines that equal the text exactly.
    for (const std::string& l : PaneLines())
        n += l == line;
    return n;
}

int ArchTest::FilesNamed(const std::string& relativeFolder, const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path folder(plat::ToSystemPath(ClientDir() + relativeFolder));
    std::error_code ec;
    int n = 0;
    // A missing folder or any error stops the walk, so such a folder counts 0.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file() && it->path().filename() == plat::ToSystemPath(name);
    return n;
}

std::vector<std::string> ArchTest::Listing(const std::string& relativeFolder)
{
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDir(ClientDir() + relativeFolder, entries))
        return {"<none>"};
    std::vector<std::string> names;
    for (const plat::DirEntry& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Compared as unsigned bytes, so UTF-8 names sort by byte value whatever the sign of char.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    return names;
}

ArchTest::Snapshot ArchTest::ClientFiles()
{
    namespace fs = std::filesystem;
    const std::string root = plat::ToSystemPath(ClientDir());
    const std::string program = plat::ToSystemPath(ProgramDir());
    const std::string work = plat::ToSystemPath(Db().DatabasePath());
    Snapshot files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // The program folder and the working database are left out, so their changes never show as
        // lost or changed client files; the second test catches the program folder itself when its
        // path carries a trailing '/'.
        if (path.rfind(program, 0) == 0 || (path + "/") == program || path.rfind(work, 0) == 0)
            continue;
        std::string key = path.substr(root.size());
        size_t hash = 0;
        // Links are keyed by their target, folders by a trailing '/' with hash 0, and files by a
        // hash of their content.
        if (it->is_symlink()) {
            hash = std::hash<std::string>{}("link:" + fs::read_symlink(it->path(), ec).string());
        } else if (it->is_directory()) {
            key += "/";
        } else {
            hash = std::hash<std::string>{}(testutil::ReadFile(path));
        }
        files[key] = hash;
    }
    return files;
}

::testing::AssertionResult ArchTest::Kept(const Snapshot& before, const std::vector<std::string>& removable)
{
    const Snapshot now = ClientFiles();
    std::string lost;
    // Missing entries count only outside the removable prefixes; a changed hash counts everywhere;
    // new entries are not checked.
    for (const auto& [path, hash] : before) {
        const bool mayGo = std::any_of(removable.begin(), removable.end(), [&path](const std::string& folder) {
            return path.rfind(plat::ToSystemPath(folder), 0) == 0;
        });
        const auto at = now.find(path);
        if (at == now.end() && !mayGo)
            lost += " missing:" + path;
        else if (at != now.end() && at->second != hash)
            lost += " changed:" + path;
    }
    if (lost.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the client directory lost or changed" << lost;
}

FakeClient::FakeClient(ClientFixture& db, Answer answer) : db_(db), answer_(std::move(answer))
{
    // The client window is named "Quor 5", and each copy-data text is passed to Handle.
    window_.Open("Quor 5", [this](const plat::COPYDATASTRUCT& data) {
        return Handle(std::string(static_cast<const char*>(data.lpData), data.cbData));
    });
}

FakeClient::~FakeClient()
{
    // The window is closed first, so no new Handle call can add a sender while the threads are
    // joined.
    window_.Close();
    for (std::thread& t : senders_)
        t.join();
}

std::vector<std::string> FakeClient::Texts()
{
    // A copy taken under the lock, since Handle adds texts as they arrive.
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

namespace {

// The value of a "key:value" line of a command text.
std::string Field(const std::string& text, const std::string& key)
{
    // The search includes the '\n' before the key, so the command on the first line never matches;
    // for key "treename" in "arch:load\narchname:/a\ntreename:Имя\n", begin = at + 10 and the
    // value is "Имя". With no closing '\n', the value runs to the end of the text.
    const size_t at = text.find("\n" + key + ":");
    if (at == std::string::npos)
        return {};
    const size_t begin = at + key.size() + 2;
    return text.substr(begin, text.find('\n', begin) - begin);
}

} // namespace

intptr_t FakeClient::Handle(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The text is recorded before onText runs, so Texts() already includes it inside the
        // callback.
        texts_.push_back(text);
    }
    if (onText)
        onText(text);
    const std::string command = text.substr(0, text.find('\n'));
    const bool archCommand = command == "arch:load" || command == "arch:delete";
    // Only arch:load and arch:delete get an answer; any other command, or no answer function,
    // gives an empty answer.
    const std::string answer = archCommand && answer_ ? answer_(command) : std::string();
    // Confirmation is only the exact text command + ":ok".
    const bool ok = answer == command + ":ok";
    if (ok && command == "arch:load")
        db_.AddConnectedArchive(Field(text, "treename"), Field(text, "archname"));
    if (ok && command == "arch:delete")
        db_.Db().Exec("delete from arch_tbl where archname=?", {Field(text, "archname")});
    if (!answer.empty())
        senders_.emplace_back([answer] {
            plat::COPYDATASTRUCT data;
            data.cbData = uint32_t(answer.size());
            data.lpData = answer.data();
            plat::SendCopyData(kMainWindowTitle, data);
        });
    return 0;
}

} // namespace apptest
