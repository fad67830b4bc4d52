// What the tests of the stand-in client need around it: the program run as a process with its
// stdin, stdout and stderr in the test's hands, the archiver's window, and the client's registry
// values.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "CopyData.h"
#include "TestProcess.h"

namespace standin {

using testutil::Clock;
using testutil::Eventually;
using testutil::MsSince;
using testutil::Process;
using testutil::Stdin;

// The registry value of the client's key; "<absent>" when there is none.
std::string RegistryValue(const std::string& name);
std::string RegistryKeyFolder(const std::string& registryRoot);

// The archiver's window "Quor 5 Archivator", opened by the test: it keeps every text the client
// sends to it and whether the test's own send to the client was still under way then.
class ArchiverWindow {
public:
    struct Text {
        std::string text;
        bool duringSend = false;
        Clock::time_point at;
    };

    ArchiverWindow();
    // Sends a text to the client's window "Quor 5" and waits for its result.
    plat::SendStatus SendToClient(const std::string& text);
    std::vector<Text> Texts();
    Clock::time_point SendReturned() const { return sendReturned_; }

private:
    std::mutex mutex_;
    std::vector<Text> texts_;
    std::atomic<bool> inSend_{false};
    Clock::time_point sendReturned_;
    plat::CopyDataWindow window_; // last: closed first
};

} // namespace standin
