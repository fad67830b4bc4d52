/*
 * Resolves paths under the client directory and looks up rows of the client's working database.
 * ClientDirectory reads LocalPath under the settings' recursive lock and takes its folder, which
 * ClientPath and WorkingDatabasePath then prefix. Each lookup prepares one statement in a
 * TSqlStatement that finalises it on scope exit, steps it once, and reports the first step as
 * Found, Missing or Failed.
 */
#include "ArchTable.h"

#include <mutex>

#include "C_reg.h"
#include "Paths.h"

std::string LocalPathNow()
{
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    return QReg->LocalPath;
}

std::string ClientDirectory()
{
    std::string local = LocalPathNow();
    if (!local.empty() && local.back() == plat::PathDelim)
        local.pop_back();
    return plat::FolderOf(local);
}

std::string ClientPath(const std::string& clientDir, const std::string& relative)
{
    // Only one leading separator is dropped, so "\data\x" and "data\x" both join as clientDir
    // followed by "data\x".
    if (!relative.empty() && relative[0] == plat::PathDelim)
        return clientDir + relative.substr(1);
    return clientDir + relative;
}

std::string WorkingDatabasePath(const std::string& clientDir)
{
    return clientDir + "data" + plat::PathDelim + "db_quor.qdb";
}

std::string TSqlStatement::Text(int column)
{
    const unsigned char* text = db_.sqlite3_column_text(cell_, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

namespace {

TLookup Outcome(int step)
{
    // Any code other than a row or SQLITE_DONE, including the SQLITE_MISUSE of an unprepared
    // statement, counts as Failed.
    if (step == SQLITE_ROW)
        return TLookup::Found;
    return step == SQLITE_DONE ? TLookup::Missing : TLookup::Failed;
}

} // namespace

TLookup FindArchRow(Tsqlite& work, const std::string& name, std::string* treename, int* use)
{
    TSqlStatement st(work);
    work.First(st.Cell(), "select treename, use from arch_tbl where archname=?", {name});
    const TLookup result = Outcome(st.Step());
    if (result == TLookup::Found) {
        if (treename)
            *treename = st.Text(0);
        if (use)
            *use = st.Int(1);
    }
    return result;
}

TLookup FindConnectedRow(Tsqlite& work, const std::string& name)
{
    TSqlStatement st(work);
    work.First(st.Cell(), "select id from arch_tbl where archname=? and use<>0", {name});
    return Outcome(st.Step());
}

TLookup FindArchRowByPath(Tsqlite& work, const std::string& treename)
{
    TSqlStatement st(work);
    work.First(st.Cell(), "select id from arch_tbl where treename=?", {treename});
    return Outcome(st.Step());
}

TLookup FindLiveAttachmentName(Tsqlite& work, const std::string& name)
{
    TSqlStatement st(work);
    // With union all, a single step answers for both tables: a first row from either means the
    // name is in use.
    work.First(st.Cell(), "select id from folders_tbl where name=? union all select id from msgs_tbl where referens=?",
               {name, name});
    return Outcome(st.Step());
}
