// Quor5.exe: a stand-in for the messaging client, for the archiver's tests and demo. It opens the
// client's window "Quor 5", keeps the client's registry values, answers the archiver's requests
// and applies its clear-job files, and records every text it receives (see StandinOptions.h for
// the command line). Commands on stdin, one a line:
//   send TITLE<TAB>TEXT   sends TEXT (escaped as the record is) to the window TITLE
//   hold-mutex MS         holds the shared mutex "Global\QUOR_MAIN" for MS milliseconds
//   status 0|1            sets Status
//   sync 0|1              sets SynchIsRunning
//   quit                  ends the program, as SIGTERM and SIGINT do
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "MainThread.h"
#include "Paths.h"
#include "StandinClient.h"
#include "SystemInfo.h"

namespace {

constexpr int kExitUsage = 64;

// The stop signals come through a descriptor; the window's thread inherits the blocked mask.
int StopSignalFd()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

} // namespace

int main(int argc, char** argv)
{
    // Checked before anything opens a descriptor that could take the number of a closed stdin.
    const bool haveStdin = ::fcntl(STDIN_FILENO, F_GETFD) != -1;
    StandinOptions options;
    std::string error;
    if (!ParseStandinOptions(argc - 1, argv + 1, options, error)) {
        std::fprintf(stderr, "Quor5.exe: %s\n%s", error.c_str(), StandinUsage());
        return kExitUsage;
    }
    if (options.clientDir.empty())
        options.clientDir = plat::FolderOf(plat::GetModuleFileName(plat::ThisModule()));
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = StopSignalFd();
    if (signalFd < 0) {
        std::perror("Quor5.exe: signalfd");
        return kExitStartFailed;
    }
    plat::MarkMainThread();
    StandinClient client(options);
    const int code = client.Start();
    if (code == 0)
        client.Run(signalFd, haveStdin);
    return code;
}
