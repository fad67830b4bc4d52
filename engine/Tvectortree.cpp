/*
 * Builds an in-memory folder tree from a source database and parses distinguished names.
 * LoadTreeSQL fills one node from folders_tbl with its messages and then descends through
 * LoadChildren and LoadBranchSQL. For each sub-folder these load the messages, confirmation dates,
 * recipients and signature marks, and re-file attachments into dated per-folder directories.
 * entered_ holds the folder ids of the current load, so a folder reached twice is loaded once.
 * ParseDN splits a name into coded parts kept in TDNParts, which FreeDN releases; OrderDN renders
 * them as C, O and CN text.
 */
#include "Tvectortree.h"

#include "ArchFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "Clock.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "Tsqlite.h"

// ============================================================================================
// Distinguished names
// ============================================================================================

namespace {

bool IsDNSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Any key outside the table gives 0, and StoreDN drops that pair; "t" is handled apart by StoreDN.
char CodeOfKey(const std::string& key)
{
    static const struct {
        const char* key;
        char code;
    } table[] = {{"c", 'c'}, {"st", 's'}, {"o", 'o'}, {"ou", 'u'},
                 {"cn", 'n'}, {"dc", 'd'}, {"uid", 'i'}, {"l", 'l'}};
    for (const auto& entry : table)
        if (key == entry.key)
            return entry.code;
    return 0;
}

// The caller owns the new[] array; FreeDN releases it with delete[].
char* DupText(const std::string& text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The name as one list separated by ',' or ';', without trailing separators and blanks.
std::string DNWorkingCopy(const char* name)
{
    std::string work;
    // A slash form such as "/C=z/O=y" loses its leading slash and its slashes become ';', so it
    // splits like "C=z;O=y".
    if (name[0] == '/') {
        work = name + 1;
        std::replace(work.begin(), work.end(), '/', ';');
    } else {
        work = name;
    }
    // This end trim is what lets DNTokens step past every separator without making an empty last
    // token.
    while (!work.empty() && (IsDNSpace(work.back()) || work.back() == ',' || work.back() == ';'))
        work.pop_back();
    return work;
}

// At most kDNMaxParts tokens; a separator right after a backslash belongs to the token.
std::vector<std::string> DNTokens(const std::string& work)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    // Tokens beyond kDNMaxParts are dropped without an error.
    while (start < work.size() && tokens.size() < size_t(kDNMaxParts)) {
        size_t end = start;
        // E.g. "CN=a\,b,O=c" gives "CN=a\,b" and "O=c": the escaped comma stays in the first token
        // with its backslash.
        while (end < work.size() &&
               !((work[end] == ',' || work[end] == ';') && !(end > 0 && work[end - 1] == '\\')))
            ++end;
        tokens.push_back(work.substr(start, end - start));
        if (end >= work.size())
            break;
        start = end + 1; // never the end: trailing separators were trimmed away
    }
    return tokens;
}

void TrimLeft(std::string& text)
{
    size_t n = 0;
    while (n < text.size() && IsDNSpace(text[n]))
        ++n;
    text.erase(0, n);
}

void TrimRightKey(std::string& key)
{
    while (!key.empty() && IsDNSpace(key.back()))
        key.pop_back();
}

// Trailing white space goes, except a white-space character escaped by a backslash.
void TrimRightValue(std::string& value)
{
    while (!value.empty() && IsDNSpace(value.back())) {
        if (value.size() >= 2 && value[value.size() - 2] == '\\')
            break;
        value.pop_back();
    }
}

struct DNPair {
    std::string key, value;
};

void ClearDN(TDNParts* parts)
{
    // Frees nothing: FreeDN releases the strings first and then calls this.
    std::memset(parts, 0, sizeof(*parts));
}

void ReverseDN(TDNParts* parts)
{
    std::reverse(parts->Codes, parts->Codes + parts->Count);
    std::reverse(parts->Values, parts->Values + parts->Count);
}

void StoreDN(const std::vector<DNPair>& pairs, TDNParts* parts)
{
    for (const DNPair& pair : pairs) {
        if (pair.key == "t") {
            delete[] parts->TValue;
            // The pointer is nulled before DupText, so a throwing allocation leaves no freed
            // pointer for FreeDN to delete again; a later "t" pair replaces an earlier one.
            parts->TValue = nullptr;
            parts->TValue = DupText(pair.value);
            continue;
        }
        const char code = CodeOfKey(pair.key);
        if (code == 0)
            continue;
        // Values and Codes grow together in token order; ParseDN may reverse both afterwards.
        parts->Values[parts->Count] = DupText(pair.value);
        parts->Codes[parts->Count] = code;
        ++parts->Count;
    }
}

// "C=%s" etc. as in a buffer of kDNPartTextSize bytes: an empty text when the part is missing.
std::string DNPartText(const TDNParts& parts, char code, const char* prefix)
{
    for (int i = 0; i < parts.Count; ++i)
        if (parts.Codes[i] == code)
            return (std::string(prefix) + parts.Values[i]).substr(0, kDNPartTextSize - 1);
    return std::string();
}

void CopyCut(char* out, const std::string& text)
{
    // out must hold kDNOutSize bytes; a longer text is cut and the result is always terminated.
    const size_t n = std::min(text.size(), kDNOutSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

int32_t ParseDN(const char* name, TDNParts* parts)
{
    // Without parts there is nothing to report into. An empty or null name is valid and has no
    // parts.
    if (parts == nullptr)
        return kDNNoRecord;
    ClearDN(parts);
    if (name == nullptr || name[0] == '\0')
        return kDNOk;
    if (std::strlen(name) > kDNMaxNameLength)
        return kDNTooLong;

    const std::vector<std::string> tokens = DNTokens(DNWorkingCopy(name));
    std::vector<DNPair> pairs;
    for (const std::string& token : tokens) {
        // Only the first '=' splits, so a value may itself contain '='.
        const size_t eq = token.find('=');
        if (eq == std::string::npos)
            return kDNNoEquals;
        pairs.push_back({token.substr(0, eq), token.substr(eq + 1)});
    }
    for (DNPair& pair : pairs) {
        // Trimming the right end of a blank-only text empties it, so blank keys and values are
        // caught here. The left trims below then cannot empty one.
        TrimRightKey(pair.key);
        if (pair.key.empty())
            return kDNEmptyKeyOrValue;
        TrimRightValue(pair.value);
        if (pair.value.empty())
            return kDNEmptyKeyOrValue;
        TrimLeft(pair.key);
        TrimLeft(pair.value);
        // Keys compare in lower case, so "CN" and "cn" both map to 'n'.
        for (char& c : pair.key)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
    }
    // If an allocation fails, the strings stored so far are freed before the exception goes on.
    try {
        StoreDN(pairs, parts);
    } catch (...) {
        FreeDN(parts);
        throw;
    }
    // Parts are kept with C before O. E.g. "CN=x,O=y,C=z" gives codes n, o, c, where the first 'c'
    // follows the first 'o'; it is reversed to c, o, n.
    if (parts->Count > 1 && DNNeedsReverse(parts->Codes))
        ReverseDN(parts);
    return kDNOk;
}

void FreeDN(TDNParts* parts)
{
    if (parts == nullptr)
        return;
    for (char*& value : parts->Values)
        delete[] value;
    delete[] parts->TValue;
    ClearDN(parts);
}

// True unless both 'c' and 'o' occur and the first 'c' comes before the first 'o'; a null code
// list counts as needing it.
bool DNNeedsReverse(const char* codes)
{
    if (codes == nullptr)
        return true;
    const char* c = std::strchr(codes, 'c');
    const char* o = std::strchr(codes, 'o');
    return !(c != nullptr && o != nullptr && c < o);
}

void OrderDN(const char* name, char* out)
{
    if (out == nullptr)
        return;
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return;
    TDNParts parts;
    ClearDN(&parts);
    try {
        // A name that does not parse leaves out empty.
        if (ParseDN(name, &parts) != kDNOk) {
            FreeDN(&parts);
            return;
        }
        const std::string c = DNPartText(parts, 'c', "C=");
        const std::string o = DNPartText(parts, 'o', "O=");
        // Two parts give "C=z;O=y". Otherwise CN is appended, and its text is empty when the name
        // has none: "C=z;O=y;".
        if (parts.Count == 2)
            CopyCut(out, c + ";" + o);
        else
            CopyCut(out, c + ";" + o + ";" + DNPartText(parts, 'n', "CN="));
    } catch (...) {
        // Any exception is logged and swallowed; out then keeps what was written before it.
        DebugSave('E', "ERROR #300 OrderDN");
    }
    FreeDN(&parts);
}

std::string OrderDN(const std::string& name)
{
    char out[kDNOutSize];
    OrderDN(name.c_str(), out);
    return out;
}

// ============================================================================================
// Helpers
// ============================================================================================

bool IsSafePathPart(const std::string& part)
{
    // The same rule as for the parts of an archive's record names: such a part is written
    // into the archive and must unpack again.
    return ArchNamePartAllowed(part);
}

// Works like atoi but clamps to the int range instead of overflowing: "99999999999" gives INT_MAX
// and "-99999999999" gives INT_MIN. Leading white space and one sign are skipped, reading stops at
// the first non-digit, and a text without digits gives 0.
int ReadDecimal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    // The negative limit is held as a positive long long because -INT_MIN does not fit an int.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), limit);
    return static_cast<int>(negative ? -value : value);
}

namespace {

// Parts separated by ';': the first part always counts, a later one only when not empty.
template <typename Convert>
std::vector<int> ParseColumnList(const std::string& text, Convert convert)
{
    std::vector<int> list;
    if (text.empty())
        return list;
    size_t start = 0;
    // E.g. ";5;;7" gives three parts: "", "5" and "7". The empty first part counts, as 0 with
    // ReadDecimal; the empty third part does not.
    for (bool first = true;; first = false) {
        const size_t end = text.find(';', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first || !part.empty())
            list.push_back(convert(part));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return list;
}

} // namespace

std::vector<int> ParseSortColumn(const std::string& text)
{
    return ParseColumnList(text, [](const std::string& part) { return ReadDecimal(part); });
}

std::vector<int> ParseWColumn(const std::string& text)
{
    // E.g. "80;1200" gives 80 and 150.
    return ParseColumnList(text, [](const std::string& part) { return part.size() >= 4 ? 150 : ReadDecimal(part); });
}

std::string DateDirName(int dateCreate)
{
    // Dates at or before the epoch, missing ones included, share "00000000"; others become the
    // local calendar date as yyyymmdd.
    if (dateCreate <= 0)
        return "00000000";
    const LocalMoment m = LocalMomentOf(dateCreate);
    char text[32];
    std::snprintf(text, sizeof(text), "%4d%02d%02d", m.year, m.month, m.day);
    return text;
}

// ============================================================================================
// Folder tree
// ============================================================================================

TVectorTree::TVectorTree() : Root(std::make_unique<TVectorTreeStruct>()) {}

TVectorTree::~TVectorTree()
{
    // FolderList is emptied before the nodes are freed; DeleteBranch(nullptr) releases the whole
    // tree.
    FolderList.clear();
    DeleteBranch(nullptr);
}

namespace {

// Takes node out of the Children of its parent below parent (which frees it); true when found.
bool EraseBelow(TVectorTreeStruct& parent, const TVectorTreeStruct* node)
{
    // Depth first. Erasing the unique_ptr frees the node together with its whole subtree.
    for (auto it = parent.Children.begin(); it != parent.Children.end(); ++it) {
        if (it->get() == node) {
            parent.Children.erase(it);
            return true;
        }
        if (EraseBelow(**it, node))
            return true;
    }
    return false;
}

template <typename Match>
TVectorTreeStruct* FindPreOrder(TVectorTreeStruct* node, const Match& match)
{
    if (node == nullptr)
        return nullptr;
    if (match(*node))
        return node;
    for (const auto& child : node->Children)
        if (TVectorTreeStruct* found = FindPreOrder(child.get(), match))
            return found;
    return nullptr;
}

} // namespace

void TVectorTree::DeleteBranch(TVectorTreeStruct* node)
{
    // The root or null drops the whole tree: later finds return null, and LoadTreeSQL without a
    // node does nothing.
    if (node == nullptr || node == Root.get()) {
        Root.reset();
        return;
    }
    if (Root)
        EraseBelow(*Root, node);
}

TVectorTreeStruct* TVectorTree::FindById(int id) const
{
    // Pre-order, so when ids repeat the first match from the root down wins.
    return FindPreOrder(Root.get(), [id](const TVectorTreeStruct& n) { return n.Id == id; });
}

TVectorTreeStruct* TVectorTree::FindByTreeId(int kind) const
{
    return FindPreOrder(Root.get(), [kind](const TVectorTreeStruct& n) { return n.TreeId == kind; });
}

// ============================================================================================
// Loading
// ============================================================================================

namespace {

// A statement cell that is released however its user leaves.
class Statement {
public:
    explicit Statement(Tsqlite& db) : db_(db) {}
    // Free runs on every exit, including exceptions thrown while loading.
    ~Statement() { db_.Free(&cell_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt** cell() { return &cell_; }
    // A cell that First did not set reads as having no rows.
    bool Next() { return cell_ != nullptr && db_.Next(&cell_) == SQLITE_ROW; }
    int Int(int column) { return db_.sqlite3_column_int(cell_, column); }
    double Double(int column) { return db_.sqlite3_column_double(cell_, column); }
    // A NULL column reads as the empty text.
    std::string Text(int column)
    {
        const unsigned char* text = db_.sqlite3_column_text(cell_, column);
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    }

private:
    Tsqlite& db_;
    sqlite3_stmt* cell_ = nullptr;
};

std::string ClientFilesDir()
{
    return std::string(ClientDir) + "data" + plat::PathDelim + "files" + plat::PathDelim;
}

// The platform calls get directories without the trailing separator.
std::string DirArg(const std::string& dir)
{
    if (dir.size() > 1 && dir.back() == plat::PathDelim)
        return dir.substr(0, dir.size() - 1);
    return dir;
}

void CreateDirIfMissing(const std::string& dir)
{
    if (!plat::DirectoryExists(DirArg(dir)))
        plat::CreateDir(DirArg(dir));
}

void SetReferens(TRecord& rec, const std::string& referens)
{
    rec.Referens = referens;
    if (!referens.empty())
        rec.CmsFile = referens + ".cms";
}

std::vector<int> ReadConfDates(Tsqlite& db, int messageId)
{
    std::vector<int> dates;
    Statement st(db);
    // Run for every message of the tree: prepared once and kept.
    db.FirstKept(st.cell(), "select confdate from conf_tbl where parentid=?", {uint32_t(messageId)});
    while (st.Next())
        dates.push_back(ReadDecimal(st.Text(0)));
    return dates;
}

// The first-loaded folder's messages: only those with a body row, each once per body row.
void LoadFirstFolderMessages(TVectorTreeStruct& node, int folderId, Tsqlite& db)
{
    Statement st(db);
    db.First(st.cell(),
             "select msgs_tbl.id, msgs_tbl.parentid, msgs_tbl.referens, msgs_tbl.send_from, msgs_tbl.size, "
             "msgs_tbl.daterecv, msgs_tbl.datesend, msgs_tbl.datecreate, msgs_tbl.comment, msgs_tbl.read, "
             "msgs_tbl.af, msgs_tbl.prior, msgs_blob_tbl.id as bid, msgs_blob_tbl.parentid as bpid, "
             "msgs_blob_tbl.body, msgs_tbl.dsk, msgs_tbl.dsk_name, msgs_tbl.sign, msgs_tbl.streq, "
             "msgs_tbl.filename from msgs_tbl, msgs_blob_tbl where msgs_tbl.parentid=%u AND "
             "msgs_blob_tbl.parentid=msgs_tbl.id AND msgs_tbl.narch=0",
             unsigned(folderId));
    int index = 0;
    while (st.Next()) {
        auto rec = std::make_unique<TRecord>();
        SetReferens(*rec, st.Text(2));
        rec->SendFrom = st.Text(3);
        rec->Id = st.Int(0);
        {
            Statement rcp(db);
            // Here recipients are queried per message and kept as stored; LoadBranchRecipients
            // instead capitalises them in one table pass.
            db.First(rcp.cell(), "select rcpname from rcp_tbl where parentid=%u", unsigned(rec->Id));
            while (rcp.Next())
                rec->Recipients.push_back(rcp.Text(0));
        }
        {
            Statement sign(db);
            db.First(sign.cell(),
                     "select id from files_tbl where parentid=%u and fname='PKCS7_MESSAGE_SIGNATURE.SGN'",
                     unsigned(rec->Id));
            rec->HasSignFile = sign.Next() ? 1 : 0;
        }
        rec->Comment = st.Text(8);
        rec->Size = st.Double(4);
        rec->Read = st.Int(9);
        rec->Af = st.Int(10);
        rec->ConfDates = ReadConfDates(db, rec->Id);
        rec->DateRecv = st.Int(5);
        rec->DateSend = st.Int(6);
        rec->DateCreate = st.Int(7);
        rec->Dsk = st.Int(15);
        rec->DskName = st.Text(16);
        rec->Sign = st.Int(17);
        rec->Streq = st.Text(18);
        rec->FileName = st.Text(19);
        // Index counts the rows taken, so it equals the record's position in Records.
        rec->Index = index++;
        node.Records.push_back(std::move(rec));
    }
}

// Moves every entry of the flat folder source into the existing folder target, then removes the
// empty source, but only when no entry of target has the name of one of them: nothing is ever
// replaced. When that cannot be done whole, the folders stay as they are, or with the entries moved
// until a move failed, and the archiving run keeps the message back while both exist.
void MergeAttachments(const std::string& source, const std::string& target)
{
    std::vector<plat::DirEntry> entries;
    std::vector<std::string> unusable;
    int err = 0;
    // A listing that fails or that has unusable names stops the merge before anything moves.
    if (!plat::ListDir(source, entries, &err, &unusable) || !unusable.empty()) {
        DebugSave('E', "Невозможно перенести вложения [%s] в [%s]: каталог не читается целиком [%d]", source.c_str(),
                  target.c_str(), err);
        return;
    }
    for (const plat::DirEntry& e : entries) {
        // Every name is checked before the first move, so a clash moves nothing.
        if (plat::FileExists(target + e.name)) {
            DebugSave('E', "Невозможно перенести вложения [%s] в [%s]: файл [%s] есть в обоих", source.c_str(),
                      target.c_str(), e.name.c_str());
            return;
        }
    }
    for (const plat::DirEntry& e : entries) {
        // A failure here leaves the entries before it already moved.
        if (!plat::MoveNoReplace(source + e.name, target + e.name, &err)) {
            DebugSave('E', "Невозможно перенести [%s%s] в [%s] [%d]", source.c_str(), e.name.c_str(), target.c_str(),
                      err);
            return;
        }
    }
    // Reached only when every entry moved.
    if (!plat::RemoveDir(DirArg(source), &err))
        DebugSave('E', "Невозможно удалить перенесённый каталог вложений [%s] [%d]", source.c_str(), err);
}

// Re-files a message's attachment directory from the flat layout into
// <folder files directory>/<yyyymmdd>/<referens>/. A directory that cannot be moved stays where
// it was, and a target that exists is never replaced: a flat directory is merged into it.
void MoveAttachments(TRecord& rec, const std::string& folderFilesDir)
{
    // An unusable referens leaves FilesDir empty and the attachments where they are.
    if (!IsSafePathPart(rec.Referens))
        return;
    const std::string dateDir = folderFilesDir + DateDirName(rec.DateCreate) + plat::PathDelim;
    // FilesDir is set before the source is checked, so it names the target even when there is
    // nothing to move.
    rec.FilesDir = dateDir + rec.Referens + plat::PathDelim;
    const std::string source = ClientFilesDir() + rec.Referens + plat::PathDelim;
    if (!plat::DirectoryExists(DirArg(source)))
        return;
    CreateDirIfMissing(dateDir);
    int err = 0;
    // When the target does not exist yet, the whole directory moves in one step.
    if (plat::MoveNoReplace(DirArg(source), DirArg(rec.FilesDir), &err))
        return;
    // An existing target, reported as EEXIST or ENOTEMPTY or seen afterwards, leads to a merge;
    // any other error leaves the source in place.
    if (err == EEXIST || err == ENOTEMPTY || plat::DirectoryExists(DirArg(rec.FilesDir)))
        MergeAttachments(source, rec.FilesDir);
    else
        DebugSave('E', "Невозможно перенести вложения [%s] в [%s] [%d]", source.c_str(), rec.FilesDir.c_str(), err);
}

void LoadBranchMessages(TVectorTreeStruct& node, int folderId, Tsqlite& db)
{
    Statement st(db);
    db.First(st.cell(),
             "select id, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, dsk, "
             "dsk_name, sign, streq, filename from msgs_tbl where parentid=%u AND narch=0",
             unsigned(folderId));
    int index = 0;
    while (st.Next()) {
        auto rec = std::make_unique<TRecord>();
        rec->Id = st.Int(0);
        SetReferens(*rec, st.Text(1));
        rec->SendFrom = st.Text(2);
        rec->Size = st.Double(3);
        rec->DateRecv = st.Int(4);
        rec->DateSend = st.Int(5);
        rec->DateCreate = st.Int(6);
        // DateCreate must be read before this, because it picks the dated directory. Only folders
        // with a files directory re-file their attachments.
        if (!node.FilesDir.empty())
            MoveAttachments(*rec, node.FilesDir);
        rec->Comment = st.Text(7);
        rec->Read = st.Int(8);
        rec->Af = st.Int(9);
        rec->Dsk = st.Int(10);
        rec->DskName = st.Text(11);
        rec->Sign = st.Int(12);
        rec->Streq = st.Text(13);
        rec->FileName = st.Text(14);
        rec->Index = index++;
        node.Records.push_back(std::move(rec));
    }
}

// The folder's records by id (the first of an id), so that a pass over a whole table finds each
// row's record at once, however many messages the folder holds.
std::unordered_map<int, TRecord*> RecordsById(TVectorTreeStruct& node)
{
    std::unordered_map<int, TRecord*> byId;
    // try_emplace keeps the first record of a repeated id; its duplicates get no recipients or
    // sign mark from these passes.
    byId.reserve(node.Records.size());
    for (const auto& rec : node.Records)
        byId.try_emplace(rec->Id, rec.get());
    return byId;
}

TRecord* FindRecord(const std::unordered_map<int, TRecord*>& byId, int id)
{
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

// Recipients of the folder's messages from one pass over rcp_tbl, ASCII letters in capitals.
void LoadBranchRecipients(TVectorTreeStruct& node, Tsqlite& db)
{
    const std::unordered_map<int, TRecord*> byId = RecordsById(node);
    Statement st(db);
    // One pass over the whole table; the lookup skips rows that belong to other folders' messages.
    db.First(st.cell(), "select parentid, rcpname from rcp_tbl");
    while (st.Next()) {
        TRecord* rec = FindRecord(byId, st.Int(0));
        if (rec == nullptr)
            continue;
        std::string name = st.Text(1);
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        rec->Recipients.push_back(std::move(name));
    }
}

void LoadBranchSignFiles(TVectorTreeStruct& node, Tsqlite& db)
{
    const std::unordered_map<int, TRecord*> byId = RecordsById(node);
    Statement st(db);
    db.First(st.cell(), "select parentid, id from files_tbl where fname='PKCS7_MESSAGE_SIGNATURE.SGN'");
    // HasSignFile is set only for records found here; any matching file row is enough.
    while (st.Next())
        if (TRecord* rec = FindRecord(byId, st.Int(0)))
            rec->HasSignFile = 1;
}

// The folder's own attachment directory, created when missing; empty when its name cannot
// serve as a path part.
std::string FolderFilesDir(const std::string& name, const std::string& filesRoot)
{
    // An unusable name gives no directory, and LoadBranchMessages then leaves the folder's
    // attachments unmoved.
    if (!IsSafePathPart(name))
        return std::string();
    // Without a files root, the client's flat files directory is the parent.
    const std::string dir = (filesRoot.empty() ? ClientFilesDir() : filesRoot) + name + plat::PathDelim;
    CreateDirIfMissing(dir);
    return dir;
}

} // namespace

void TVectorTree::LoadChildren(TVectorTreeStruct& node, const std::string& filesRoot, const std::string& dbPath,
                               Tsqlite& db)
{
    std::vector<int> ids;
    {
        Statement st(db);
        // Ids are collected and the statement freed before recursing, so no statement stays open
        // while the children load.
        db.First(st.cell(), "select id from folders_tbl where parentid=%u order by Name", unsigned(node.Id));
        while (st.Next())
            ids.push_back(st.Int(0));
    }
    for (int id : ids) {
        const size_t before = node.Children.size();
        LoadBranchSQL(node.Children, id, filesRoot, dbPath, db);
        // Index is the child's position among its siblings. A skipped child adds no node, so the
        // next child takes that position.
        if (node.Children.size() > before)
            node.Children.back()->Index = static_cast<int>(before);
    }
}

void TVectorTree::LoadTreeSQL(int folderId, const std::string& dbPath, const char* name, TVectorTreeStruct* node)
{
    std::string filesRoot;
    if (name != nullptr) {
        // A name gives the files root "<client files>/<name>/", under which the folders' files
        // directories are created.
        filesRoot = ClientFilesDir() + name + plat::PathDelim;
        CreateDirIfMissing(filesRoot);
    }
    TVectorTreeStruct* target = node != nullptr ? node : Root.get();
    if (target == nullptr)
        return;
    // A fresh load: entered_ holds only the top folder, so a child that leads back to it is
    // skipped.
    entered_.clear();
    entered_.insert(folderId);

    // This connection lives only for this load.
    Tsqlite db(plat::ThisModule(), dbPath.c_str());
    Statement st(db);
    db.First(st.cell(), "select * from folders_tbl where id=%u", unsigned(folderId));
    // An unknown id leaves target's fields as they were.
    if (!st.Next())
        return;
    target->Name = st.Text(2);
    target->DbPath = dbPath;
    target->Index = 0;
    target->TreeState = st.Int(6);
    target->TreeId = st.Int(5);
    target->ImgId = st.Int(7);
    target->SimgId = st.Int(8);
    target->Id = st.Int(0);
    // The top folder gets no sort columns and no files directory; its messages come from
    // LoadFirstFolderMessages.
    target->SortColumn.clear();
    LoadFirstFolderMessages(*target, folderId, db);
    LoadChildren(*target, filesRoot, dbPath, db);
}

void TVectorTree::LoadBranchSQL(TVectorTreeList& list, int folderId, const std::string& filesRoot,
                                const std::string& dbPath, Tsqlite& db)
{
    try {
        // A folder already entered in this load is skipped, so a cycle in parentid ends.
        if (!entered_.insert(folderId).second)
            return;
        auto node = std::make_unique<TVectorTreeStruct>();
        Statement st(db);
        db.First(st.cell(), "select * from folders_tbl where id=%u order by Name", unsigned(folderId));
        // A folder id without a row still adds an empty node.
        if (st.Next()) {
            // Columns are read by position from "select *": 0 id, 2 name, 4 whether a files
            // directory is made, 5 TreeId, 6 TreeState, 7 ImgId, 8 SimgId, 9 and 10 the column
            // lists.
            node->Name = st.Text(2);
            node->DbPath = dbPath;
            node->TreeState = st.Int(6);
            node->TreeId = st.Int(5);
            node->ImgId = st.Int(7);
            node->SimgId = st.Int(8);
            node->Id = st.Int(0);
            if (st.Int(4) != 0)
                node->FilesDir = FolderFilesDir(node->Name, filesRoot);
            node->SortColumn = ParseSortColumn(st.Text(9));
            node->WColumn = ParseWColumn(st.Text(10));
            LoadBranchMessages(*node, folderId, db);
            for (const auto& rec : node->Records)
                rec->ConfDates = ReadConfDates(db, rec->Id);
            LoadBranchRecipients(*node, db);
            LoadBranchSignFiles(*node, db);
            LoadChildren(*node, filesRoot, dbPath, db);
        }
        // The node is pushed only after everything below it loaded, so a throw leaves no partial
        // node in list.
        list.push_back(std::move(node));
    } catch (...) {
        // The folder and everything below it stay out of the tree; its siblings still load.
    }
}
