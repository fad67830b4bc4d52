// The folder tree of one archiving run: the client's folders with their messages not yet
// archived, loaded from a working database, plus the distinguished-name formatting that the
// copy of delivery confirmations uses.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Tsqlite;

// ---- Distinguished names ------------------------------------------------------------------

constexpr int kDNMaxParts = 32;
constexpr size_t kDNMaxNameLength = 511; // longer names are refused
constexpr size_t kDNPartTextSize = 128;  // each of "C=..", "O=..", "CN=.." with its terminator
constexpr size_t kDNOutSize = 256;       // the caller's output buffer of OrderDN

// One parse result. The caller zeroes it; ParseDN fills it; FreeDN releases it.
struct TDNParts {
    char Codes[kDNMaxParts + 1];  // one code letter per recognised part
    char* Values[kDNMaxParts];    // owned copies, in the order of Codes; null from Count on
    int32_t Count;
    char* TValue;                 // owned copy of the last "t" value, or null
};

// Return codes of ParseDN.
enum : int32_t {
    kDNOk = 0,
    kDNNoRecord = 1,
    kDNTooLong = 2,
    kDNNoEquals = 3,
    kDNEmptyKeyOrValue = 4,
};

int32_t ParseDN(const char* name, TDNParts* parts);
void FreeDN(TDNParts* parts);
// True unless codes hold a 'c' and an 'o' and the first 'c' comes before the first 'o'.
bool DNNeedsReverse(const char* codes);
// Writes "C=..;O=..;CN=.." (or "C=..;O=.." for exactly two parts) into out (kDNOutSize bytes);
// out is empty when the name cannot be parsed. Texts that do not fit are cut at the buffer.
void OrderDN(const char* name, char* out);
std::string OrderDN(const std::string& name);

// ---- Folder tree --------------------------------------------------------------------------

// One message (a msgs_tbl row).
struct TRecord {
    std::string CmsFile;   // referens + ".cms"
    std::string SendFrom;
    std::string DskName;
    std::string FileName;
    std::string Comment;
    std::string Streq;
    std::string FilesDir;  // the message's attachment directory after loading; may be empty
    std::string Referens;
    int Index = 0;         // position in its folder at load time; never renumbered
    double Size = 0;
    int DateRecv = 0;
    int DateSend = 0;
    int DateCreate = 0;    // seconds since 1970 (UTC)
    int Sign = 0;
    int Read = 0;
    int Af = 0;
    int Id = 0;
    int Dsk = 0;
    int HasSignFile = 0;
    std::vector<std::string> Recipients;
    std::vector<int> ConfDates;
};

// One folder (a folders_tbl row). Owns its messages and its sub-folders.
struct TVectorTreeStruct {
    std::string Name;
    std::string FilesDir;  // the folder's attachment directory; empty when it has none
    std::string DbPath;
    int Index = 0;         // position in the parent's Children
    int TreeState = 0;
    int TreeId = 0;        // kind of folder; 6 is the documents folder
    int ImgId = 0;
    int SimgId = 0;
    int Id = 0;
    std::vector<std::unique_ptr<TRecord>> Records;
    std::vector<std::unique_ptr<TVectorTreeStruct>> Children;
    std::vector<int> SortColumn;
    std::vector<int> WColumn;
};

// Has no content of its own here; the tree only owns and frees what the list holds.
struct TLVFolder {};

using TVectorTreeList = std::vector<std::unique_ptr<TVectorTreeStruct>>;

class TVectorTree {
public:
    TVectorTree();
    ~TVectorTree();
    TVectorTree(const TVectorTree&) = delete;
    TVectorTree& operator=(const TVectorTree&) = delete;

    // Loads folder folderId of the database into node (Root when null) and everything below it.
    // With a name, the folders' attachment directories lie below ClientDir/data/files/<name>/.
    void LoadTreeSQL(int folderId, const std::string& dbPath, const char* name = nullptr,
                     TVectorTreeStruct* node = nullptr);
    // Loads one folder with everything below it and appends it to list, unless its load fails
    // or the folder was entered already during this load (a damaged tree with a cycle).
    void LoadBranchSQL(TVectorTreeList& list, int folderId, const std::string& filesRoot,
                       const std::string& dbPath, Tsqlite& db);

    // Frees node (Root when null or Root itself) with its messages and descendants. A node
    // below the root is taken out of its parent's Children as well.
    void DeleteBranch(TVectorTreeStruct* node = nullptr);

    // The first node in depth-first pre-order whose Id (TreeId) equals the value, or null.
    TVectorTreeStruct* FindById(int id) const;
    TVectorTreeStruct* FindByTreeId(int kind) const;

    std::unique_ptr<TVectorTreeStruct> Root;
    std::vector<std::unique_ptr<TLVFolder>> FolderList;

private:
    void LoadChildren(TVectorTreeStruct& node, const std::string& filesRoot, const std::string& dbPath,
                      Tsqlite& db);
    std::set<int> entered_; // folder ids entered by the current load
};

// ---- Helpers shared with the archiving run and the tests ---------------------------------

// True when a text from a database may serve as one part of a path: not empty, not "." or
// "..", and free of '/', '\\', ':' and control characters (CR, LF and NUL among them).
bool IsSafePathPart(const std::string& part);
// A decimal integer: leading white space, one sign, digits up to the first other character;
// 0 without digits; values beyond the int range are held at its ends.
int ReadDecimal(const std::string& text);
// The integer lists of folders_tbl.sortcolumn and folders_tbl.wcolumn.
std::vector<int> ParseSortColumn(const std::string& text);
std::vector<int> ParseWColumn(const std::string& text);
// "yyyymmdd" of the local date of a creation time; "00000000" for 0 or less.
std::string DateDirName(int dateCreate);
