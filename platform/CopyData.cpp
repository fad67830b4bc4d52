/*
 * Gives the process named mailboxes, called windows, built on Unix stream sockets in a per-user
 * runtime folder: a window titled T listens at <runtime>/win-<escaped T>. Open binds the socket
 * under a cross-process file lock and starts a thread that accepts same-user connections. That
 * thread reads a 12-byte header and payload, waits for a handler, runs it on the main thread and
 * writes back an 8-byte result. SendCopyData connects, writes the frame and waits for that result.
 * Close removes the name, stops the thread through a pipe, then waits on its done pipe unless
 * called from within the handler.
 */
#include "CopyData.h"

#include "ErrOut.h"
#include "MainThread.h"
#include "Paths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// The socket file of a window is named this prefix plus EscapeName(title).
constexpr const char* kWindowPrefix = "win-";
constexpr size_t kMaxEscapedName = 64;            // longer names end in a hash
// 64 MiB; the header's cbData is checked against it before any payload memory is allocated.
constexpr uint32_t kMaxFrameBytes = 64u << 20;    // a larger frame is refused
constexpr int kReceiveLimitMs = 10000;            // a peer that stalls mid-frame is dropped

// Packed so the header is 12 bytes with no padding; it is sent as raw memory, in the sender's byte
// order.
struct FrameHeader {
    uint64_t dwData;
    uint32_t cbData;
} __attribute__((packed));

using Clock = std::chrono::steady_clock;

// First match wins: QUOR_RUNTIME_DIR, then $XDG_RUNTIME_DIR/quor, then /tmp/quor-<uid>. Nothing is
// created here; callers go through EnsureRuntimeDir.
std::string SystemRuntimeDir()
{
    const char* dir = std::getenv("QUOR_RUNTIME_DIR");
    if (dir && *dir)
        return dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg)
        return std::string(xdg) + "/quor";
    return "/tmp/quor-" + std::to_string(::getuid());
}

// mkdir -p; the folders it creates are private. The last one must be a real folder of this
// user, or another user could read or plant sockets and locks in it.
bool EnsureRuntimeDir(const std::string& dir, int* err)
{
    // Creates each prefix that ends before a '/' or at the end: for /tmp/quor-1000 it tries /tmp,
    // then /tmp/quor-1000. pos starts at 1 so a leading '/' is never tried as an empty path.
    // EEXIST is accepted because earlier folders normally exist. Existing folders keep their own
    // modes; only the last one is checked below.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        if (::mkdir(dir.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) {
            SetErr(err, errno);
            return false;
        }
    }
    struct stat st;
    // Uses lstat, not stat, so a symlink in the last place is reported as ELOOP instead of being
    // followed.
    if (::lstat(dir.c_str(), &st) != 0) {
        SetErr(err, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        SetErr(err, S_ISLNK(st.st_mode) ? ELOOP : EACCES);
        return false;
    }
    // Any group or other bits on an existing folder are cleared.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        SetErr(err, errno);
        return false;
    }
    return true;
}

// Keeps letters, digits, '.', '_' and '-', and writes every other byte as %XX in upper-case hex:
// "a/b" becomes "a%2Fb". A title can therefore never add a path level.
std::string EscapeName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    if (out.size() > kMaxEscapedName) {
        // Uses the 64-bit FNV-1a offset basis and prime over the original bytes, so long names
        // sharing their first 47 escaped characters still get different files.
        uint64_t h = 14695981039346656037ull; // FNV-1a of the whole name
        for (unsigned char c : name)
            h = (h ^ c) * 1099511628211ull;
        // 47 kept characters + '#' + 16 hex digits = 64, exactly kMaxEscapedName.
        out.resize(kMaxEscapedName - 17);
        out.push_back('#');
        for (int shift = 60; shift >= 0; shift -= 4)
            out.push_back(hex[(h >> shift) & 15]);
    }
    return out;
}

// The result is clamped to 0..INT_MAX to fit poll's timeout. A passed deadline gives 0, which
// makes poll check once without waiting.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : int(left);
}

// sun_path must keep a trailing zero, so the path must be shorter than it; the memset supplies
// that zero.
bool MakeAddress(const std::string& path, sockaddr_un& addr, int* err)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        SetErr(err, path.empty() ? ENOENT : ENAMETOOLONG);
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Serialises the check for a stale socket with binding a new one, between processes: without
// it, a finder could take a window for stale in the moment between bind and listen.
class WindowsLock {
public:
    WindowsLock()
    {
        // O_NOFOLLOW refuses a symlink in place of the lock file. flock blocks until no other
        // process holds the lock and is retried when a signal interrupts it.
        fd_ = ::open((SystemRuntimeDir() + "/windows.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~WindowsLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    WindowsLock(const WindowsLock&) = delete;
    WindowsLock& operator=(const WindowsLock&) = delete;

private:
    int fd_ = -1;
};

// Connects without blocking. 0, or the errno of the failed connect (EAGAIN: a live listener
// with a full backlog).
int ConnectTo(const sockaddr_un& addr, int* fdOut)
{
    *fdOut = -1;
    // Non-blocking, so a full backlog is reported instead of stalling the caller. A missing file
    // gives ENOENT and a file nobody listens on gives ECONNREFUSED.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    *fdOut = fd;
    return 0;
}

// True when a listener answers at the address; a socket file nobody listens on is removed.
bool ProbeAndReap(const std::string& path, const sockaddr_un& addr, bool lockHeld)
{
    int fd = -1;
    const int e = ConnectTo(addr, &fd);
    if (fd >= 0)
        ::close(fd);
    // The probe connection is closed at once. Errors other than ECONNREFUSED, such as ENOENT,
    // report no window and remove nothing.
    if (e == 0 || e == EAGAIN)
        return true;
    if (e != ECONNREFUSED)
        return false;
    // A refusal is checked again under the lock, because a window between bind and listen also
    // refuses; taking the lock waits until its Open has finished.
    if (!lockHeld) {
        WindowsLock lock;
        return ProbeAndReap(path, addr, true);
    }
    struct stat st;
    // Only a socket is removed, never a regular file or link that holds the name.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(path.c_str());
    return false;
}

// Reads exactly len bytes before the deadline.
bool ReadFully(int fd, void* buf, size_t len, Clock::time_point deadline)
{
    auto* p = static_cast<char*>(buf);
    while (len > 0) {
        // recv returning 0 means the peer closed before len bytes arrived. Serve gives header and
        // payload one shared deadline, so the whole frame must arrive within kReceiveLimitMs.
        const ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= size_t(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        // Waits for readability only until the deadline; a timeout (rc 0) fails the read, while an
        // interrupted poll loops back to recv.
        const int rc = ::poll(&pfd, 1, RemainingMs(deadline));
        if (rc == 0)
            return false;
        if (rc < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Writes exactly len bytes before the deadline; a vanished peer gives no SIGPIPE.
bool WriteFully(int fd, const void* buf, size_t len, Clock::time_point deadline, bool* timedOut = nullptr)
{
    const auto* p = static_cast<const char*>(buf);
    while (len > 0) {
        // A zero-byte send also falls through to the poll and is retried.
        const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        const int rc = ::poll(&pfd, 1, RemainingMs(deadline));
        // timedOut is set only when the wait expires, which lets SendCopyData tell TimedOut from
        // Failed.
        if (rc == 0) {
            if (timedOut)
                *timedOut = true;
            return false;
        }
        if (rc < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool SameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the uid of the connecting process; a failed query counts as another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

} // namespace

std::string RuntimeDir()
{
    const std::string dir = SystemRuntimeDir();
    // Creation is best effort: errors are dropped and the path is returned even when the folder is
    // unusable.
    EnsureRuntimeDir(dir, nullptr);
    return FromSystemName(dir);
}

bool ProvideSessionRuntimeDir(int* err)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        SetErr(err, 0);
        return true;
    }
    // With no XDG_RUNTIME_DIR, this creates <dir>/xdg and exports it. QUOR_RUNTIME_DIR is set too,
    // because SystemRuntimeDir would otherwise switch to <dir>/xdg/quor once XDG_RUNTIME_DIR
    // exists. Pinning it keeps window sockets in the same folder before and after this call.
    const std::string dir = SystemRuntimeDir();
    const std::string session = dir + "/xdg";
    if (!EnsureRuntimeDir(dir, err) || !EnsureRuntimeDir(session, err))
        return false;
    ::setenv("QUOR_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    SetErr(err, 0);
    return true;
}

std::string RuntimeFilePath(const std::string& prefix, const std::string& name, int* err)
{
    const std::string dir = SystemRuntimeDir();
    if (!EnsureRuntimeDir(dir, err))
        return std::string();
    SetErr(err, 0);
    // An empty string means the folder check failed; callers test for it.
    return dir + "/" + prefix + EscapeName(name);
}

// What the listening thread shares with the window; it outlives the window when the window is
// closed from inside its own handler.
struct Listener {
    // Impl holds one shared_ptr and the thread captures another, so these descriptors stay open
    // until both are gone, even after Close detaches the thread.
    int listenFd = -1;
    // Close writes stopPipe's write end and Run polls its read end. Run writes one byte to
    // donePipe when it leaves its loop, and Close waits on donePipe's read end.
    int stopPipe[2] = {-1, -1};
    int donePipe[2] = {-1, -1};
    // True on the main thread while the handler runs, so a Close called from that handler knows
    // the listener thread is waiting on it.
    std::atomic<bool> inHandler{false};
    // Until a handler is given, a received text waits for it (and its sender waits for the
    // answer); closing ends the wait.
    std::mutex gate;
    std::condition_variable handlerGiven;
    CopyDataHandler handler; // under gate
    bool closing = false;    // under gate

    // The handler, once there is one; empty when the window closes first.
    CopyDataHandler AwaitHandler()
    {
        std::unique_lock<std::mutex> lock(gate);
        // closing wins even when a handler is set. The handler is copied, so it later runs without
        // the gate held.
        handlerGiven.wait(lock, [this] { return bool(handler) || closing; });
        return closing ? CopyDataHandler() : handler;
    }

    ~Listener()
    {
        // Runs when the last shared_ptr goes, on whichever thread drops it.
        for (int fd : {listenFd, stopPipe[0], stopPipe[1], donePipe[0], donePipe[1]})
            if (fd >= 0)
                ::close(fd);
    }

    void Serve(int conn);
    void Run();
};

void Listener::Serve(int conn)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReceiveLimitMs);
    FrameHeader header{};
    // A frame over kMaxFrameBytes is dropped unanswered, before the payload buffer is allocated.
    if (!ReadFully(conn, &header, sizeof header, deadline) || header.cbData > kMaxFrameBytes)
        return;
    // One extra zero byte follows the payload, so a text payload is always terminated for the
    // handler; cbData does not count it.
    std::vector<char> bytes(size_t(header.cbData) + 1);
    if (!ReadFully(conn, bytes.data(), header.cbData, deadline))
        return;
    COPYDATASTRUCT data;
    data.dwData = uintptr_t(header.dwData);
    data.cbData = header.cbData;
    data.lpData = bytes.data();
    // When Open was given no handler, this blocks until SetHandler or Close.
    const CopyDataHandler handle = AwaitHandler();
    if (!handle)
        return;
    int64_t result = 0;
    try {
        // The lambda captures result and data by reference, and result is read after
        // InvokeOnMainThread returns.
        InvokeOnMainThread([&] {
            inHandler = true;
            try {
                result = int64_t(handle(data));
            } catch (...) {
                // inHandler is cleared on the failing path too before the exception moves on, or a
                // later main-thread Close would detach instead of waiting.
                inHandler = false;
                throw;
            }
            inHandler = false;
        });
    } catch (...) {
        return; // the sender sees the send fail
    }
    // The 8-byte answer gets a fresh deadline. A failed write is ignored, since the connection is
    // closed next either way.
    WriteFully(conn, &result, sizeof result, Clock::now() + std::chrono::milliseconds(kReceiveLimitMs));
}

void Listener::Run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // No timeout: the loop wakes only for a connection or for Close's stop byte. Stop wins
        // over a pending connection, and a hang-up of the pipe also ends the loop.
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || (fds[1].revents & (POLLIN | POLLHUP)))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // Connections are served one at a time on this thread, so a stalled sender delays others
        // by up to kReceiveLimitMs. A peer of another user is closed without being read.
        const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        if (SameUser(conn))
            Serve(conn);
        ::close(conn);
    }
    // Tells a waiting Close that the loop is over, so it can join.
    const char done = 1;
    (void)!::write(donePipe[1], &done, 1);
}

struct CopyDataWindow::Impl {
    std::string title;
    std::string path; // the socket file, system path
    ino_t inode = 0;  // of our socket file, so Close removes only our own
    std::shared_ptr<Listener> listener;
    std::thread thread;
    bool open = false;
};

CopyDataWindow::CopyDataWindow() : impl_(std::make_unique<Impl>()) {}

CopyDataWindow::~CopyDataWindow()
{
    Close();
}

bool CopyDataWindow::Open(const std::string& title, CopyDataHandler handler, int* err)
{
    // A second Open on an open window fails with EALREADY.
    if (impl_->open) {
        SetErr(err, EALREADY);
        return false;
    }
    const std::string path = RuntimeFilePath(kWindowPrefix, title, err);
    if (path.empty())
        return false;
    sockaddr_un addr;
    if (!MakeAddress(path, addr, err))
        return false;
    auto listener = std::make_shared<Listener>();
    listener->handler = std::move(handler);
    // On any failure from here on, the local shared_ptr is the only owner, so returning closes
    // whatever descriptors were already made.
    if (::pipe2(listener->stopPipe, O_CLOEXEC) != 0 || ::pipe2(listener->donePipe, O_CLOEXEC) != 0) {
        SetErr(err, errno);
        return false;
    }
    listener->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->listenFd < 0) {
        SetErr(err, errno);
        return false;
    }
    struct stat st;
    {
        WindowsLock lock;
        // Under the lock: a live listener means the title is taken (EADDRINUSE), while a stale
        // socket is removed by the probe.
        if (ProbeAndReap(path, addr, true)) {
            SetErr(err, EADDRINUSE);
            return false;
        }
        if (::lstat(path.c_str(), &st) == 0) {
            // Something that is not a socket holds the name: leave it alone.
            SetErr(err, EEXIST);
            return false;
        }
        if (::bind(listener->listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener->listenFd, 64) != 0 || ::lstat(path.c_str(), &st) != 0) {
            SetErr(err, errno);
            ::unlink(path.c_str());
            return false;
        }
    }
    impl_->title = title;
    impl_->path = path;
    impl_->inode = st.st_ino;
    impl_->listener = listener;
    // The thread holds its own copy of the shared_ptr.
    impl_->thread = std::thread([listener] { listener->Run(); });
    impl_->open = true;
    SetErr(err, 0);
    return true;
}

void CopyDataWindow::Close()
{
    if (!impl_ || !impl_->open)
        return;
    // open is cleared first, so a second Close, including the one from the destructor, returns at
    // once.
    impl_->open = false;
    // The name goes first, so no new sender finds the window while it closes.
    struct stat st;
    // The file is removed only while it is still this window's socket, checked by inode; a newer
    // window under the same title keeps its file.
    if (::lstat(impl_->path.c_str(), &st) == 0 && st.st_ino == impl_->inode && S_ISSOCK(st.st_mode))
        ::unlink(impl_->path.c_str());
    std::shared_ptr<Listener> listener = std::move(impl_->listener);
    {
        std::lock_guard<std::mutex> lock(listener->gate);
        // Setting closing under the gate and notifying wakes a Serve waiting in AwaitHandler,
        // which then drops its message.
        listener->closing = true;
    }
    listener->handlerGiven.notify_all();
    const char stop = 1;
    (void)!::write(listener->stopPipe[1], &stop, 1);
    const bool onMain = IsMainThread();
    // Joining here would hang: on the listener thread it would join itself, and on the main thread
    // inside the handler the listener is waiting for this very handler to return. Once detached,
    // the thread keeps the Listener alive through its captured shared_ptr.
    if (impl_->thread.get_id() == std::this_thread::get_id() || (onMain && listener->inHandler)) {
        // Closed from inside its own handler: the listener ends after this message.
        impl_->thread.detach();
        return;
    }
    // The listener may be waiting for the main thread to run a handler: keep serving it.
    for (;;) {
        // Off the main thread the second entry is -1, which poll ignores. Any event on the done
        // pipe, including hang-up, ends the wait.
        pollfd fds[2] = {{listener->donePipe[0], POLLIN, 0}, {onMain ? MainThreadQueueFd() : -1, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN)
            ServeMainThreadQueue();
    }
    impl_->thread.join();
}

void CopyDataWindow::SetHandler(CopyDataHandler handler)
{
    // Ignored on a closed window and for an empty handler, so an empty handler never releases
    // waiting senders.
    if (!impl_->open || !handler)
        return;
    Listener& listener = *impl_->listener;
    {
        std::lock_guard<std::mutex> lock(listener.gate);
        listener.handler = std::move(handler);
    }
    // Wakes a Serve blocked in AwaitHandler.
    listener.handlerGiven.notify_all();
}

bool CopyDataWindow::IsOpen() const
{
    return impl_->open;
}

const std::string& CopyDataWindow::Title() const
{
    return impl_->title;
}

bool FindWindowByTitle(const std::string& title)
{
    const std::string path = RuntimeFilePath(kWindowPrefix, title);
    sockaddr_un addr;
    if (path.empty() || !MakeAddress(path, addr, nullptr))
        return false;
    // Finding a window probes it, and a stale socket file is removed on the way.
    return ProbeAndReap(path, addr, false);
}

namespace {

// Waits for the 8-byte answer; on the main thread, serves its queue meanwhile.
SendStatus AwaitAnswer(int fd, intptr_t* result, Clock::time_point deadline, bool unlimited)
{
    const bool onMain = IsMainThread();
    char answer[sizeof(int64_t)];
    size_t got = 0;
    for (;;) {
        // unlimited waits forever with -1. Otherwise this uses the deadline SendCopyData began
        // with, so connecting, writing and waiting share one timeout. Example: timeoutMs 1000 with
        // 300 ms spent before this point leaves about 700 ms here.
        const int waitMs = unlimited ? -1 : RemainingMs(deadline);
        pollfd fds[2] = {{fd, POLLIN, 0}, {onMain ? MainThreadQueueFd() : -1, POLLIN, 0}};
        const int rc = ::poll(fds, 2, waitMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return SendStatus::Failed;
        if (rc == 0)
            return SendStatus::TimedOut;
        // Queued main-thread work runs before the socket is checked, so a handler of a window in
        // this same process can run while its sender waits here.
        if (fds[1].revents & POLLIN)
            ServeMainThreadQueue();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // The answer may arrive in parts; got accumulates until all 8 bytes are in. A hang-up
        // reads 0 and counts as Failed, which is what a sender sees when Serve gives no answer.
        const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return SendStatus::Failed;
        got += size_t(n);
        if (got == sizeof answer) {
            int64_t value;
            std::memcpy(&value, answer, sizeof value);
            if (result)
                *result = intptr_t(value);
            return SendStatus::Ok;
        }
    }
}

} // namespace

SendStatus SendCopyData(const std::string& title, const COPYDATASTRUCT& data, intptr_t* result, int timeoutMs)
{
    const bool unlimited = timeoutMs < 0;
    // A negative timeoutMs means no limit. timeoutMs 0 gives a deadline already reached, so any
    // step that has to wait ends as TimedOut.
    const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    const std::string path = RuntimeFilePath(kWindowPrefix, title);
    sockaddr_un addr;
    if (path.empty() || !MakeAddress(path, addr, nullptr))
        return SendStatus::NoWindow;
    int fd = -1;
    for (;;) {
        // ENOENT and ECONNREFUSED both mean no window, and a refused one also has its stale file
        // reaped. EAGAIN is retried every 5 ms until the deadline.
        const int e = ConnectTo(addr, &fd);
        if (e == 0)
            break;
        if (e == ENOENT)
            return SendStatus::NoWindow;
        if (e == ECONNREFUSED) {
            ProbeAndReap(path, addr, false);
            return SendStatus::NoWindow;
        }
        if (e != EAGAIN)
            return SendStatus::Failed;
        // A live window with a full backlog: try again shortly.
        if (!unlimited && RemainingMs(deadline) == 0)
            return SendStatus::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A null lpData sends a zero length, so nothing is read from it.
    FrameHeader header{uint64_t(data.dwData), data.lpData ? data.cbData : 0};
    // With no limit the writes get time_point::max, since deadline equals the start time and would
    // already have expired.
    const auto writeDeadline = unlimited ? Clock::time_point::max() : deadline;
    bool timedOut = false;
    SendStatus status = SendStatus::Failed;
    if (WriteFully(fd, &header, sizeof header, writeDeadline, &timedOut) &&
        WriteFully(fd, data.lpData, header.cbData, writeDeadline, &timedOut))
        status = AwaitAnswer(fd, result, deadline, unlimited);
    else if (timedOut)
        status = SendStatus::TimedOut;
    ::close(fd);
    // fd is closed on every path after a successful connect.
    return status;
}

} // namespace plat
