/*
 * Opens a window under the given title and keeps the data of each copy-data message it receives,
 * as cbData bytes. The list is guarded by a mutex, and Texts returns a copy.
 */
#include "CopyDataRecorder.h"

namespace testutil {

CopyDataRecorder::CopyDataRecorder(const std::string& title)
{
    window_.Open(title, [this](const plat::COPYDATASTRUCT& cds) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.emplace_back(static_cast<const char*>(cds.lpData), cds.cbData);
        return intptr_t(0);
    });
}

std::vector<std::string> CopyDataRecorder::Texts()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

} // namespace testutil
