/*
 * Tests for TVectorTree, an in-memory folder tree in which each TVectorTreeStruct node owns its
 * child nodes and TRecord message records. The tests cover pre-order lookup by Id and TreeId,
 * branch deletion, and the text helpers the loader uses. They then load trees from a SQLite
 * working database through LoadTreeSQL and LoadBranchSQL, which also move attachment folders from
 * the flat layout into a folder-and-date layout. The TreeLoadTest fixture must run its steps in
 * order: it builds a temporary client directory, points the global ClientDir at it, makes the
 * program folder the current directory so the relative kDbPath resolves, and opens the database.
 * TearDown undoes these steps in reverse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Debugsave.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "TestClock.h"
#include "TestDirs.h"
#include "Tsqlite.h"
#include "Tvectortree.h"

namespace fs = std::filesystem;

namespace {

// ---- Searches, deletion, removal --------------------------------------------------------------

TVectorTreeStruct* AddNode(TVectorTreeStruct& parent, int id, int treeId)
{
    // Index is taken from the child count before the push, so children are numbered 0, 1, 2 in the
    // order they are added. The returned pointer is owned by the parent's unique_ptr and stays
    // valid when the vector reallocates.
    auto node = std::make_unique<TVectorTreeStruct>();
    node->Id = id;
    node->TreeId = treeId;
    node->Index = static_cast<int>(parent.Children.size());
    parent.Children.push_back(std::move(node));
    return parent.Children.back().get();
}

// Each record's Index is its position at insertion. The fixed recipients and confirmation dates
// give every record owned data for the destructor to free.
void AddRecords(TVectorTreeStruct& node, std::initializer_list<int> ids)
{
    for (int id : ids) {
        auto rec = std::make_unique<TRecord>();
        rec->Id = id;
        rec->Index = static_cast<int>(node.Records.size());
        rec->Recipients = {"R1", "R2"};
        rec->ConfDates = {1, 2};
        node.Records.push_back(std::move(rec));
    }
}

// Root(1,0) -> A(2,5) -> A1(3,0)
//           -> B(4,6) -> B1(5,6) -> B1a(8,1)
//           -> C(8,1)
struct SampleTree {
    // Ids and TreeIds repeat on purpose: Id 8 is on both B1a and C, TreeId 6 on both B and B1, and
    // TreeId 1 on both B1a and C. The tests can then tell which match a search returns first.
    TVectorTree tree;
    // These are raw pointers into nodes owned by tree. They dangle once DeleteBranch frees their
    // node.
    TVectorTreeStruct *a, *a1, *b, *b1, *b1a, *c;
    SampleTree()
    {
        // Only the root's Id is set here, so its TreeId keeps its default of 0, which
        // FindByTreeId(0) relies on.
        tree.Root->Id = 1;
        a = AddNode(*tree.Root, 2, 5);
        a1 = AddNode(*a, 3, 0);
        b = AddNode(*tree.Root, 4, 6);
        b1 = AddNode(*b, 5, 6);
        b1a = AddNode(*b1, 8, 1);
        c = AddNode(*tree.Root, 8, 1);
        AddRecords(*tree.Root, {100, 101});
        AddRecords(*b1, {102});
        AddRecords(*c, {103, 104});
    }
};

// Id 8 resolves to B1a, not C: B's whole subtree is searched before its later sibling C. TreeId 6
// resolves to B rather than B1 because a parent is checked before its children.
TEST(TreeSearchTest, FirstMatchInPreOrderWins)
{
    SampleTree s;
    EXPECT_EQ(s.tree.Root.get(), s.tree.FindById(1));
    EXPECT_EQ(s.tree.Root.get(), s.tree.FindByTreeId(0)) << "a matching root comes before its children";
    EXPECT_EQ(s.b, s.tree.FindByTreeId(6)) << "the first child's subtree holds no kind 6; parent before child";
    EXPECT_EQ(s.b1a, s.tree.FindById(8)) << "an earlier sibling's subtree before a later sibling";
    EXPECT_EQ(s.b1a, s.tree.FindByTreeId(1));
    EXPECT_EQ(s.a1, s.tree.FindById(3));
    EXPECT_EQ(nullptr, s.tree.FindById(99));
    EXPECT_EQ(nullptr, s.tree.FindByTreeId(7));
}

// A default tree already has a root with Id 0 and TreeId 0, so looking up 0 finds it and any other
// value finds nothing.
TEST(TreeSearchTest, NeverLoadedTree)
{
    TVectorTree tree;
    ASSERT_NE(nullptr, tree.Root);
    EXPECT_TRUE(tree.FolderList.empty());
    EXPECT_TRUE(tree.Root->Name.empty());
    EXPECT_TRUE(tree.Root->Children.empty());
    EXPECT_EQ(tree.Root.get(), tree.FindById(0));
    EXPECT_EQ(tree.Root.get(), tree.FindByTreeId(0));
    for (int value : {1, 6, -1}) {
        EXPECT_EQ(nullptr, tree.FindById(value));
        EXPECT_EQ(nullptr, tree.FindByTreeId(value));
    }
}

// The sanitizer build reports any node, record or folder entry left behind.
TEST(TreeDeleteTest, DeleteBranchFreesEverything)
{
    {
        SampleTree s;
        // The folder entry is added so the sanitizer also sees FolderList being freed by the
        // tree's destructor.
        s.tree.FolderList.push_back(std::make_unique<TLVFolder>());
        // This removes B along with B1 and B1a. A and C keep their relative order, and Id 8 now
        // resolves to C, the only node left with that Id.
        s.tree.DeleteBranch(s.b);
        ASSERT_EQ(2u, s.tree.Root->Children.size()) << "the branch left its parent";
        EXPECT_EQ(s.a, s.tree.Root->Children[0].get());
        EXPECT_EQ(s.c, s.tree.Root->Children[1].get());
        EXPECT_EQ(nullptr, s.tree.FindById(5));
        EXPECT_EQ(s.c, s.tree.FindById(8));
    } // the destructor frees the rest, the root's own records included
    {
        SampleTree s;
        // With no argument the whole tree goes and Root becomes null. Both searches must then cope
        // with a null root and return nullptr.
        s.tree.DeleteBranch();
        EXPECT_EQ(nullptr, s.tree.Root);
        EXPECT_EQ(nullptr, s.tree.FindById(1));
        EXPECT_EQ(nullptr, s.tree.FindByTreeId(0));
    }
    {
        TVectorTree childless; // a root without children is freed once
    }
}

TEST(TreeDeleteTest, RemovingRecordsKeepsTheOthersIndex)
{
    TVectorTreeStruct folder;
    AddRecords(folder, {10, 11, 12, 11, 13});
    // erase_if does not renumber anything: removing the two records with Id 11 leaves Ids 10, 12
    // and 13 with their original indexes 0, 2 and 4.
    const auto removed = std::erase_if(folder.Records, [](const auto& r) { return r->Id == 11; });
    EXPECT_EQ(2u, removed);
    std::vector<int> indexes;
    for (const auto& r : folder.Records)
        indexes.push_back(r->Index);
    EXPECT_EQ((std::vector<int>{0, 2, 4}), indexes);
}

// ---- Helpers -----------------------------------------------------------------------------------

std::string LocalDate(long long seconds)
{
    // The expected date directory name is built from the machine's local time zone, so these
    // checks hold in any zone.
    return testutil::CompactLocalDate(std::chrono::system_clock::from_time_t(static_cast<time_t>(seconds)));
}

TEST(TreeHelpersTest, ColumnLists)
{
    struct Case {
        const char* text;
        std::vector<int> sort, width;
    };
    // Both parsers split on ';'. A leading empty field gives 0 (";5"), while trailing and middle
    // empty fields are dropped ("5;", "2;;4"), and text without digits gives 0. ParseWColumn also
    // turns 1000 and -7 into 150 while keeping 0, 1, 3, 5, 8, 80 and 150.
    const Case cases[] = {
        {"3;1", {3, 1}, {3, 1}},
        {";5", {0, 5}, {0, 5}},
        {"5;", {5}, {5}},
        {"2;;4", {2, 4}, {2, 4}},
        {"", {}, {}},
        {"150;80;1000", {150, 80, 1000}, {150, 80, 150}},
        {"1000", {1000}, {150}},
        {"abc", {0}, {0}},
        {" -7x;+8", {-7, 8}, {150, 8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sort, ParseSortColumn(c.text)) << '"' << c.text << '"';
        EXPECT_EQ(c.width, ParseWColumn(c.text)) << '"' << c.text << '"';
    }
}

TEST(TreeHelpersTest, ReadDecimalAndDateDirName)
{
    struct Case {
        const char* text;
        int value;
    };
    // ReadDecimal skips leading whitespace, takes one optional sign and then digits up to the
    // first non-digit. No digits gives 0, including a sign followed by a space. Out-of-range
    // values clamp, so "99999999999" gives INT_MAX.
    const Case cases[] = {
        {" 12abc", 12}, {"-5", -5}, {"+7", 7}, {"x", 0}, {"", 0}, {"\t\n 3", 3}, {"- 3", 0},
        {"2147483647", INT_MAX}, {"99999999999", INT_MAX}, {"-2147483648", INT_MIN}, {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, ReadDecimal(c.text)) << '"' << c.text << '"';

    // Zero and negative times map to "00000000". Only positive times are formatted as a local
    // date.
    EXPECT_EQ("00000000", DateDirName(0));
    EXPECT_EQ("00000000", DateDirName(-86400));
    EXPECT_EQ(LocalDate(1), DateDirName(1));
    EXPECT_EQ(LocalDate(1700000000), DateDirName(1700000000));
}

TEST(TreeHelpersTest, SafePathParts)
{
    for (const char* good : {"ref1", "Входящие", "a b", ".x", "..."})
        EXPECT_TRUE(IsSafePathPart(good)) << good;
    // The NUL case is built with an explicit length of 3 so the zero byte sits inside the string
    // rather than ending it. Separators, ':', CR and LF are refused, and so are ".", ".." and the
    // empty name, while "..." and a leading dot are accepted.
    const std::vector<std::string> bad = {"", ".", "..", "a/b", "a\\b", "c:", "a\rb", "a\nb", std::string("a\0b", 3)};
    for (const std::string& part : bad)
        EXPECT_FALSE(IsSafePathPart(part)) << part;
}

// ---- Loading from a working database ------------------------------------------------------------

const char* const kDbPath = "data/db_quor.qdb";
// A files_tbl row with this exact name is what sets a record's HasSignFile to 1.
const char* const kSignName = "PKCS7_MESSAGE_SIGNATURE.SGN";

std::string Native(const std::string& path)
{
    return plat::ToSystemPath(path);
}

// Every path below root, relative to it.
std::set<std::string> Listing(const std::string& root)
{
    // Paths are stored relative to root with '/' separators, so two listings of the same directory
    // compare equal before and after a load.
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(Native(root)))
        paths.insert(fs::relative(entry.path(), Native(root)).generic_string());
    return paths;
}

// A client directory <tmp>/ with the program folder <tmp>/prog/ as the current directory and
// a working database made through the exact path, so the default folders exist:
// 1 "Quor 5" -> 2 "Документы" -> 4, 5, 6, 7, 10 (havefiles 1); 1 -> 3, 8.
class TreeLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client directory ends with '/', since the other paths are built by plain
        // concatenation.
        client_ = tmp_.path();
        prog_ = client_ + "prog/";
        testutil::MakeDirs(prog_ + "lib");
        testutil::MakeDirs(prog_ + "data");
        testutil::MakeDirs(client_ + "data/files");
        // The database wrapper loads SQLite from the program's lib folder, so the library is
        // copied there before Tsqlite is constructed.
        fs::copy_file(testutil::BinDir() + "lib/libsqlite3.so", prog_ + "lib/libsqlite3.so");
        program_.emplace(prog_ + "archivator");
        oldCwd_ = fs::current_path();
        // The previous directory is saved first so TearDown can restore it. kDbPath is relative
        // and resolves to prog/data/ only from here.
        fs::current_path(prog_);
        std::memcpy(oldClientDir_, ClientDir, sizeof(ClientDir));
        // The old ClientDir is copied out whole before snprintf overwrites it. snprintf truncates
        // a client path that does not fit the buffer.
        std::snprintf(ClientDir, sizeof(ClientDir), "%s", client_.c_str());
        db_ = std::make_unique<Tsqlite>(plat::ThisModule(), kDbPath);
        ASSERT_NE(nullptr, db_->Db);
    }

    void TearDown() override
    {
        // The connection is closed before the current directory and ClientDir are restored: the
        // reverse of the SetUp order.
        db_.reset();
        fs::current_path(oldCwd_);
        std::memcpy(ClientDir, oldClientDir_, sizeof(ClientDir));
        program_.reset();
    }

    // The 64-bit row id is narrowed to int, the type the tree uses for ids.
    int LastId() { return static_cast<int>(db_->LastInsertId()); }

    int AddFolder(int parent, const char* name, int havefiles, const char* sortcolumn = "", const char* wcolumn = "150")
    {
        // TreeId, TreeState and the image ids are fixed at 11 to 14. A nullptr name or column list
        // binds as SQL NULL, which the unsafe-name test relies on.
        db_->Exec("insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid, sortcolumn, "
                  "wcolumn) values (?, ?, ?, 11, 12, 13, 14, ?, ?)",
                  {parent, name, havefiles, sortcolumn, wcolumn});
        return LastId();
    }

    int AddMsg(int folder, const char* referens, int datecreate = 0, int narch = 0)
    {
        // A nonzero narch marks a message as already archived; the loaders skip it. datecreate
        // selects the date directory its attachments move into.
        db_->Exec("insert into msgs_tbl (parentid, referens, datecreate, narch) values (?, ?, ?, ?)",
                  {folder, referens, datecreate, narch});
        return LastId();
    }

    // A message with every column the loaders read set to a value of its own.
    int AddFullMsg(int folder, const char* referens)
    {
        // Each column gets a value of its own so that a column read into the wrong field shows as
        // a mismatch. The size is stored as the text '1.5' and must load as the double 1.5.
        db_->Exec("insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
                  "read, af, prior, sign, dsk, dsk_name, streq, filename, narch) "
                  "values (?, ?, 'Отправитель', '1.5', 21, 22, 1700000000, 'Примечание', 1, 2, 3, 4, 5, 'Диск', "
                  "'streq', 'file.txt', 0)",
                  {folder, referens});
        return LastId();
    }

    // Records of the first-loaded folder come from a join with the body table: a message with no
    // body row is not loaded, and one with two rows is loaded twice.
    void AddBlob(int msg) { db_->Exec("insert into msgs_blob_tbl (parentid, body) values (?, 'b')", {msg}); }
    void AddRcp(int msg, const char* name) { db_->Exec("insert into rcp_tbl (parentid, rcpname) values (?, ?)", {msg, name}); }
    void AddConf(int msg, const char* date)
    {
        db_->Exec("insert into conf_tbl (parentid, confname, confdate) values (?, 'CN=X', ?)", {msg, date});
    }
    void AddFile(int msg, const char* name) { db_->Exec("insert into files_tbl (parentid, fname) values (?, ?)", {msg, name}); }

    std::string Files() const { return client_ + "data/files/"; }
    // A flat attachment directory with one file in it.
    void MakeSource(const std::string& referens)
    {
        // The file's content is the message's own reference, so reading it back after a move shows
        // which message's folder ended up where.
        ASSERT_TRUE(testutil::WriteFile(Native(Files() + referens + "/a.txt"), referens));
    }

    static void ExpectFullMessage(const TRecord& r, int id, const std::string& referens)
    {
        EXPECT_EQ(id, r.Id);
        EXPECT_EQ(referens, r.Referens);
        // CmsFile is the reference with ".cms" appended.
        EXPECT_EQ(referens + ".cms", r.CmsFile);
        EXPECT_EQ("Отправитель", r.SendFrom);
        EXPECT_DOUBLE_EQ(1.5, r.Size);
        EXPECT_EQ(21, r.DateRecv);
        EXPECT_EQ(22, r.DateSend);
        EXPECT_EQ(1700000000, r.DateCreate);
        EXPECT_EQ("Примечание", r.Comment);
        EXPECT_EQ(1, r.Read);
        EXPECT_EQ(2, r.Af);
        EXPECT_EQ(4, r.Sign);
        EXPECT_EQ(5, r.Dsk);
        EXPECT_EQ("Диск", r.DskName);
        EXPECT_EQ("streq", r.Streq);
        EXPECT_EQ("file.txt", r.FileName);
    }

    testutil::TempDir tmp_{"quor-tree"};
    std::optional<testutil::ScopedProgramPath> program_;
    std::string client_, prog_;
    fs::path oldCwd_;
    // The buffer is sized from ClientDir itself, so the memcpy calls in SetUp and TearDown copy
    // the whole array.
    char oldClientDir_[sizeof(ClientDir)] = {};
    std::unique_ptr<Tsqlite> db_;
};

std::vector<std::string> ChildNames(const TVectorTreeStruct& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.Children)
        names.push_back(child->Name);
    return names;
}

// After a load, each child's Index must equal its position in Children, which is name order.
void ExpectIndexesInOrder(const TVectorTreeStruct& node)
{
    for (size_t i = 0; i < node.Children.size(); ++i)
        EXPECT_EQ(static_cast<int>(i), node.Children[i]->Index) << node.Children[i]->Name;
}

TEST_F(TreeLoadTest, FirstLoadedFolderJoinsBodiesAndKeepsRecipientsAsStored)
{
    // This sort column list is set on folder 1, yet the first-loaded folder must still come out
    // with none.
    db_->Exec("update folders_tbl set sortcolumn='3;1' where id=1");
    const int full = AddFullMsg(1, "ref1");
    AddBlob(full);
    AddRcp(full, "ivanov");
    AddRcp(full, "Петров");
    AddConf(full, " 12abc");
    AddConf(full, "-5");
    AddConf(full, "x");
    AddFile(full, kSignName);
    const int noBody = AddMsg(1, "ref2");
    const int twoBodies = AddMsg(1, "ref3");
    AddBlob(twoBodies);
    AddBlob(twoBodies);
    AddFile(twoBodies, "other.txt");
    AddRcp(twoBodies, "other");
    // The message ids run in insertion order: twoBodies+1 is this archived message and twoBodies+2
    // the NULL-reference one. That is why the expected ids skip twoBodies+1.
    AddBlob(AddMsg(1, "ref4", 0, 1)); // archived already
    AddBlob(AddMsg(1, nullptr));      // a NULL reference
    MakeSource("ref1");

    TVectorTree tree;
    tree.LoadTreeSQL(1, kDbPath);

    const TVectorTreeStruct& root = *tree.Root;
    EXPECT_EQ("Quor 5", root.Name);
    EXPECT_EQ(1, root.Id);
    EXPECT_EQ(0, root.TreeId);
    // TreeState 3 and the image ids 19 and 18 come from the default database rows, not from the
    // test helpers.
    EXPECT_EQ(3, root.TreeState);
    EXPECT_EQ(19, root.ImgId);
    EXPECT_EQ(18, root.SimgId);
    EXPECT_EQ(0, root.Index);
    EXPECT_EQ(kDbPath, root.DbPath);
    EXPECT_TRUE(root.FilesDir.empty());
    EXPECT_TRUE(root.SortColumn.empty()) << "the first-loaded folder has no column lists";
    EXPECT_TRUE(root.WColumn.empty());

    std::vector<int> ids;
    for (size_t i = 0; i < root.Records.size(); ++i) {
        ids.push_back(root.Records[i]->Id);
        EXPECT_EQ(static_cast<int>(i), root.Records[i]->Index);
    }
    std::sort(ids.begin(), ids.end());
    // In sorted ids, twoBodies appears twice because of its two body rows, noBody is absent, and
    // the NULL-reference message twoBodies+2 is present.
    EXPECT_EQ((std::vector<int>{full, twoBodies, twoBodies, twoBodies + 2}), ids)
        << "no body row: not loaded; two: loaded twice; archived: not loaded";
    (void)noBody;

    for (const auto& r : root.Records) {
        EXPECT_TRUE(r->FilesDir.empty());
        if (r->Id == full) {
            ExpectFullMessage(*r, full, "ref1");
            EXPECT_EQ((std::vector<std::string>{"ivanov", "Петров"}), r->Recipients);
            // Each confirmation date goes through ReadDecimal: " 12abc" gives 12, "-5" gives -5
            // and "x" gives 0.
            EXPECT_EQ((std::vector<int>{12, -5, 0}), r->ConfDates);
            EXPECT_EQ(1, r->HasSignFile);
        } else if (r->Id == twoBodies) {
            EXPECT_EQ((std::vector<std::string>{"other"}), r->Recipients);
            EXPECT_EQ(0, r->HasSignFile);
            EXPECT_TRUE(r->ConfDates.empty());
        } else {
            EXPECT_EQ("", r->Referens);
            EXPECT_EQ("", r->CmsFile) << "a NULL reference gives no message file name";
        }
    }
    EXPECT_TRUE(testutil::Exists(Native(Files() + "ref1/a.txt"))) << "the first folder's messages stay put";

    // Sub-folders in ascending name order, numbered in that order, each complete.
    EXPECT_EQ((std::vector<std::string>{"Документы", "Домашний каталог на сервере", "Доски объявлений"}),
              ChildNames(root));
    ExpectIndexesInOrder(root);
    // Documents is found by TreeId 6 and then checked by Id 2. Its children sort by name, so the
    // third child, "Ошибочные", is folder 10.
    const TVectorTreeStruct* docs = tree.FindByTreeId(6);
    ASSERT_NE(nullptr, docs);
    EXPECT_EQ(2, docs->Id);
    EXPECT_EQ((std::vector<std::string>{"Входящие", "Отправленные", "Ошибочные", "Подготовленные", "Удаленные"}),
              ChildNames(*docs));
    ExpectIndexesInOrder(*docs);
    EXPECT_EQ(10, docs->Children[2]->Id);
    EXPECT_TRUE(docs->FilesDir.empty()) << "havefiles 0";
    EXPECT_FALSE(testutil::Exists(Native(Files() + "Документы")));
    EXPECT_EQ((std::vector<int>{150}), docs->WColumn);
    // A folder with havefiles 1 gets Files() plus its name and '/' as FilesDir, and that directory
    // is created during the load.
    EXPECT_EQ(Files() + "Входящие/", docs->Children[0]->FilesDir);
    EXPECT_TRUE(fs::is_directory(Native(Files() + "Входящие")));
}

TEST_F(TreeLoadTest, BranchMessagesRecipientsAndSignatures)
{
    // The expected values follow the parser table: '2;;4' gives {2, 4}, and in '150;80;1000' the
    // 1000 becomes 150.
    db_->Exec("update folders_tbl set sortcolumn='2;;4', wcolumn='150;80;1000' where id=4");
    const int full = AddFullMsg(4, "bref1");
    AddRcp(full, "ivanov Иванов");
    AddRcp(full, "Petrov");
    AddConf(full, "7");
    AddFile(full, kSignName);
    const int plain = AddMsg(4, "bref2");
    AddFile(plain, "other.txt");
    AddMsg(4, "bref3", 0, 1); // archived already
    const int elsewhere = AddMsg(5, "bref4");
    AddRcp(elsewhere, "foreign");
    AddFile(elsewhere, kSignName);

    TVectorTree tree;
    tree.LoadTreeSQL(1, kDbPath);

    const TVectorTreeStruct* inbox = tree.FindById(4);
    ASSERT_NE(nullptr, inbox);
    EXPECT_EQ(1, inbox->TreeId);
    EXPECT_EQ(12, inbox->ImgId);
    EXPECT_EQ(2, inbox->SimgId);
    EXPECT_EQ(kDbPath, inbox->DbPath);
    EXPECT_EQ((std::vector<int>{2, 4}), inbox->SortColumn);
    EXPECT_EQ((std::vector<int>{150, 80, 150}), inbox->WColumn);
    ASSERT_EQ(2u, inbox->Records.size()) << "an archived message is not loaded";

    const TRecord& r = *inbox->Records[0];
    ExpectFullMessage(r, full, "bref1");
    EXPECT_EQ(0, r.Index);
    // In branch folders, Latin letters of recipients are upper-cased and Cyrillic letters are
    // kept. Records of the first-loaded folder keep their recipients exactly as stored.
    EXPECT_EQ((std::vector<std::string>{"IVANOV Иванов", "PETROV"}), r.Recipients)
        << "Latin letters in capitals, Cyrillic unchanged";
    EXPECT_EQ((std::vector<int>{7}), r.ConfDates);
    EXPECT_EQ(1, r.HasSignFile);
    // A record's FilesDir is its folder's directory, then the date directory of datecreate, then
    // the reference, each followed by '/'.
    EXPECT_EQ(Files() + "Входящие/" + LocalDate(1700000000) + "/bref1/", r.FilesDir);

    const TRecord& p = *inbox->Records[1];
    EXPECT_EQ(plain, p.Id);
    EXPECT_EQ(1, p.Index);
    EXPECT_TRUE(p.Recipients.empty());
    EXPECT_TRUE(p.ConfDates.empty());
    EXPECT_EQ(0, p.HasSignFile);

    const TVectorTreeStruct* prepared = tree.FindById(5);
    ASSERT_NE(nullptr, prepared);
    ASSERT_EQ(1u, prepared->Records.size());
    // Recipients and the signature flag are matched to each message by id, so the rows of folder
    // 5's message stay off the records of folder 4.
    EXPECT_EQ((std::vector<std::string>{"FOREIGN"}), prepared->Records[0]->Recipients);
    EXPECT_EQ(1, prepared->Records[0]->HasSignFile);
}

TEST_F(TreeLoadTest, AttachmentFoldersMoveIntoFolderAndDate)
{
    // The records load in insertion order, and the dates vector follows that order. Datecreate 0
    // gives "00000000" and 1 gives LocalDate(1).
    const int kExisting = 1600000000, kMissing = 1500000000;
    AddMsg(4, "mA", 1700000000);
    AddMsg(4, "mZ", 0);
    AddMsg(4, "mO", 1);
    AddMsg(4, "mE", kExisting);
    AddMsg(4, "mN", kExisting);
    AddMsg(4, "mM", kMissing);
    AddMsg(4, "mC", kExisting);
    for (const char* ref : {"mA", "mZ", "mO", "mE", "mN", "mC"})
        MakeSource(ref);
    const std::string inbox = Files() + "Входящие/";
    // For mE the target already holds keep.txt, with no name clash, so the flat a.txt joins it and
    // the flat folder is removed. For mC the target already has a.txt, so both folders stay.
    ASSERT_TRUE(testutil::WriteFile(Native(inbox + LocalDate(kExisting) + "/mE/keep.txt"), "old"));
    ASSERT_TRUE(testutil::WriteFile(Native(inbox + LocalDate(kExisting) + "/mC/a.txt"), "old"));
    // Group has havefiles 0: neither the folder nor its records get a FilesDir, and mG stays flat.
    const int group = AddFolder(1, "Группа", 0);
    AddMsg(group, "mG", 1700000000);
    MakeSource("mG");

    TVectorTree tree;
    tree.LoadTreeSQL(1, kDbPath);

    const TVectorTreeStruct* in = tree.FindById(4);
    ASSERT_NE(nullptr, in);
    ASSERT_EQ(7u, in->Records.size());
    const std::vector<std::string> dates = {LocalDate(1700000000), "00000000", LocalDate(1), LocalDate(kExisting),
                                            LocalDate(kExisting), LocalDate(kMissing), LocalDate(kExisting)};
    for (size_t i = 0; i < in->Records.size(); ++i) {
        const TRecord& r = *in->Records[i];
        EXPECT_EQ(inbox + dates[i] + "/" + r.Referens + "/", r.FilesDir) << r.Referens;
    }
    for (const char* ref : {"mA", "mZ", "mO", "mN"}) {
        const TRecord& r = **std::find_if(in->Records.begin(), in->Records.end(),
                                          [&](const auto& rec) { return rec->Referens == ref; });
        EXPECT_EQ(ref, testutil::ReadFile(Native(r.FilesDir + "a.txt"))) << ref;
        EXPECT_FALSE(testutil::Exists(Native(Files() + ref))) << ref;
    }
    // An existing target is never replaced: the flat folder's entries join it when none of their
    // names is taken there, and the flat folder goes; otherwise both stay as they were.
    EXPECT_EQ("mE", testutil::ReadFile(Native(inbox + LocalDate(kExisting) + "/mE/a.txt")));
    EXPECT_EQ("old", testutil::ReadFile(Native(inbox + LocalDate(kExisting) + "/mE/keep.txt")));
    EXPECT_FALSE(testutil::Exists(Native(Files() + "mE")));
    EXPECT_EQ("mC", testutil::ReadFile(Native(Files() + "mC/a.txt")));
    EXPECT_EQ("old", testutil::ReadFile(Native(inbox + LocalDate(kExisting) + "/mC/a.txt")));
    // A missing source creates no date directory.
    EXPECT_FALSE(testutil::Exists(Native(inbox + LocalDate(kMissing))));

    const TVectorTreeStruct* g = tree.FindById(group);
    ASSERT_NE(nullptr, g);
    EXPECT_TRUE(g->FilesDir.empty());
    EXPECT_FALSE(testutil::Exists(Native(Files() + "Группа")));
    ASSERT_EQ(1u, g->Records.size());
    EXPECT_TRUE(g->Records[0]->FilesDir.empty());
    EXPECT_EQ("mG", testutil::ReadFile(Native(Files() + "mG/a.txt")));
}

TEST_F(TreeLoadTest, UnsafeNamesAreNeverUsedInAPath)
{
    std::vector<int> folders;
    int n = 0;
    // Each unsafe folder name gets one message with a safe reference and a real source folder, so
    // any wrongly built path would show up as a moved or created entry.
    for (const char* name : {"..", ".", "a/b", "c:d", "x\\y", "", static_cast<const char*>(nullptr)}) {
        const int id = AddFolder(1, name, 1, nullptr, nullptr);
        folders.push_back(id);
        const std::string ref = "uf" + std::to_string(n++);
        AddMsg(id, ref.c_str(), 1700000000);
        MakeSource(ref);
    }
    const char* badRefs[] = {"..", ".", "a/b", "", "q:r", "s\\t", "line\nbreak", nullptr};
    for (const char* ref : badRefs)
        AddMsg(4, ref, 1700000000);
    for (const char* ref : {"a/b", "q:r", "s\\t", "line\nbreak"})
        MakeSource(ref);
    // Inbox and the other havefiles folders are created in advance, so the before listing already
    // holds the only directories the load could legitimately add.
    testutil::MakeDirs(Native(Files() + "Входящие")); // the only directory the load may add
    for (const char* name : {"Отправленные", "Ошибочные", "Подготовленные", "Удаленные"})
        testutil::MakeDirs(Native(Files() + name));
    const std::set<std::string> before = Listing(client_ + "data");

    TVectorTree tree;
    tree.LoadTreeSQL(1, kDbPath);

    EXPECT_EQ(before, Listing(client_ + "data")) << "nothing created, nothing moved";
    for (int id : folders) {
        const TVectorTreeStruct* f = tree.FindById(id);
        ASSERT_NE(nullptr, f);
        EXPECT_TRUE(f->FilesDir.empty()) << f->Name;
        EXPECT_TRUE(f->SortColumn.empty());
        EXPECT_TRUE(f->WColumn.empty());
        ASSERT_EQ(1u, f->Records.size());
        EXPECT_TRUE(f->Records[0]->FilesDir.empty());
    }
    // The last folder was inserted with a NULL name.
    EXPECT_EQ("", tree.FindById(folders.back())->Name) << "a NULL name loads as empty";
    const TVectorTreeStruct* in = tree.FindById(4);
    ASSERT_EQ(std::size(badRefs), in->Records.size());
    for (const auto& r : in->Records)
        EXPECT_TRUE(r->FilesDir.empty()) << r->Referens;
}

TEST_F(TreeLoadTest, NamedAttachmentRootAndGivenNode)
{
    AddMsg(4, "mA", 0);
    MakeSource("mA");

    TVectorTree tree;
    // The third argument adds a directory level below data/files/ for every attachment path, here
    // "arch1". Folder 2 becomes the root, and its five children load under it.
    tree.LoadTreeSQL(2, kDbPath, "arch1");
    EXPECT_EQ("Документы", tree.Root->Name);
    EXPECT_EQ(5u, tree.Root->Children.size());
    const TVectorTreeStruct* in = tree.FindById(4);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(Files() + "arch1/Входящие/", in->FilesDir);
    EXPECT_EQ("mA", testutil::ReadFile(Native(Files() + "arch1/Входящие/00000000/mA/a.txt")));

    TVectorTree other;
    auto& slot = other.Root->Children.emplace_back(std::make_unique<TVectorTreeStruct>());
    // Given a target node, the load fills that node and leaves Root as it was, with Id 0 and an
    // empty name.
    other.LoadTreeSQL(3, kDbPath, nullptr, slot.get());
    EXPECT_EQ("Домашний каталог на сервере", slot->Name);
    EXPECT_EQ(0, other.Root->Id);
    EXPECT_TRUE(other.Root->Name.empty());
}

TEST_F(TreeLoadTest, FolderCycleEnds)
{
    const int zeta = AddFolder(4, "Zeta", 0);
    // With folder 1 under folder 4, loading 4's children meets "Quor 5", already an ancestor, as
    // well as Zeta. The ancestor is left out, and Zeta's Index is 0 because indexes are assigned
    // after it is dropped.
    db_->Exec("update folders_tbl set parentid=4 where id=1"); // the top folder below its grandchild

    TVectorTree tree;
    tree.LoadTreeSQL(1, kDbPath);

    const TVectorTreeStruct* in = tree.FindById(4);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ((std::vector<std::string>{"Zeta"}), ChildNames(*in)) << "\"Quor 5\" sorts first and is left out";
    EXPECT_EQ(0, in->Children[0]->Index);
    EXPECT_EQ(zeta, in->Children[0]->Id);
    EXPECT_EQ(3u, tree.Root->Children.size());
}

// Column reads of one connection that fail on a marked text, as a damaged row would.
const unsigned char* (*gRealColumnText)(sqlite3_stmt*, int) = nullptr;

// Wraps the real column reader and throws on a column whose text is exactly "boom". The message
// with reference "boom" in folder B makes B's load fail partway.
const unsigned char* FailingColumnText(sqlite3_stmt* st, int column)
{
    const unsigned char* text = gRealColumnText(st, column);
    if (text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), "boom") == 0)
        throw std::runtime_error("damaged row");
    return text;
}

TEST_F(TreeLoadTest, FailedBranchIsLeftOutAndSiblingsGoOn)
{
    const int parent = AddFolder(1, "Parent", 1);
    const int a = AddFolder(parent, "A", 1);
    const int b = AddFolder(parent, "B", 1);
    AddFolder(b, "B1", 1);
    const int c = AddFolder(parent, "C", 1);
    AddMsg(b, "boom");

    Tsqlite db(plat::ThisModule(), kDbPath);
    ASSERT_NE(nullptr, db.Db);
    gRealColumnText = db.sqlite3_column_text;
    db.sqlite3_column_text = FailingColumnText;

    TVectorTree tree;
    TVectorTreeList list;
    // Each call appends at most one node to list. B's exception removes B and B1 only; A and C
    // stay and are renumbered 0 and 1.
    tree.LoadBranchSQL(list, parent, "", kDbPath, db);
    ASSERT_EQ(1u, list.size());
    const TVectorTreeStruct& p = *list[0];
    EXPECT_EQ((std::vector<std::string>{"A", "C"}), ChildNames(p)) << "B and its sub-folder are missing";
    EXPECT_EQ(a, p.Children[0]->Id);
    EXPECT_EQ(c, p.Children[1]->Id);
    ExpectIndexesInOrder(p);

    TVectorTree fresh;
    TVectorTreeList alone;
    // Loading the failing folder on its own appends nothing, so alone is still empty for the call
    // below.
    fresh.LoadBranchSQL(alone, b, "", kDbPath, db);
    EXPECT_TRUE(alone.empty());

    // A folder id without a row still gives an (empty) node.
    fresh.LoadBranchSQL(alone, 999, "", kDbPath, db);
    ASSERT_EQ(1u, alone.size());
    EXPECT_EQ(0, alone[0]->Id);
    EXPECT_TRUE(alone[0]->Name.empty());

    // The failed branches released their statements: the connection still answers.
    db.sqlite3_column_text = gRealColumnText;
    // Clearing the failing hook first means this query tests only that the connection is still
    // usable, with no statement left open.
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, "select count(*) from folders_tbl");
    EXPECT_EQ(SQLITE_ROW, db.Next(&cell));
    db.Free(&cell);
}

TEST_F(TreeLoadTest, DatabaseThatCannotBeOpenedLoadsNothing)
{
    TVectorTree tree;
    // A database that cannot be opened leaves the default root untouched, Id 0 with nothing below
    // it.
    tree.LoadTreeSQL(1, "missing/db_quor.qdb");
    EXPECT_EQ(0, tree.Root->Id);
    EXPECT_TRUE(tree.Root->Name.empty());
    EXPECT_TRUE(tree.Root->Children.empty());
    EXPECT_TRUE(tree.Root->Records.empty());

    tree.LoadTreeSQL(4242, kDbPath); // a folder without a row
    EXPECT_TRUE(tree.Root->Name.empty());
    EXPECT_TRUE(tree.Root->Children.empty());
}

} // namespace
