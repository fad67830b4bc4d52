// Window messages between processes: a window that receives copy-data listens on a Unix socket
// named after its title in the runtime folder; finding a window is testing for a live socket;
// sending waits until the receiver's handler has returned its result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

constexpr unsigned WM_COPYDATA = 74;

struct COPYDATASTRUCT {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// Limit of one send to another process, so a hung peer cannot freeze the sender.
constexpr int kDefaultSendTimeoutMs = 10000;

// $QUOR_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quor, else /tmp/quor-<uid>; created with mode 0700.
std::string RuntimeDir();

// For a session that names no XDG_RUNTIME_DIR: keeps the runtime folder where it is now (sets
// QUOR_RUNTIME_DIR, so this process and the programs it starts still meet every other program of
// the user there) and points XDG_RUNTIME_DIR at a private folder (0700) inside it, for the
// libraries that keep runtime files of their own there. Changes nothing when XDG_RUNTIME_DIR is
// set. False with err set, and the environment as it was, when the folder cannot be made. Call it
// before any other thread runs: it changes the environment.
bool ProvideSessionRuntimeDir(int* err = nullptr);

// The system path of a file in the runtime folder named after a window title or a mutex name:
// every byte outside [A-Za-z0-9._-] is written as %XX (a long name is shortened with a hash),
// so any name makes exactly one file name. Creates the runtime folder (0700) and checks that it
// is a real folder of this user; "" with err set when it is not.
std::string RuntimeFilePath(const std::string& prefix, const std::string& name, int* err = nullptr);

// Receives copy-data on the main thread (or at once on the listening thread when the program has
// marked no main thread). Only peers of the same user are accepted.
using CopyDataHandler = std::function<intptr_t(const COPYDATASTRUCT&)>;

class CopyDataWindow {
public:
    CopyDataWindow();
    ~CopyDataWindow();
    CopyDataWindow(const CopyDataWindow&) = delete;
    CopyDataWindow& operator=(const CopyDataWindow&) = delete;

    // Opens the window under a title; false when a live window holds the title already (err is
    // EADDRINUSE then). Close may be called from inside the window's own handler.
    // A stale socket of a window whose owner has gone is removed first. Opened without a handler,
    // the window can be found at once and holds the texts it receives (their senders wait for
    // the answer, within their time limits) until SetHandler gives it one.
    bool Open(const std::string& title, CopyDataHandler handler, int* err = nullptr);
    // The handler of a window opened without one; the texts it held are handled now.
    void SetHandler(CopyDataHandler handler);
    void Close();
    bool IsOpen() const;
    const std::string& Title() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when a live window of this title exists. A stale socket counts as none and is removed.
bool FindWindowByTitle(const std::string& title);

enum class SendStatus { Ok, NoWindow, Failed, TimedOut };

// Sends one copy-data message and waits for the receiver's result. On the main thread the wait
// still serves the work queued for the main thread (texts sent to its own windows), but nothing
// else. A missing window fails at once. A negative timeoutMs waits without limit.
SendStatus SendCopyData(const std::string& title, const COPYDATASTRUCT& data, intptr_t* result = nullptr,
                        int timeoutMs = kDefaultSendTimeoutMs);

} // namespace plat
