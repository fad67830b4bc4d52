#include "StandinClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "ClearJob.h"
#include "Files.h"
#include "MainThread.h"
#include "Paths.h"
#include "TextEscape.h"
#include "Utf8conv.h"

namespace {

constexpr const char* kWindowTitle = "Quor 5";
constexpr const char* kArchiverTitle = "Quor 5 Archivator";
constexpr const char* kRegistryKey = "Software\\Quillmark\\Quor\\5.0\\";
constexpr const char* kMutexName = "Global\\QUOR_MAIN";

// A reply posted to the archiver is handled only once its send to the client has returned. Here
// nothing orders the two, so the reply leaves a moment after the handler has returned.
constexpr int kPostedAnswerDelayMs = 100;
// How often work that waits for the shared mutex tries again.
constexpr int kMutexRetryMs = 20;
// EverySecond re-arms itself at this interval, so job files are found even when no "arch:end"
// arrives.
constexpr int kJobCheckMs = 1000;

// One line on stderr; program text is shown in UTF-8.
void Report(const std::string& text)
{
    std::fprintf(stderr, "Quor5.exe: %s\n", CyrillicToUtf8String(text).c_str());
}

// Failed and any unlisted status both give "failed".
const char* SendStatusText(plat::SendStatus status)
{
    switch (status) {
    case plat::SendStatus::Ok:
        return "ok";
    case plat::SendStatus::NoWindow:
        return "no window";
    case plat::SendStatus::TimedOut:
        return "no answer in time";
    case plat::SendStatus::Failed:
        break;
    }
    return "failed";
}

// Both an ordinary grant and an abandoned one count as taken; the caller then runs its work and
// releases.
bool Taken(uint32_t waitResult)
{
    return waitResult == plat::WAIT_OBJECT_0 || waitResult == plat::WAIT_ABANDONED;
}

} // namespace

StandinClient::StandinClient(StandinOptions options) : options_(std::move(options)) {}

StandinClient::~StandinClient()
{
    window_.Close();
    if (key_)
        plat::RegCloseKey(key_);
    // stdout is never closed; only a file that Start opened is.
    if (record_ && record_ != stdout)
        std::fclose(record_);
}

int StandinClient::Start()
{
    // Opened for append, so records of earlier runs stay in the file.
    record_ = options_.recordFile.empty() ? stdout : plat::OpenFile(options_.recordFile, "ab");
    if (!record_) {
        Report("cannot open the record " + options_.recordFile + ": " + std::strerror(errno));
        return kExitStartFailed;
    }
    const long rc = plat::RegCreateKey(kRegistryKey, &key_);
    if (rc != plat::ERROR_SUCCESS) {
        Report("cannot open the registry key [" + std::to_string(rc) + "]");
        return kExitStartFailed;
    }
    int err = 0;
    if (!mutex_.Create(kMutexName, &err)) {
        Report(std::string("cannot create the shared mutex: ") + std::strerror(err));
        return kExitStartFailed;
    }
    if (!window_.Open(kWindowTitle, [this](const plat::COPYDATASTRUCT& data) { return OnText(data); }, &err)) {
        Report(std::string("cannot open the window \"Quor 5\": ") + std::strerror(err));
        // EADDRINUSE is read as "the title is taken", giving exit code 3 rather than 2 so a caller
        // can tell the cases apart.
        return err == EADDRINUSE ? kExitTitleTaken : kExitStartFailed;
    }
    Report(std::string("window \"Quor 5\" open, client directory ") + options_.clientDir +
           (options_.remote ? ", started with --remote" : ""));
    // Status is set from a timer, so it happens inside Run's loop; with delay 0 that is the loop's
    // first turn.
    if (options_.setStatus)
        timers_.After(options_.statusDelayMs, [this] { SetValue("Status", "1"); });
    // Checks the job folder at once and schedules the next check.
    EverySecond();
    return 0;
}

void StandinClient::Run(int signalFd, bool readStdin)
{
    // poll ignores a negative descriptor, so without stdin that slot never reports.
    int stdinFd = readStdin ? STDIN_FILENO : -1;
    while (!quit_) {
        pollfd fds[3] = {{plat::MainThreadQueueFd(), POLLIN, 0}, {signalFd, POLLIN, 0}, {stdinFd, POLLIN, 0}};
        // A failed or interrupted wait leaves every revents at 0: the loop just turns.
        (void)::poll(fds, 3, LoopTimeoutMs());
        if (fds[0].revents & POLLIN)
            plat::ServeMainThreadQueue();
        // A stop signal ends the loop without reading it; the window is closed and Status cleared
        // below.
        if (fds[1].revents & POLLIN)
            break;
        // At end of stdin or a read error the slot is switched off, so poll stops waking for it.
        if (fds[2].revents != 0 && !ReadStdin())
            stdinFd = -1;
        timers_.RunDue();
        // Wait 0 only tries the mutex; LoopTimeoutMs makes the loop come back soon while work
        // waits.
        ServeMutexWork(0);
    }
    window_.Close();
    SetValue("Status", "0");
}

// With no mutex work, poll waits until the next timer (-1: forever). Otherwise at most
// kMutexRetryMs: next timer in 500 ms gives 20, in 5 ms gives 5, none gives 20.
int StandinClient::LoopTimeoutMs() const
{
    const int next = timers_.MsToNext();
    if (mutexWork_.empty())
        return next;
    return next < 0 || next > kMutexRetryMs ? kMutexRetryMs : next;
}

// ---- the window's texts ----------------------------------------------------------------------

intptr_t StandinClient::OnText(const plat::COPYDATASTRUCT& data)
{
    // A null lpData gives empty text whatever cbData says.
    const std::string text(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
    Record(text);
    if (text == "arch:sync") {
        // Deferred with delay 0, so the work runs from the loop after this handler has returned.
        timers_.After(0, [this] { StartSync(); });
    } else if (text == "arch:end") {
        timers_.After(0, [this] { CheckClearJobs(); });
    } else if (const std::optional<ArchCommand> command = ParseArchCommand(text)) {
        OnArchCommand(*command);
    }
    return 0;
}

void StandinClient::Record(const std::string& text)
{
    const std::string line = EscapeLine(text.data(), text.size());
    // Flushed after each text so the record is current while the program runs.
    if (std::fwrite(line.data(), 1, line.size(), record_) != line.size() || std::fflush(record_) != 0)
        Report(std::string("cannot write the record: ") + std::strerror(errno));
}

void StandinClient::OnArchCommand(const ArchCommand& command)
{
    const std::string word = ArchCommandWord(command);
    switch (options_.answer) {
    case AnswerMode::Ok:
        // arch_tbl changes only once the mutex is ours; the answer then leaves through a timer.
        QueueUnderMutex([this, command] { PostAnswer(ChangeArchTable(command), kPostedAnswerDelayMs); });
        return;
    case AnswerMode::Late:
        QueueUnderMutex([this, command] { PostAnswer(ChangeArchTable(command), options_.lateMs); });
        return;
    case AnswerMode::Inside:
        // Waits for the mutex here, inside the handler, as a client answering from it would.
        QueueUnderMutex([this, command] { SendText(kArchiverTitle, ChangeArchTable(command)); });
        // Blocks here until the mutex is held, then runs the queued work, which sends the answer
        // before the handler returns.
        ServeMutexWork(plat::INFINITE_WAIT);
        return;
    case AnswerMode::Error:
        // Error and Newline answers touch no table and need no mutex.
        PostAnswer(word + ":error", kPostedAnswerDelayMs);
        return;
    case AnswerMode::Newline:
        PostAnswer(word + "\nok", kPostedAnswerDelayMs);
        return;
    case AnswerMode::None:
        return;
    }
}

// Changes arch_tbl as the request says; the answer that tells how it went.
std::string StandinClient::ChangeArchTable(const ArchCommand& command)
{
    const std::string error = ApplyArchCommand(options_.clientDir, command);
    if (!error.empty())
        Report(ArchCommandWord(command) + " failed: " + error);
    // An empty error means success; e.g. a failed load answers "arch:load:error".
    return ArchCommandWord(command) + (error.empty() ? ":ok" : ":error");
}

void StandinClient::PostAnswer(const std::string& text, int delayMs)
{
    // The text is captured by value, since the caller's string is gone when the timer fires.
    timers_.After(delayMs, [this, text] { SendText(kArchiverTitle, text); });
}

void StandinClient::SendText(const std::string& title, const std::string& text)
{
    plat::COPYDATASTRUCT data;
    data.cbData = uint32_t(text.size());
    // lpData points into text, which lives until SendCopyData returns; the result is reported only
    // when the send went through.
    data.lpData = text.data();
    intptr_t result = 0;
    const plat::SendStatus status = plat::SendCopyData(title, data, &result, plat::kDefaultSendTimeoutMs);
    std::string line = "send to \"" + title + "\": " + SendStatusText(status);
    if (status == plat::SendStatus::Ok)
        line += ", result " + std::to_string(result);
    Report(line);
}

// ---- synchronisation and clear-job files -------------------------------------------------------

void StandinClient::StartSync()
{
    SetSync("1");
    // Read after SetSync has bumped the generation. Any later SetSync bumps it again, so this
    // timer then does nothing. E.g. syncs at 0 s and 1 s with 2000 ms: the first timer (3 vs 2)
    // skips, the second clears at 3 s.
    const int generation = syncGeneration_;
    timers_.After(options_.syncMs, [this, generation] {
        if (generation == syncGeneration_)
            SetSync("0");
    });
}

void StandinClient::SetSync(const std::string& value)
{
    ++syncGeneration_;
    SetValue("SynchIsRunning", value);
}

void StandinClient::CheckClearJobs()
{
    // At most one application waits in mutexWork_, however many checks arrive meanwhile; an empty
    // folder never asks for the mutex.
    if (jobsQueued_ || ClearJobFiles(ClearJobFolder()).empty())
        return;
    jobsQueued_ = true;
    QueueUnderMutex([this] {
        // Cleared before applying, so a check made from now on can queue a new application.
        jobsQueued_ = false;
        ApplyClearJobs();
    });
}

void StandinClient::ApplyClearJobs()
{
    const std::string folder = ClearJobFolder();
    // Files are applied in number order. A failing file stays, is tried on every later check, and
    // its failure is reported once per name for the program's life.
    for (const std::string& name : ClearJobFiles(folder)) {
        const std::string error = ApplyClearJob(options_.clientDir, folder + name);
        if (error.empty())
            Report("applied the clear-job file " + name);
        else if (reportedJobs_.insert(name).second)
            Report("the clear-job file " + name + " stays: " + error);
    }
}

std::string StandinClient::ClearJobFolder() const
{
    return options_.clientDir + "clearjob" + plat::PathDelim;
}

void StandinClient::EverySecond()
{
    CheckClearJobs();
    timers_.After(kJobCheckMs, [this] { EverySecond(); });
}

// ---- the shared mutex -------------------------------------------------------------------------

void StandinClient::QueueUnderMutex(std::function<void()> job)
{
    mutexWork_.push_back(std::move(job));
}

// Runs the waiting work once the mutex is ours (waiting up to waitMs for it); it is released
// afterwards unless a "hold-mutex" keeps it.
void StandinClient::ServeMutexWork(int waitMs)
{
    // Returns while the queue is being run, so a nested call starts no second run; with nothing
    // queued the mutex is not touched.
    if (mutexBusy_ || mutexWork_.empty())
        return;
    // While a hold keeps the mutex it is already held, and work runs without waiting.
    if (!mutex_.Held() && !Taken(mutex_.Wait(waitMs)))
        return;
    mutexBusy_ = true;
    // Work that a job queues is run in this same pass.
    while (!mutexWork_.empty()) {
        std::function<void()> job = std::move(mutexWork_.front());
        mutexWork_.pop_front();
        job();
    }
    mutexBusy_ = false;
    // A running hold keeps the mutex; the hold's own timer releases it.
    if (holds_ == 0)
        mutex_.Release();
}

// The hold starts only once the mutex is actually ours, and its time counts from then. Two
// overlapping holds give holds_ 2, and the mutex is released when the later one ends.
void StandinClient::HoldMutex(int ms)
{
    QueueUnderMutex([this, ms] {
        ++holds_;
        Report("holding the shared mutex for " + std::to_string(ms) + " ms");
        timers_.After(ms, [this] {
            if (--holds_ == 0 && !mutexBusy_)
                mutex_.Release();
        });
    });
}

// ---- standard input -------------------------------------------------------------------------

// Reads what stdin has and runs each complete line; false at its end.
bool StandinClient::ReadStdin()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Interrupted or nothing-yet reads are tried again on a later turn; other errors end stdin
    // like end of file.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n > 0)
        stdinBuffer_.append(buffer, size_t(n));
    else
        stdinBuffer_ += '\n'; // the last line may lack its end
    // Stops at "quit", leaving later lines unrun.
    for (size_t end; !quit_ && (end = stdinBuffer_.find('\n')) != std::string::npos;) {
        std::string line = stdinBuffer_.substr(0, end);
        stdinBuffer_.erase(0, end + 1);
        // Lines ending in CR LF are accepted.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        OnCommand(line);
    }
    return n > 0;
}

void StandinClient::OnCommand(const std::string& line)
{
    // Splits at the first space only, so a title may contain spaces. E.g. "send Quor 5
    // Archivator<TAB>arch:sync" sends "arch:sync" to "Quor 5 Archivator".
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
    const size_t tab = arg.find('\t');
    int ms = 0;
    if (verb == "send" && tab != std::string::npos)
        SendText(arg.substr(0, tab), UnescapeText(arg.substr(tab + 1)));
    else if (verb == "hold-mutex" && ParseMilliseconds(arg.c_str(), ms))
        HoldMutex(ms);
    else if (verb == "status" && (arg == "0" || arg == "1"))
        SetValue("Status", arg);
    else if (verb == "sync" && (arg == "0" || arg == "1"))
        SetSync(arg);
    else if (line == "quit")
        quit_ = true;
    else if (!line.empty())
        Report("unknown command: " + line);
}

void StandinClient::SetValue(const std::string& name, const std::string& value)
{
    const long rc = plat::RegSetTextValue(key_, name, value);
    if (rc != plat::ERROR_SUCCESS)
        Report("cannot set " + name + " to " + value + " [" + std::to_string(rc) + "]");
}
