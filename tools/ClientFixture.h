// Lays out a client directory the way the messaging client leaves it: the working database with
// folders and messages, attachment folders in the flat layout and the client's log folders.
// Tests, the benchmark and the demo build their client directories with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SystemInfo.h"

class Tsqlite;

struct FixtureAttachment {
    std::string name;    // file name (program text)
    std::string content; // bytes of the file; its files_tbl row records the size
};

struct FixtureSignature {
    std::string name, date, zdate, hash, sign;
    int verify = 0;
};

struct FixtureMessage {
    int id = 0;                          // 0: the database assigns one
    int folderId = 4;                    // incoming
    std::optional<std::string> referens; // nullopt: NULL
    std::optional<std::string> comment;
    std::optional<std::string> sendFrom = std::string("sender");
    int64_t size = 100;
    int64_t dateRecv = 0, dateSend = 0;
    int64_t dateCreate = 1700000000;
    int read = 1, af = 0, prior = 0, sign = 0, narch = 0;
    std::vector<std::string> recipients;
    std::vector<std::pair<std::string, std::string>> confirmations; // confname, confdate
    std::vector<FixtureSignature> signatures;
    std::vector<FixtureAttachment> attachments; // rows in files_tbl and files in data/files/<referens>/
    bool writeAttachmentFiles = true;
};

class ClientFixture {
public:
    // Creates clientDir (ending in '/') with data/db_quor.qdb holding the default folders.
    // module names a program whose folder holds lib/libsqlite3.so.
    ClientFixture(std::string clientDir, plat::HINSTANCE module);
    ~ClientFixture();
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    const std::string& Dir() const { return dir_; }
    std::string DatabasePath() const { return dir_ + "data/db_quor.qdb"; }

    // Statements run in one transaction until Commit (much faster for many rows).
    void Begin();
    void Commit();

    int AddFolder(int parentId, const std::string& name, int havefiles, int treeId);
    int AddMessage(const FixtureMessage& message);
    // A file below data/logs/ (relative path with '/').
    void AddLogFile(const std::string& relativePath, const std::string& content);
    // An arch_tbl row (a connected archive).
    void AddConnectedArchive(const std::string& name, const std::string& treeName);

    Tsqlite& Db() { return *db_; }

    // Makes programDir a program folder: lib/libsqlite3.so copied from libraryFolder/lib/.
    static bool InstallProgramFolder(const std::string& programDir, const std::string& libraryFolder);

private:
    std::string dir_;
    Tsqlite* db_ = nullptr;
};
