// copydata: finds, sends to and listens as a window of the window-message layer, for tests and
// demos. Texts are passed and printed as the bytes they are (program text); no conversion.
//   copydata find TITLE         exit 0 when the window exists, 1 when not
//   copydata send TITLE TEXT    prints the receiver's result; exit 1: no window, 2: send failed
//   copydata listen TITLE       prints each received text on one line until killed
#include "CopyData.h"
#include "MainThread.h"
#include "TextEscape.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>

namespace {

constexpr int kExitNoWindow = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

int Usage()
{
    std::fprintf(stderr, "usage: copydata find TITLE | send TITLE TEXT | listen TITLE\n");
    return kExitUsage;
}

int SendTimeoutMs()
{
    const char* value = std::getenv("QUOR_SEND_TIMEOUT_MS");
    if (!value || !*value)
        return plat::kDefaultSendTimeoutMs;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    return (*end == '\0' && ms > 0 && ms < 24L * 3600 * 1000) ? int(ms) : plat::kDefaultSendTimeoutMs;
}

int Find(const std::string& title)
{
    return plat::FindWindowByTitle(title) ? 0 : kExitNoWindow;
}

int Send(const std::string& title, const std::string& text)
{
    plat::COPYDATASTRUCT data;
    data.dwData = 0;
    data.cbData = uint32_t(text.size());
    data.lpData = text.data();
    intptr_t result = 0;
    switch (plat::SendCopyData(title, data, &result, SendTimeoutMs())) {
    case plat::SendStatus::Ok:
        std::printf("%lld\n", static_cast<long long>(result));
        return 0;
    case plat::SendStatus::NoWindow:
        std::fprintf(stderr, "copydata: no window\n");
        return kExitNoWindow;
    case plat::SendStatus::TimedOut:
        std::fprintf(stderr, "copydata: no answer in time\n");
        return kExitFailed;
    case plat::SendStatus::Failed:
        break;
    }
    std::fprintf(stderr, "copydata: send failed\n");
    return kExitFailed;
}

int Listen(const std::string& title)
{
    // The signals are taken through a descriptor; the listening thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("copydata: signalfd");
        return kExitFailed;
    }

    plat::MarkMainThread();
    plat::CopyDataWindow window;
    int err = 0;
    const bool opened = window.Open(
        title,
        [](const plat::COPYDATASTRUCT& data) -> intptr_t {
            const std::string line = EscapeLine(static_cast<const char*>(data.lpData), data.cbData);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            return 0;
        },
        &err);
    if (!opened) {
        std::fprintf(stderr, "copydata: cannot open the window: %s\n", std::strerror(err));
        return err == EADDRINUSE ? kExitNoWindow : kExitFailed;
    }
    for (;;) {
        pollfd fds[2] = {{plat::MainThreadQueueFd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            plat::ServeMainThreadQueue();
        if (fds[1].revents & POLLIN)
            break;
    }
    window.Close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    const std::string title = argv[2];
    if (command == "find" && argc == 3)
        return Find(title);
    if (command == "send" && argc == 4)
        return Send(title, argv[3]);
    if (command == "listen" && argc == 3)
        return Listen(title);
    return Usage();
}
