/*
 * Builds a client directory for tests and tools. The constructor makes the data/files and
 * data/logs folders and an empty database file, then opens that file through Tsqlite. The Add
 * methods insert rows with bound statements through Run, which throws on any failure. AddMessage
 * writes a message row plus the rows that depend on it, keyed by the new id, and can write
 * attachment files beneath data/files/<referens>/. Begin and Commit wrap many inserts in one
 * transaction, and the destructor deletes the database object.
 */
#include "ClientFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "Paths.h"
#include "Tsqlite.h"

namespace fs = std::filesystem;

namespace {

fs::path Native(const std::string& programText)
{
    return fs::path(plat::ToSystemPath(programText));
}

void WriteWhole(const std::string& path, const std::string& content)
{
    // create_directories makes every missing parent, so a nested attachment or log path needs no
    // earlier setup.
    fs::create_directories(Native(path).parent_path());
    std::ofstream f(Native(path), std::ios::binary | std::ios::trunc);
    f.write(content.data(), std::streamsize(content.size()));
    // The stream's state after the write covers both a failed open and a short write.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

SqlValue Opt(const std::optional<std::string>& text)
{
    // An absent value becomes SQL NULL, so an unset referens or comment is stored as NULL rather
    // than as an empty string.
    return text ? SqlValue(text->c_str()) : SqlValue::Null();
}

// Runs a bound statement to its end; throws when it fails.
void Run(Tsqlite& db, const char* sql, SqlValues values)
{
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, sql, values);
    // When First prepares no statement, rc is set to SQLITE_MISUSE so the check below throws. A
    // statement that yields a row instead of finishing also throws, because only SQLITE_DONE
    // passes.
    int rc = cell ? db.Next(&cell) : SQLITE_MISUSE;
    db.Free(&cell);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(std::string("fixture statement failed: ") + sql);
}

} // namespace

ClientFixture::ClientFixture(std::string clientDir, plat::HINSTANCE module) : dir_(std::move(clientDir))
{
    fs::create_directories(Native(dir_ + "data/files"));
    fs::create_directories(Native(dir_ + "data/logs"));
    // An ofstream opened in its default mode truncates, so any database already at this path is
    // emptied before Tsqlite opens it.
    std::ofstream(Native(DatabasePath())).flush();
    // Opened through the exact relative path, so the default folders are made.
    fs::path old = fs::current_path();
    fs::current_path(Native(dir_));
    db_ = new Tsqlite(module, "data/db_quor.qdb");
    fs::current_path(old);
    if (!db_->Db)
        throw std::runtime_error("cannot open the fixture database");
}

ClientFixture::~ClientFixture()
{
    delete db_;
}

void ClientFixture::Begin()
{
    Run(*db_, "begin", {});
}

void ClientFixture::Commit()
{
    Run(*db_, "commit", {});
}

int ClientFixture::AddFolder(int parentId, const std::string& name, int havefiles, int treeId)
{
    Run(*db_, "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) "
              "values (?, ?, ?, ?, 0, 12, 2)",
        {int32_t(parentId), name, int32_t(havefiles), int32_t(treeId)});
    // The rowid of the folder just inserted, used as parentId for subfolders and as folderId for
    // messages.
    return int(db_->LastInsertId());
}

int ClientFixture::AddMessage(const FixtureMessage& m)
{
    // A nonzero id adds the id column and its value; with 0 both are left out and the database
    // assigns one. For example, id 7 in folder 4 gives "insert into msgs_tbl (id, parentid, ..."
    // and "values (7, 4, ...".
    std::string ids = m.id ? "id, " : "";
    std::string idv = m.id ? std::to_string(m.id) + ", " : "";
    std::string sql = "insert into msgs_tbl (" + ids +
                      "parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, "
                      "prior, sign, narch) values (" +
                      idv + std::to_string(m.folderId) + ", ?, ?, " + std::to_string(m.size) + ", " +
                      std::to_string(m.dateRecv) + ", " + std::to_string(m.dateSend) + ", " +
                      std::to_string(m.dateCreate) + ", ?, " + std::to_string(m.read) + ", " + std::to_string(m.af) +
                      ", " + std::to_string(m.prior) + ", " + std::to_string(m.sign) + ", " + std::to_string(m.narch) +
                      ")";
    // Only the three optional text fields are bound; the numeric fields are written into the SQL
    // text itself.
    Run(*db_, sql.c_str(), {Opt(m.referens), Opt(m.sendFrom), Opt(m.comment)});
    // The id of the row just inserted is the key for every dependent row below.
    int id = int(db_->LastInsertId());
    // Every message gets exactly one msgs_blob_tbl row, with an empty body and rsize 0.
    Run(*db_, "insert into msgs_blob_tbl (parentid, rsize, body) values (?, 0, NULL)", {int32_t(id)});
    for (const auto& r : m.recipients)
        Run(*db_, "insert into rcp_tbl (parentid, rcpname) values (?, ?)", {int32_t(id), r});
    for (const auto& [name, date] : m.confirmations)
        Run(*db_, "insert into conf_tbl (parentid, confname, confdate, recvdate) values (?, ?, ?, '')",
            {int32_t(id), name, date});
    for (const auto& s : m.signatures)
        Run(*db_,
            "insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) "
            "values (?, ?, ?, ?, ?, ?, ?)",
            {int32_t(id), s.name, s.date, s.zdate, s.hash, s.sign, int32_t(s.verify)});
    for (const auto& a : m.attachments) {
        Run(*db_, "insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)",
            {int32_t(id), a.name, int32_t(a.content.size())});
        // Files are written only when the message has a referens, because that value names their
        // folder. The files_tbl row is added either way.
        if (m.writeAttachmentFiles && m.referens)
            WriteWhole(dir_ + "data/files/" + *m.referens + "/" + a.name, a.content);
    }
    return id;
}

void ClientFixture::AddLogFile(const std::string& relativePath, const std::string& content)
{
    WriteWhole(dir_ + "data/logs/" + relativePath, content);
}

void ClientFixture::AddConnectedArchive(const std::string& name, const std::string& treeName)
{
    Run(*db_, "insert into arch_tbl (archname, treename, use) values (?, ?, 1)", {name, treeName});
}

bool ClientFixture::InstallProgramFolder(const std::string& programDir, const std::string& libraryFolder)
{
    std::error_code ec;
    fs::create_directories(Native(programDir + "lib"), ec);
    // Errors go into ec instead of throwing. copy_file resets ec, so the result reflects the copy,
    // and a lib folder that could not be made shows up as a failed copy.
    fs::copy_file(Native(libraryFolder + "lib/libsqlite3.so"), Native(programDir + "lib/libsqlite3.so"),
                  fs::copy_options::overwrite_existing, ec);
    return !ec;
}
