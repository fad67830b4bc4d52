#include "IniFile.h"

#include "Files.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// A process killed between writing the new file and its rename leaves ".<name>.tmp<write>-<pid>"
// (".<name>.tmp<pid>" of an earlier version) beside the file; those of writers that have gone are
// found, a live writer's is not.
TEST(IniFileTest, TemporariesOfKilledWritersAreFoundButNotALiveOnes)
{
    testutil::TempDir dir{"quor-ini"};
    const std::string path = dir.path() + "archs.ini";
    plat::IniFile ini(path);
    ini.WriteString("1", "Arch", "a");
    ASSERT_TRUE(ini.UpdateFile());
    const std::string gone = std::to_string(testutil::EndedProcessId());
    const std::string live = std::to_string(::getpid());
    const std::vector<std::string> stale = {".archs.ini.tmp" + gone, ".archs.ini.tmp7-" + gone};
    for (const std::string& name : stale)
        ASSERT_TRUE(testutil::WriteFile(dir.path() + name, "[1]\n"));
    const std::vector<std::string> others = {".archs.ini.tmp" + live,      ".archs.ini.tmp7-" + live,
                                             ".archs.ini.tmpx1",           ".archs.ini.tmp-" + gone,
                                             ".archs.ini.tmp7-",           ".archs.ini.tmp7-x" + gone,
                                             ".other.ini.tmp7-" + gone};
    for (const std::string& name : others)
        ASSERT_TRUE(testutil::WriteFile(dir.path() + name, "[1]\n"));

    std::vector<std::string> found = plat::StaleTemporariesOf(path), expected;
    for (const std::string& name : stale)
        expected.push_back(dir.path() + name);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(plat::StaleTemporariesOf(dir.path() + "missing/archs.ini").empty());
}

// A file that another writer changed, replaced, created or removed after it was read is left as
// that writer left it; the write is refused with EEXIST and leaves no temporary behind.
TEST(IniFileTest, AFileChangedSinceItWasReadIsNotReplaced)
{
    struct Case {
        const char* what;
        const char* before; // nullptr: no file
        const char* meanwhile; // nullptr: removed
    };
    const Case cases[] = {
        {"changed", "[1]\nArch=a\n", "[1]\nArch=a\n[2]\nArch=other\n"},
        {"created", nullptr, "[2]\nArch=other\n"},
        {"removed", "[1]\nArch=a\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir{"quor-ini"};
        const std::string path = dir.path() + "archs.ini";
        if (c.before) {
            ASSERT_TRUE(testutil::WriteFile(path, c.before));
        }
        plat::IniFile ini(path);
        ini.WriteString("3", "Arch", "mine");
        if (c.meanwhile) {
            ASSERT_TRUE(testutil::WriteFile(path, c.meanwhile));
        } else {
            ASSERT_TRUE(plat::DeleteFile(path));
        }
        int err = 0;
        EXPECT_FALSE(ini.UpdateFile(&err));
        EXPECT_EQ(err, EEXIST);
        EXPECT_EQ(testutil::Exists(path), c.meanwhile != nullptr);
        EXPECT_EQ(testutil::ReadFile(path), c.meanwhile ? c.meanwhile : "");
        std::vector<plat::DirEntry> entries;
        ASSERT_TRUE(plat::ListDir(dir.path(), entries));
        EXPECT_EQ(entries.size(), c.meanwhile ? 1u : 0u) << "no temporary stays";
    }
    // What the object wrote itself is what it goes on from.
    testutil::TempDir dir{"quor-ini"};
    plat::IniFile ini(dir.path() + "archs.ini");
    ini.WriteString("1", "Arch", "a");
    ASSERT_TRUE(ini.UpdateFile());
    ini.WriteString("2", "Arch", "b");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(plat::IniFile(dir.path() + "archs.ini").ReadSections(), (std::vector<std::string>{"1", "2"}));
}

// Threads of one process that write one file at the same time each use a temporary of their own:
// every write either puts its whole text in place or, when another came first, is refused with
// EEXIST; the file always holds one writer's whole text.
TEST(IniFileTest, ConcurrentWritersNeverShareATemporary)
{
    testutil::TempDir dir{"quor-ini"};
    const std::string path = dir.path() + "archs.ini";
    ASSERT_TRUE(testutil::WriteFile(path, "[0]\nArch=start\n"));
    constexpr int kThreads = 4, kRounds = 60;
    std::atomic<int> written{0}, otherFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                plat::IniFile ini(path);
                // Long enough that two writers' bytes would mix in a shared temporary.
                ini.WriteString(std::to_string(t), "Arch", std::string(4000, char('a' + t)));
                int err = 0;
                if (ini.UpdateFile(&err))
                    ++written;
                else if (err != EEXIST)
                    ++otherFailures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(otherFailures.load(), 0);
    EXPECT_GT(written.load(), 0);
    const plat::IniFile ini(path);
    for (const std::string& section : ini.ReadSections()) {
        if (section == "0")
            continue;
        const std::string value = ini.ReadString(section, "Arch", "");
        EXPECT_EQ(value, std::string(4000, char('a' + std::stoi(section)))) << section;
    }
    std::vector<plat::DirEntry> entries;
    ASSERT_TRUE(plat::ListDir(dir.path(), entries));
    EXPECT_EQ(entries.size(), 1u) << "no temporary stays";
}

} // namespace
