// Times the archiver on synthetic client directories beside tar doing the same work on the same
// attachment folders:
//   many_messages     QUOR_BENCH_MESSAGES messages (default 10000), one 4 KiB attachment each;
//   many_messages_x4  four times as many, to see whether the cost grows with the work only;
//   big_files         QUOR_BENCH_BIG_MIB MiB of attachments (default 1024) in 64 files, 8 messages of 8;
//   window            the many_messages layout again, run through the shown main window (offscreen)
//                     while the main thread applies every window text (only when the Qt program is
//                     built).
// Each case packs with CreateNewArch (no window: its texts go nowhere) and unpacks with DEARCH into a
// fresh folder. A single timing swings by a quarter on a shared machine, so the runs of the small
// layouts count the fastest of two, each on its layout built afresh, and unpacking and tar's
// extraction are taken in turns, the fastest round of each counting. The run syncs its volumes to
// the disk and tar does not, so packing is set against tar followed by a sync of its output. A run
// writes its log one open-append-close per line; its floor is a plain loop doing only that for the
// same lines, timed right after the run. A summary with every target, its ratio and whether it is
// met follows the table.
// Not a test: run it by hand. Everything lives in one temporary folder that is removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ArchFile.h"
#include "C_reg.h"
#include "ClientFixture.h"
#include "CreateNewArch.h"
#include "Dearch.h"
#include "IniFile.h"
#include "Paths.h"
#include "SystemInfo.h"

#ifdef QUOR_BENCH_WINDOW
#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include "Unit_main.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kDefaultMessages = 10000;
constexpr int kScale = 4; // many_messages_x4 holds this many times the messages
// Rounds of each run, and of unpacking and tar's extraction (the fastest counts). Big files are
// run once: their gigabytes written could slow the cases after them.
constexpr int kRunRounds = 2;
constexpr int kUnpackRounds = 3;
constexpr int kBigUnpackRounds = 3;
constexpr double kRepeatedUnpackMaxMiB = 256;

// The targets: each a ratio of two times measured in this run, or a memory bound.
constexpr double kRunToLogFloor = 4.0;      // a run against writing its log lines alone
constexpr double kScaledRunToRun = 4.4;     // four times the messages against the first run
constexpr double kUnpackManyToTar = 1.5;    // DEARCH of many_messages against tar -xf
constexpr double kUnpackBigToTar = 1.2;     // DEARCH of big_files against tar -xf
constexpr double kPackBigToSyncedTar = 1.2; // CreateNewArch of big_files against tar -cf + sync
constexpr double kWindowToNoWindow = 1.3;   // the run through the window against the run without
constexpr double kMemoryAllowanceMiB = 64.0;

int EnvCount(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n <= 0 || n > 1000000) {
        std::fprintf(stderr, "%s=%s ignored, using %d\n", name, text, fallback);
        return fallback;
    }
    return int(n);
}

// --- memory --------------------------------------------------------------------------------------

// Peak resident set of the process (getrusage).
double MaxRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// A "VmXXX:" figure of /proc/self/status in MiB (0 when missing).
double StatusMiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, keyLength, key) == 0)
            return std::strtod(line.c_str() + keyLength, nullptr) / 1024.0;
    return 0;
}

// Starts a new window for the high-water mark, so a phase's peak is its own.
void ResetPeakWindow()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// --- timing --------------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes back what earlier phases left dirty, so no phase pays for another's writes.
void Settle()
{
    ::sync();
}

double TimeShell(const std::string& command)
{
    Settle();
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = SecondsSince(start);
    if (rc != 0)
        throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command);
    return seconds;
}

// --- the log floor -------------------------------------------------------------------------------

// The length of every line (with its newline) of the log files in folder.
std::vector<uint32_t> LogLineLengths(const std::string& folder)
{
    std::vector<uint32_t> lengths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            lengths.push_back(uint32_t(line.size() + 1));
    }
    return lengths;
}

// Appends lines of the given lengths to file, one open-append-close each, as the log writer must.
double TimeLogFloor(const std::vector<uint32_t>& lengths, const std::string& file)
{
    const uint32_t longest = lengths.empty() ? 1 : *std::max_element(lengths.begin(), lengths.end());
    std::string text(longest, 'x');
    Settle();
    const auto start = Clock::now();
    for (const uint32_t length : lengths) {
        text[length - 1] = '\n';
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, text.data(), length) != ssize_t(length) || ::close(fd) != 0)
            throw std::runtime_error("cannot append to " + file);
        text[length - 1] = 'x';
    }
    return SecondsSince(start);
}

// --- archive data files --------------------------------------------------------------------------

bool ReadU32(FILE* f, uint32_t& value)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

struct ArchiveSizes {
    uint64_t dataBytes = 0; // all volumes
    uint64_t dbBytes = 0;   // the carried archive database
    int volumes = 0;
};

// Walks the records of every volume from the first one on.
ArchiveSizes MeasureArchive(const std::string& firstVolume)
{
    ArchiveSizes sizes;
    const std::string folder = plat::FolderOf(firstVolume);
    std::string volume = firstVolume;
    while (!volume.empty()) {
        FILE* f = std::fopen(volume.c_str(), "rb");
        if (!f)
            throw std::runtime_error("cannot open volume " + volume);
        ++sizes.volumes;
        sizes.dataBytes += fs::file_size(volume);
        std::string next;
        uint32_t kind = 0, length = 0;
        while (ReadU32(f, kind) && ReadU32(f, length)) {
            std::string name(length, '\0');
            if (std::fread(name.data(), 1, length, f) != length)
                break;
            if (kind == NextVolumeRecord)
                next = folder + name.substr(name.find_last_of("\\/") + 1);
            uint32_t size = 0;
            if ((kind == FileRecord || kind == DbRecord) && (!ReadU32(f, size) || std::fseek(f, size, SEEK_CUR) != 0))
                break;
            if (kind == DbRecord)
                sizes.dbBytes = size;
        }
        std::fclose(f);
        volume = next;
    }
    return sizes;
}

size_t CountFiles(const std::string& folder)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        n += it->is_regular_file();
    return n;
}

// --- the run through the window ------------------------------------------------------------------

#ifdef QUOR_BENCH_WINDOW
// The program's own arrangement: the main window shown on the main thread, which applies every
// window text, and the run on a worker thread that waits for each of them.
double RunThroughWindow(const std::string& archives)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "archive_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    TForm1 form;
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        QReg->AutoArchPath = archives;
    }
    form.show();
    QEventLoop loop;
    const auto start = Clock::now();
    std::thread worker([&loop] {
        CreateNewArch("Замер");
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    const double seconds = SecondsSince(start);
    worker.join();
    return seconds;
}
constexpr bool kWindowBuilt = true;
#else
double RunThroughWindow(const std::string&)
{
    throw std::runtime_error("the Qt program is not built");
}
constexpr bool kWindowBuilt = false;
#endif

// --- cases ---------------------------------------------------------------------------------------

struct Layout {
    std::string name;
    int messages = 0;
    int filesPerMessage = 0;
    size_t fileBytes = 0;
    bool throughWindow = false;

    uint64_t AttachmentBytes() const { return uint64_t(messages) * uint64_t(filesPerMessage) * fileBytes; }
    double AttachmentMiB() const { return double(AttachmentBytes()) / kMiB; }
};

struct Figures {
    double archiveSeconds = -1, logFloorSeconds = -1, unpackSeconds = -1, tarCreateSeconds = -1,
           tarCreateSyncedSeconds = -1, tarExtractSeconds = -1;
    size_t logLines = 0;   // written by the run
    uint64_t logBytes = 0;
    size_t unpackLogLines = 0; // written by DEARCH
    int archived = 0;
    double archiveMaxRssMiB = 0, archivePeakMiB = 0, unpackMaxRssMiB = 0, unpackPeakMiB = 0;
    double residentBeforeMiB = 0; // the process before the run (with the Qt libraries when linked)
    ArchiveSizes archive;
};

// One client directory with its program folder, archives folder and unpacking folders.
class Case {
public:
    Case(const std::string& root, Layout layout, std::string binDir, plat::HINSTANCE fixtureModule)
        : layout_(std::move(layout)),
          base_(root + layout_.name + "/"),
          client_(base_ + "client/"),
          program_(client_ + "prog/"),
          archives_(base_ + "archives/"),
          unpacked_(base_ + "unpacked/"),
          tarFile_(base_ + "files.tar"),
          syncedTarFile_(base_ + "files-synced.tar"),
          tarUnpacked_(base_ + "tar-unpacked/"),
          floorFile_(base_ + "floor.log"),
          binDir_(std::move(binDir)),
          fixtureModule_(fixtureModule)
    {
    }

    const Layout& layout() const { return layout_; }
    const Figures& figures() const { return figures_; }

    // The fastest of RunRounds() runs, each on the layout built afresh; the memory figures are
    // those of the first one, the first run of the process for many_messages.
    void Archive()
    {
        for (int round = 0; round < RunRounds(); ++round) {
            if (round > 0)
                StartAfresh();
            const double seconds = ArchiveOnce(round == 0);
            if (figures_.archiveSeconds < 0 || seconds < figures_.archiveSeconds)
                figures_.archiveSeconds = seconds;
        }

        plat::IniFile ini(program_ + "archs.ini");
        firstVolume_ = ini.ReadString("1", "ArchName", "");
        figures_.archived = ini.ReadInteger("1", "MesCount", -1);
        if (firstVolume_.empty() || figures_.archived != layout_.messages)
            throw std::runtime_error("the run archived " + std::to_string(figures_.archived) + " of " +
                                     std::to_string(layout_.messages) + " messages");
        figures_.archive = MeasureArchive(firstVolume_);
    }

    // The run's own log lines written again by a plain loop, right after the run.
    void LogFloor()
    {
        if (firstVolume_.empty())
            Archive();
        const std::vector<uint32_t> lengths = LogLineLengths(program_ + "logs");
        figures_.logLines = lengths.size();
        figures_.logBytes = 0;
        for (const uint32_t length : lengths)
            figures_.logBytes += length;
        figures_.logFloorSeconds = TimeLogFloor(lengths, floorFile_);
    }

    // Unpacking and tar's extraction of the same files, taken in turns, each into a fresh folder
    // of its own; the fastest round of each counts. A single unpack swings by a quarter from run
    // to run on a shared machine. Nothing is removed before the workspace at the end: a file
    // system that discards freed blocks would do so while the later cases run.
    void Unpack()
    {
        if (firstVolume_.empty())
            Archive();
        if (figures_.tarCreateSeconds < 0)
            TarCreate();
        for (int round = 0; round < UnpackRounds(); ++round) {
            const std::string folder = "round-" + std::to_string(round + 1) + "/";
            const double unpack = UnpackOnce(unpacked_ + folder, round == 0);
            const double tar = TarExtractOnce(tarUnpacked_ + folder);
            if (figures_.unpackSeconds < 0 || unpack < figures_.unpackSeconds)
                figures_.unpackSeconds = unpack;
            if (figures_.tarExtractSeconds < 0 || tar < figures_.tarExtractSeconds)
                figures_.tarExtractSeconds = tar;
        }
    }

    void TarCreate()
    {
        Build();
        figures_.tarCreateSeconds =
            TimeShell("tar -cf '" + tarFile_ + "' -C '" + client_ + "data' files");
    }

    // The same with the archive on the disk, as the run leaves its volumes.
    void TarCreateSynced()
    {
        Build();
        figures_.tarCreateSyncedSeconds =
            TimeShell("tar -cf '" + syncedTarFile_ + "' -C '" + client_ + "data' files && sync '" + syncedTarFile_ + "'");
    }

private:
    double ArchiveOnce(bool first)
    {
        Build();
        Settle();
        ProgramScope scope(program_);
        if (layout_.throughWindow)
            return RunThroughWindow(archives_);
        TQReg settings;
        settings.AutoArchPath = archives_;
        QReg = &settings;
        ResetPeakWindow();
        const double residentBefore = StatusMiB("VmRSS:");
        const auto start = Clock::now();
        CreateNewArch("Замер");
        const double seconds = SecondsSince(start);
        if (first) {
            figures_.residentBeforeMiB = residentBefore;
            figures_.archivePeakMiB = StatusMiB("VmHWM:");
            figures_.archiveMaxRssMiB = MaxRssMiB();
        }
        QReg = nullptr;
        return seconds;
    }

    // The client directory and the archives made are moved aside, for a run on a fresh layout.
    void StartAfresh()
    {
        const std::string aside = base_ + "earlier-" + std::to_string(++setAside_) + "-";
        fs::rename(fs::path(client_).parent_path(), aside + "client");
        fs::rename(fs::path(archives_).parent_path(), aside + "archives");
        built_ = false;
    }

    int RunRounds() const { return layout_.AttachmentMiB() <= kRepeatedUnpackMaxMiB ? kRunRounds : 1; }

    int UnpackRounds() const { return layout_.AttachmentMiB() <= kRepeatedUnpackMaxMiB ? kUnpackRounds : kBigUnpackRounds; }

    double TarExtractOnce(const std::string& folder)
    {
        fs::create_directories(folder);
        return TimeShell("tar -xf '" + tarFile_ + "' -C '" + folder + "'");
    }

    // One DEARCH into a fresh folder, checked; the first one also gives the memory figures and
    // the number of log lines.
    double UnpackOnce(const std::string& folder, bool first)
    {
        fs::create_directories(folder);
        char volume[kArchVolumePathSize] = {};
        std::snprintf(volume, sizeof volume, "%s", firstVolume_.c_str());
        const size_t linesBefore = LogLineLengths(program_ + "logs").size();
        Settle();
        ProgramScope scope(program_);
        ResetPeakWindow();
        const auto start = Clock::now();
        const std::string db = DEARCH(nullptr, folder, volume);
        const double seconds = SecondsSince(start);
        if (first) {
            figures_.unpackPeakMiB = StatusMiB("VmHWM:");
            figures_.unpackMaxRssMiB = MaxRssMiB();
            figures_.unpackLogLines = LogLineLengths(program_ + "logs").size() - linesBefore;
        }
        const size_t files = CountFiles(folder + "data/files/archtemp/");
        const size_t expected = size_t(layout_.messages) * size_t(layout_.filesPerMessage);
        if (db.empty() || files != expected)
            throw std::runtime_error("DEARCH gave [" + db + "] and " + std::to_string(files) + " of " +
                                     std::to_string(expected) + " files");
        return seconds;
    }

    // The program runs from <client>/prog/: its path, its current folder and its log folder.
    class ProgramScope {
    public:
        explicit ProgramScope(const std::string& program) : old_(fs::current_path())
        {
            plat::SetModuleFileNameForTests(program + "archivator");
            fs::current_path(program);
        }
        ~ProgramScope()
        {
            fs::current_path(old_);
            plat::SetModuleFileNameForTests("");
        }

    private:
        fs::path old_;
    };

    // Lays out the client directory in a child process, so the fixture's memory never shows in
    // this process's peak.
    void Build()
    {
        if (built_)
            return;
        std::fprintf(stderr, "building %s: %d messages, %.0f MiB of attachments...\n", layout_.name.c_str(),
                     layout_.messages, layout_.AttachmentMiB());
        std::fflush(nullptr);
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child < 0)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            int rc = 0;
            try {
                Fill();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "fixture: %s\n", e.what());
                rc = 1;
            }
            std::fflush(nullptr);
            _exit(rc);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("building the client directory failed");
        std::fprintf(stderr, "built in %.1f s\n", SecondsSince(start));
        built_ = true;
    }

    void Fill()
    {
        fs::create_directories(archives_);
        if (!ClientFixture::InstallProgramFolder(program_, binDir_))
            throw std::runtime_error("cannot lay out the program folder");
        ClientFixture fixture(client_, fixtureModule_);
        std::string pattern(layout_.fileBytes, '\0');
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = char((i * 7 + i / 4099) % 251);
        fixture.Begin();
        for (int m = 0; m < layout_.messages; ++m) {
            char referens[32];
            std::snprintf(referens, sizeof referens, "REF-%06d", m + 1);
            FixtureMessage message;
            message.folderId = 4; // incoming, read: every one is taken
            message.referens = referens;
            message.size = int64_t(layout_.filesPerMessage * layout_.fileBytes);
            message.recipients = {"ivanov"};
            for (int a = 0; a < layout_.filesPerMessage; ++a) {
                FixtureAttachment attachment{"attachment-" + std::to_string(a + 1) + ".bin", pattern};
                const std::string stamp = std::to_string(m) + "-" + std::to_string(a); // no two files alike
                const size_t n = std::min(stamp.size(), attachment.content.size());
                attachment.content.replace(0, n, stamp, 0, n);
                message.attachments.push_back(std::move(attachment));
            }
            fixture.AddMessage(message);
        }
        fixture.Commit();
    }

    Layout layout_;
    std::string base_, client_, program_, archives_, unpacked_, tarFile_, syncedTarFile_, tarUnpacked_, floorFile_,
        binDir_;
    plat::HINSTANCE fixtureModule_;
    bool built_ = false;
    int setAside_ = 0;
    std::string firstVolume_;
    Figures figures_;
};

// The temporary root with the isolated registry and runtime folders; removed at the end.
class Workspace {
public:
    Workspace()
    {
        std::string pattern = (fs::temp_directory_path() / "quor-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create the temporary folder");
        root_ = pattern + "/";
        fs::create_directories(root_ + "registry");
        fs::create_directories(root_ + "runtime");
        setenv("QUOR_REGISTRY_ROOT", (root_ + "registry").c_str(), 1);
        setenv("QUOR_RUNTIME_DIR", (root_ + "runtime").c_str(), 1);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// --- benchmarks ----------------------------------------------------------------------------------

using Counter = benchmark::Counter;

void Register(const std::string& name, std::function<void(benchmark::State&)> body)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [body](benchmark::State& state) {
                                     for (auto _ : state) {
                                         try {
                                             body(state);
                                         } catch (const std::exception& e) {
                                             state.SkipWithError(e.what());
                                             break;
                                         }
                                     }
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

void RegisterRun(Case& c)
{
    const std::string prefix = c.layout().name + "/";
    const double mib = c.layout().AttachmentMiB();
    const double messages = c.layout().messages;
    Register(prefix + "CreateNewArch", [&c, mib, messages](benchmark::State& state) {
        c.Archive();
        const Figures& f = c.figures();
        state.SetIterationTime(f.archiveSeconds);
        state.counters["messages"] = Counter(f.archived);
        state.counters["msgs_per_s"] = Counter(messages / f.archiveSeconds);
        state.counters["MiB_per_s"] = Counter(mib / f.archiveSeconds);
        if (!c.layout().throughWindow) {
            state.counters["maxrss_MiB"] = Counter(f.archiveMaxRssMiB);
            state.counters["run_peak_MiB"] = Counter(f.archivePeakMiB);
        }
        state.counters["arch_db_MiB"] = Counter(double(f.archive.dbBytes) / kMiB);
        state.counters["data_MiB"] = Counter(double(f.archive.dataBytes) / kMiB);
        state.counters["volumes"] = Counter(f.archive.volumes);
    });
}

void RegisterLogFloor(Case& c)
{
    Register(c.layout().name + "/log_floor", [&c](benchmark::State& state) {
        c.LogFloor();
        const Figures& f = c.figures();
        state.SetIterationTime(f.logFloorSeconds);
        state.counters["lines"] = Counter(double(f.logLines));
        state.counters["bytes_per_line"] = Counter(f.logLines ? double(f.logBytes) / double(f.logLines) : 0);
        state.counters["CreateNewArch_ratio"] = Counter(f.archiveSeconds / f.logFloorSeconds);
    });
}

void RegisterPacking(Case& c)
{
    const std::string prefix = c.layout().name + "/";
    const double mib = c.layout().AttachmentMiB();
    Register(prefix + "tar_cf", [&c, mib](benchmark::State& state) {
        c.TarCreate();
        const Figures& f = c.figures();
        state.SetIterationTime(f.tarCreateSeconds);
        state.counters["MiB_per_s"] = Counter(mib / f.tarCreateSeconds);
        if (f.archiveSeconds > 0)
            state.counters["CreateNewArch_ratio"] = Counter(f.archiveSeconds / f.tarCreateSeconds);
    });
    Register(prefix + "tar_cf_sync", [&c, mib](benchmark::State& state) {
        c.TarCreateSynced();
        const Figures& f = c.figures();
        state.SetIterationTime(f.tarCreateSyncedSeconds);
        state.counters["MiB_per_s"] = Counter(mib / f.tarCreateSyncedSeconds);
        if (f.archiveSeconds > 0)
            state.counters["CreateNewArch_ratio"] = Counter(f.archiveSeconds / f.tarCreateSyncedSeconds);
    });
}

void RegisterUnpacking(Case& c)
{
    const std::string prefix = c.layout().name + "/";
    const double mib = c.layout().AttachmentMiB();
    const double messages = c.layout().messages;
    Register(prefix + "DEARCH", [&c, mib, messages](benchmark::State& state) {
        c.Unpack();
        const Figures& f = c.figures();
        state.SetIterationTime(f.unpackSeconds);
        state.counters["msgs_per_s"] = Counter(messages / f.unpackSeconds);
        state.counters["MiB_per_s"] = Counter(mib / f.unpackSeconds);
        state.counters["maxrss_MiB"] = Counter(f.unpackMaxRssMiB);
        state.counters["run_peak_MiB"] = Counter(f.unpackPeakMiB);
    });
    Register(prefix + "tar_xf", [&c, mib](benchmark::State& state) {
        if (c.figures().tarExtractSeconds < 0)
            c.Unpack(); // the extraction is timed in turns with the unpack
        const Figures& f = c.figures();
        state.SetIterationTime(f.tarExtractSeconds);
        state.counters["MiB_per_s"] = Counter(mib / f.tarExtractSeconds);
        if (f.unpackSeconds > 0)
            state.counters["DEARCH_ratio"] = Counter(f.unpackSeconds / f.tarExtractSeconds);
    });
}

// --- summary -------------------------------------------------------------------------------------

const char* Verdict(bool met)
{
    return met ? "met" : "NOT met";
}

// One target: "what: ours s, theirs s, ratio r (target <= t): met".
void PrintTarget(const std::string& what, double ours, const char* oursName, double theirs, const char* theirsName,
                 double target)
{
    if (ours <= 0 || theirs <= 0) {
        std::printf("  %s: not measured\n", what.c_str());
        return;
    }
    const double ratio = ours / theirs;
    std::printf("  %s: %s %.2f s, %s %.2f s, ratio %.2f (target <= %.1f): %s\n", what.c_str(), oursName, ours,
                theirsName, theirs, ratio, target, Verdict(ratio <= target));
}

void PrintRunAgainstLog(const Case& c)
{
    const Figures& f = c.figures();
    char floorName[96];
    std::snprintf(floorName, sizeof floorName, "log floor (%zu lines, %.0f bytes each)", f.logLines,
                  f.logLines ? double(f.logBytes) / double(f.logLines) : 0.0);
    PrintTarget("run of " + std::to_string(c.layout().messages) + " messages", f.archiveSeconds, "CreateNewArch",
                f.logFloorSeconds, floorName, kRunToLogFloor);
}

void PrintMemory(const char* name, double peakMiB, const char* figure, double beforeMiB, const ArchiveSizes& sizes)
{
    const double dbMiB = double(sizes.dbBytes) / kMiB;
    const double limit = kMemoryAllowanceMiB + dbMiB;
    std::printf("  peak memory of %s: %.1f MiB (%s; %.1f MiB resident before it), archive database %.1f MiB, "
                "target < %.0f + %.1f = %.1f MiB: %s\n",
                name, peakMiB, figure, beforeMiB, dbMiB, kMemoryAllowanceMiB, dbMiB, limit, Verdict(peakMiB < limit));
}

struct Cases {
    Case& many;
    Case& scaled;
    Case& big;
    Case& window;
};

void PrintSummary(const Cases& cases)
{
    const Figures& m = cases.many.figures();
    const Figures& s = cases.scaled.figures();
    const Figures& b = cases.big.figures();
    const Figures& w = cases.window.figures();
    const double bigMiB = cases.big.layout().AttachmentMiB();
    std::printf("\nSummary: every target, measured side by side in this run\n");
    PrintRunAgainstLog(cases.many);
    PrintRunAgainstLog(cases.scaled);
    PrintTarget(std::to_string(cases.scaled.layout().messages) + " messages against " +
                    std::to_string(cases.many.layout().messages),
                s.archiveSeconds, "CreateNewArch", m.archiveSeconds, "CreateNewArch", kScaledRunToRun);
    char what[96];
    std::snprintf(what, sizeof what, "unpacking %d messages (%.0f MiB)", cases.many.layout().messages,
                  cases.many.layout().AttachmentMiB());
    PrintTarget(what, m.unpackSeconds, "DEARCH", m.tarExtractSeconds, "tar -xf", kUnpackManyToTar);
    if (m.unpackSeconds > 0 && m.logLines > 0 && m.logFloorSeconds > 0)
        std::printf("    (DEARCH wrote %zu log lines: %.2f s of them at the log floor's pace)\n", m.unpackLogLines,
                    double(m.unpackLogLines) * m.logFloorSeconds / double(m.logLines));
    std::snprintf(what, sizeof what, "unpacking %.0f MiB in %d files", bigMiB,
                  cases.big.layout().messages * cases.big.layout().filesPerMessage);
    PrintTarget(what, b.unpackSeconds, "DEARCH", b.tarExtractSeconds, "tar -xf", kUnpackBigToTar);
    std::snprintf(what, sizeof what, "packing %.0f MiB", bigMiB);
    PrintTarget(what, b.archiveSeconds, "CreateNewArch", b.tarCreateSyncedSeconds, "tar -cf + sync",
                kPackBigToSyncedTar);
    if (b.archiveSeconds > 0 && b.tarCreateSeconds > 0)
        std::printf("    (tar -cf alone, without its sync: %.2f s, ratio %.2f)\n", b.tarCreateSeconds,
                    b.archiveSeconds / b.tarCreateSeconds);
    // The first run of the process has a clean lifetime peak; the later one is judged by its own window.
    if (m.archiveSeconds > 0)
        PrintMemory("CreateNewArch, many messages", m.archiveMaxRssMiB, "ru_maxrss", m.residentBeforeMiB, m.archive);
    if (b.archiveSeconds > 0)
        PrintMemory("CreateNewArch, big files", b.archivePeakMiB, "VmHWM of the run", b.residentBeforeMiB, b.archive);
    if (kWindowBuilt)
        PrintTarget("run of " + std::to_string(cases.window.layout().messages) + " messages through the window",
                    w.archiveSeconds, "with the window", m.archiveSeconds, "without", kWindowToNoWindow);
    else
        std::printf("  run through the window: not built (the Qt program is not part of this build)\n");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The fixture loads <bin>/lib/libsqlite3.so through a module named in the bin folder; taken
    // before the runs point the program's path at their program folders.
    const std::string binDir = plat::FolderOf(plat::GetModuleFileName(plat::ThisModule()));
    const plat::ModuleInstance fixtureModule{binDir + "fixture"};

    const int messages = EnvCount("QUOR_BENCH_MESSAGES", kDefaultMessages);
    const int bigMiB = EnvCount("QUOR_BENCH_BIG_MIB", 1024);
    constexpr int kBigMessages = 8, kBigFilesPerMessage = 8;

    int rc = 0;
    try {
        Workspace workspace;
        const std::string& root = workspace.root();
        Case many(root, {"many_messages", messages, 1, 4096}, binDir, &fixtureModule);
        Case scaled(root, {"many_messages_x4", messages * kScale, 1, 4096}, binDir, &fixtureModule);
        Case big(root,
                 {"big_files", kBigMessages, kBigFilesPerMessage,
                  size_t(bigMiB) * 1024 * 1024 / (kBigMessages * kBigFilesPerMessage)},
                 binDir, &fixtureModule);
        Case window(root, {"window", messages, 1, 4096, true}, binDir, &fixtureModule);
        // The first run comes first, so its lifetime peak of memory is its own; big_files follows
        // before the larger run leaves more memory in the process.
        RegisterRun(many);
        RegisterLogFloor(many);
        RegisterPacking(many);
        RegisterUnpacking(many);
        RegisterRun(big);
        RegisterPacking(big);
        RegisterUnpacking(big);
        RegisterRun(scaled);
        RegisterLogFloor(scaled);
        if (kWindowBuilt)
            RegisterRun(window);
        benchmark::RunSpecifiedBenchmarks();
        PrintSummary({many, scaled, big, window});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive_bench: %s\n", e.what());
        rc = 1;
    }
    benchmark::Shutdown();
    return rc;
}
