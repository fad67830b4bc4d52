// Archivers that do not see each other write into one archive folder at the same moment: two
// client directories with their own settings and runtime folders whose daily runs fall at the same
// second, and two program folders of one client directory. Each run is held after it has chosen
// and recorded the name of its first volume, before it creates it, until both have got there, so
// both have chosen the same name. Each still writes a data file of its own that reads completely.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "ClientSettings.h"
#include "E2EFixture.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "RunStop.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr int kMessages = 6;
constexpr size_t kBytes = 1000;
constexpr int kRunMs = 300000; // a bound only: the runs end within seconds
const char* const kPaused = "Test pause at [new volume]";
const char* const kEnded = "mainThread - archThread has ended";

// One archiver installation beside the fixture's: its program folder, and the registry and runtime
// folders it is started with.
struct Archiver {
    std::string program, registry, runtime;

    std::vector<std::string> Env() const
    {
        return {"QUOR_REGISTRY_ROOT=" + registry, "QUOR_RUNTIME_DIR=" + runtime, "QUOR_TEST_PAUSE_AT=new volume"};
    }
    std::vector<std::string> Log() const { return testutil::ProgramLogLines(program); }
    bool Logged(const std::string& line) const { return testutil::HasLine(Log(), line); }
    std::string FirstVolume() const
    {
        const plat::IniFile ini(program + "archs.ini");
        const std::vector<std::string> sections = ini.ReadSections();
        return sections.size() == 1 ? ini.ReadString(sections.front(), "ArchName", "") : std::string();
    }
};

class SharedArchiveFolderTest : public E2ETest {
protected:
    Archiver Own() const { return {program, env.registryRoot(), env.runtimeDir()}; }

    // A daily run due at once, into the shared archive folder, in the settings of that registry.
    std::vector<std::string> DueAtStart(const Archiver& a)
    {
        testutil::ScopedEnv registry("QUOR_REGISTRY_ROOT", a.registry.c_str());
        testutil::SetClientSetting("AutoArchPath", archives);
        std::vector<std::string> envOf = a.Env();
        for (const std::string& e : testutil::DailyRunDueAtStart())
            envOf.push_back(e);
        return envOf;
    }

    std::unique_ptr<testutil::Process> Start(const Archiver& a, const std::string& tag)
    {
        const std::string out = root.path() + tag + "/";
        fs::create_directories(out);
        return std::make_unique<testutil::Process>(a.program + "archivator", std::vector<std::string>{}, out,
                                                   testutil::Stdin::Closed, DueAtStart(a));
    }

    // Both runs held where they have recorded the name of their first volume, then let go at once;
    // both programs end.
    void RunBothHeldAtTheirFirstVolume(const Archiver& a, const Archiver& b)
    {
        std::vector<std::unique_ptr<plat::NamedMutex>> pauses;
        for (const Archiver* x : {&a, &b}) {
            testutil::ScopedEnv runtime("QUOR_RUNTIME_DIR", x->runtime.c_str());
            fs::create_directories(x->runtime);
            pauses.push_back(std::make_unique<plat::NamedMutex>());
            ASSERT_TRUE(pauses.back()->Create(kTestPauseMutexName));
            ASSERT_EQ(pauses.back()->Wait(0), plat::WAIT_OBJECT_0);
        }
        auto first = Start(a, "a");
        auto second = Start(b, "b");
        ASSERT_TRUE(testutil::Eventually([&] { return a.Logged(kPaused) && b.Logged(kPaused); }, kRunMs));
        // Neither has created a volume: both chose the first free name, the same one.
        EXPECT_TRUE(fs::is_empty(archives));
        for (auto& pause : pauses)
            pause->Release();
        ASSERT_TRUE(testutil::Eventually([&] { return a.Logged(kEnded) && b.Logged(kEnded); }, kRunMs));
        EXPECT_EQ(first->Stop(SIGTERM), 0);
        EXPECT_EQ(second->Stop(SIGTERM), 0);
        // The one that came second found the name taken and went on with the next.
        const char* const taken = "Файл архива уже существует [";
        EXPECT_EQ(testutil::CountWithPrefix(a.Log(), taken) + testutil::CountWithPrefix(b.Log(), taken), 1);
    }

    // Two archives of different data files, each complete, whose volumes no other archive shares:
    // the records of each.
    static std::vector<std::vector<archtest::ArchRecord>> ExpectTwoArchivesOfTheirOwn(const Archiver& a,
                                                                                       const Archiver& b)
    {
        EXPECT_FALSE(a.FirstVolume().empty());
        EXPECT_NE(a.FirstVolume(), b.FirstVolume());
        const auto ofA = CompleteArchivesOf(a.program);
        const auto ofB = CompleteArchivesOf(b.program);
        if (ofA.size() != 1 || ofB.size() != 1) {
            ADD_FAILURE() << "complete archives: " << ofA.size() << " and " << ofB.size();
            return {};
        }
        std::set<std::string> volumesOfA, shared;
        for (const archtest::ArchRecord& r : ofA.front())
            volumesOfA.insert(r.volume);
        for (const archtest::ArchRecord& r : ofB.front())
            if (volumesOfA.count(r.volume))
                shared.insert(r.volume);
        EXPECT_TRUE(shared.empty()) << *shared.begin() << " holds records of both archives";
        for (const auto* records : {&ofA.front(), &ofB.front()})
            EXPECT_EQ(std::count_if(records->begin(), records->end(),
                                    [](const archtest::ArchRecord& r) { return r.kind == 2; }),
                      1);
        return {ofA.front(), ofB.front()};
    }
};

// The messages whose attachments an archive holds, by their number in LayoutIn.
std::set<int> AttachmentsIn(const std::vector<archtest::ArchRecord>& records, size_t bytes)
{
    std::set<int> found;
    for (int i = 0; i < 200; ++i)
        if (RecordData(records, "\\документ " + std::to_string(i) + ".txt") == Attachment(i, bytes))
            found.insert(i);
    return found;
}

TEST_F(SharedArchiveFolderTest, TwoClientsWhoseRunsFallAtTheSameSecondWriteTwoArchives)
{
    LayoutIn(*db, kMessages, kBytes);
    const ClientState beforeA = Client();
    const std::string otherClient = root.path() + "other-client/";
    const Archiver other{otherClient + "Archivator/", root.path() + "other-registry", root.path() + "other-runtime"};
    Install(other.program, nullptr);
    Install(otherClient, "standin");
    ClientFixture otherDb(otherClient, &binModule);
    LayoutIn(otherDb, kMessages, kBytes, 100);
    const ClientState beforeB = StateOf(otherDb);

    RunBothHeldAtTheirFirstVolume(Own(), other);

    const auto both = ExpectTwoArchivesOfTheirOwn(Own(), other);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(AttachmentsIn(both[0], kBytes), (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(AttachmentsIn(both[1], kBytes), (std::set<int>{100, 101, 102, 103, 104, 105}));
    ExpectNothingLostIn(*db, {both[0]}, beforeA, kBytes);
    ExpectNothingLostIn(otherDb, {both[1]}, beforeB, kBytes);

    // Each client applies its own clear job: it keeps only what its archive does not hold.
    auto standin = StartStandin();
    const std::string otherOut = root.path() + "other-standin/";
    fs::create_directories(otherOut);
    testutil::Process otherStandin(otherClient + "Quor5.exe", {"--record", root.path() + "other-standin.txt"},
                                   otherOut, testutil::Stdin::Pipe,
                                   {"QUOR_REGISTRY_ROOT=" + other.registry, "QUOR_RUNTIME_DIR=" + other.runtime});
    ASSERT_TRUE(testutil::Eventually([&] { return ClearJobNames().empty() && ClearJobNamesIn(otherClient).empty(); }));
    EXPECT_EQ(standin->Stop(SIGTERM), 0);
    EXPECT_EQ(otherStandin.Stop(SIGTERM), 0);
    EXPECT_EQ(Client().messages, std::vector<int>{beforeA.messages.back()}); // the draft
    EXPECT_EQ(StateOf(otherDb).messages, std::vector<int>{beforeB.messages.back()});
    EXPECT_TRUE(Client().files.empty());
    EXPECT_TRUE(StateOf(otherDb).files.empty());
}

TEST_F(SharedArchiveFolderTest, TwoProgramFoldersOfOneClientWriteNoDataFileTogether)
{
    LayoutIn(*db, kMessages, kBytes);
    const ClientState before = Client();
    // The same settings, a runtime folder of its own: neither sees the other.
    const Archiver second{client + "Archivator2/", env.registryRoot(), root.path() + "second-runtime"};
    Install(second.program, nullptr);

    RunBothHeldAtTheirFirstVolume(Own(), second);

    const auto both = ExpectTwoArchivesOfTheirOwn(Own(), second);
    ASSERT_EQ(both.size(), 2u);
    ExpectNothingLostIn(*db, both, before, kBytes);
    // Both published a clear-job file, neither in the place of the other's.
    EXPECT_EQ(ClearJobNames().size(), 2u);
}

} // namespace
} // namespace e2e
