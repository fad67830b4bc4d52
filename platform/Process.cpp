#include "Process.h"

#include "Paths.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat {

namespace {

// Only async-signal-safe calls from here on: the child of a threaded program.
[[noreturn]] void ReportAndExit(int pipeFd, int error)
{
    (void)!::write(pipeFd, &error, sizeof error);
    ::_exit(127);
}

// The started program must not write into this program's output, nor read its input, long after
// this program has ended: its standard streams go to /dev/null. The report pipe is moved above
// them first when this program was started with one of them closed. Returns the pipe.
int DetachStandardStreams(int pipeFd)
{
    if (pipeFd <= STDERR_FILENO) {
        const int moved = ::fcntl(pipeFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0)
            ReportAndExit(pipeFd, errno);
        pipeFd = moved;
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        ReportAndExit(pipeFd, errno);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fd != null && ::dup2(null, fd) < 0)
            ReportAndExit(pipeFd, errno);
    if (null > STDERR_FILENO)
        ::close(null);
    return pipeFd;
}

[[noreturn]] void RunGrandchild(const char* program, char* const* argv, const char* workDir, int pipeFd)
{
    pipeFd = DetachStandardStreams(pipeFd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (workDir && ::chdir(workDir) != 0)
        ReportAndExit(pipeFd, errno);
    ::execv(program, argv);
    ReportAndExit(pipeFd, errno);
}

} // namespace

bool StartProcessDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, int* err)
{
    // Everything the children need is built before fork.
    const std::string sysProgram = ToSystemPath(program);
    const std::string sysDir = ToSystemPath(workDir);
    std::vector<std::string> sysArgs;
    sysArgs.push_back(sysProgram);
    for (const std::string& a : args)
        sysArgs.push_back(ToSystemPath(a));
    std::vector<char*> argv;
    for (std::string& a : sysArgs)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (err)
            *err = errno;
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (err)
            *err = e;
        return false;
    }
    if (child == 0) {
        // The first child leaves the session and exits at once, so the program it starts is
        // adopted by init and never becomes our zombie.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            ReportAndExit(report[1], errno);
        if (grandchild == 0)
            RunGrandchild(sysProgram.c_str(), argv.data(), sysDir.empty() ? nullptr : sysDir.c_str(), report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failure sends its errno first.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == ssize_t(sizeof error)) {
        if (err)
            *err = error;
        errno = error;
        return false;
    }
    if (err)
        *err = 0;
    return true;
}

bool ProcessExists(long pid)
{
    if (pid <= 0 || pid != long(pid_t(pid)))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace plat
