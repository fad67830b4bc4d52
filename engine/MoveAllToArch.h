// The copying stage of a run: folders below one folder of the source database, with the messages
// that the selection rules take, into the archive database; their attachment folders into the
// archive data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Tsqlite;
class TVectorTree;

// One archived message.
struct Tsdel {
    int32_t FolderId = 0;   // the message's folder in the source database
    int32_t MsgId = 0;      // the message's id (the archive keeps it)
    int32_t DateCreate = 0; // seconds since 1970
    std::string Referens;   // the reference text; empty when NULL
};

// The messages archived by the current run, in the order they were taken. Only the archiving
// thread uses it and the counters below.
extern std::vector<Tsdel> SdelList;

extern int32_t TotalCount;
extern int32_t ProcessedCount;
extern int32_t ArchivedCount;
extern int32_t SkippedCount;
extern int32_t ErrorCount;

// Copies the sub-folders of srcParentId (source) below archParentId (archive), depth first.
// dataFilePath is the caller's 256-byte buffer naming the current volume of the archive data
// file; exports rewrite it when they begin a new volume. True when nothing failed.
bool MoveAllToArch(Tsqlite* src, Tsqlite* arch, int32_t archParentId, int32_t srcParentId, char* dataFilePath,
                   TVectorTree* tree);

// Forgets the folders entered by earlier calls (a run calls it before its first MoveAllToArch).
void ResetMoveAllToArchVisits();
