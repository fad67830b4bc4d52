/*
 * Sends the text as a copy-data message (dwData 0, the text's bytes without a terminating zero) to
 * the client's window, found by its title; with no window, it logs with missingKind and returns
 * false.
 */
#include "ClientProtocol.h"

#include "CopyData.h"
#include "Debugsave.h"

bool SendToClient(const std::string& text, char missingKind)
{
    if (!plat::FindWindowByTitle(kClientWindowTitle)) {
        DebugSave(missingKind, "Quor process not found");
        return false;
    }
    DebugSave('I', "SendMessage(%s)", text.c_str());
    plat::COPYDATASTRUCT cds;
    cds.dwData = 0;
    cds.cbData = static_cast<uint32_t>(text.size());
    cds.lpData = text.data();
    return plat::SendCopyData(kClientWindowTitle, cds) == plat::SendStatus::Ok;
}
