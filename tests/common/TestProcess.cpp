/*
 * Runs and watches programs and threads for tests: polling waits, thread-state probes from /proc,
 * a forked child that holds a resource, and Process, which spawns a program with redirected
 * streams and an adjusted environment. Process keeps the child's pid until Ended reaps it, after
 * which the stored exit code answers every call. The destructor kills and reaps any child still
 * running and closes the stdin pipe that Command writes lines into.
 */
#include "TestProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestDirs.h"

extern char** environ;

namespace testutil {

bool Eventually(const std::function<bool()>& pred, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (pred())
            return true;
        // pred is always tried at least once, even with ms of 0, and once more after the last
        // sleep before giving up.
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int MsSince(Clock::time_point start)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

long EndedProcessId()
{
    // The child exits at once and waitpid reaps it, so no process holds the returned id when this
    // returns.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return long(child);
}

pid_t ThreadId()
{
    return pid_t(::gettid());
}

bool ThreadSleeps(pid_t tid)
{
    // "tid (name) S ...": the state follows the name, which may itself hold ") ".
    const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    // Searches from the end because the name in parentheses may itself contain ") "; the state
    // letter is two characters after the last one, S for an interruptible sleep and D for an
    // uninterruptible wait.
    const size_t end = stat.rfind(") ");
    return end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'S' || stat[end + 2] == 'D');
}

pid_t ForkHolder(const std::function<bool()>& take)
{
    // The pipe carries one byte from child to parent: the parent's read blocks until take has
    // succeeded, or returns 0 when the child exits on failure and the last write end closes.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (!take())
            ::_exit(1);
        (void)!::write(ready[1], "1", 1);
        // The child then sleeps until a signal kills it, keeping what take acquired.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // A failed child is reaped so it does not linger as a zombie.
    if (!ok && pid > 0)
        ::waitpid(pid, nullptr, 0);
    return ok ? pid : -1;
}

namespace {

// environ with the entries of overrides set over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides)
{
    std::vector<std::string> out;
    auto overridden = [&](const std::string& entry) {
        // Keeping the '=' in the name stops an override of A=... from also removing an entry named
        // AB.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& o : overrides)
            if (o.compare(0, name.size(), name) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e))
            out.push_back(*e);
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

} // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& outDir,
                 Stdin in, const std::vector<std::string>& env)
    : out_(outDir + "stdout.txt"), err_(outDir + "stderr.txt")
{
    std::signal(SIGPIPE, SIG_IGN); // a program that has ended must not end the test
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_CLOEXEC keeps both pipe ends out of the program after exec; the dup2 copy on descriptor 0
    // is a new descriptor without the flag, so only stdin survives.
    if (in == Stdin::Pipe && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        stdin_ = pipeFds[1];
    } else {
        // Without a pipe, or when pipe2 fails, the program starts with stdin closed.
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its read end so that closing stdin_ later gives the program end of file.
    if (pipeFds[0] >= 0)
        ::close(pipeFds[0]);
}

Process::~Process()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0)
        ::close(stdin_);
}

void Process::Command(const std::string& line)
{
    const std::string bytes = line + "\n";
    if (stdin_ >= 0)
        (void)!::write(stdin_, bytes.data(), bytes.size());
}

int Process::Exit(int ms)
{
    int code = -1;
    if (!Eventually([&] { return Ended(&code); }, ms))
        return -1; // the destructor kills it
    return code;
}

bool Process::Ended(int* code)
{
    if (pid_ > 0) {
        int status = 0;
        // WNOHANG makes this a non-blocking check; once reaped, pid_ becomes -1 so Signal and the
        // destructor no longer touch that id.
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (code)
        *code = exitCode_;
    return true;
}

int Process::Stop(int signal)
{
    Signal(signal);
    return Exit();
}

void Process::Signal(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

std::string Process::Stdout() const
{
    return ReadFile(out_);
}

std::string Process::Stderr() const
{
    return ReadFile(err_);
}

int Process::StderrCount(const std::string& text) const
{
    const std::string all = Stderr();
    int n = 0;
    // Searching again from pos + 1 counts overlapping matches, e.g. "aa" is counted twice in
    // "aaa".
    for (size_t pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1))
        ++n;
    return n;
}

} // namespace testutil
