// A window of the window-message layer that records every text it receives (a stand-in for the
// client's window in tests).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CopyData.h"

namespace testutil {

class CopyDataRecorder {
public:
    explicit CopyDataRecorder(const std::string& title);
    bool IsOpen() const { return window_.IsOpen(); }
    std::vector<std::string> Texts();

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    plat::CopyDataWindow window_;
};

} // namespace testutil
