#include "IniFile.h"

#include "TestDirs.h"
#include "TestProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A process killed between writing the new file and its rename leaves ".<name>.tmp<pid>" beside
// the file; those of writers that have gone are found, a live writer's is not.
TEST(IniFileTest, TemporariesOfKilledWritersAreFoundButNotALiveOnes)
{
    testutil::TempDir dir{"quor-ini"};
    const std::string path = dir.path() + "archs.ini";
    plat::IniFile ini(path);
    ini.WriteString("1", "Arch", "a");
    ASSERT_TRUE(ini.UpdateFile());
    const std::string gone = ".archs.ini.tmp" + std::to_string(testutil::EndedProcessId());
    const std::string live = ".archs.ini.tmp" + std::to_string(::getpid());
    for (const std::string& name : {gone, live, std::string(".archs.ini.tmpx1"), std::string(".other.ini.tmp1")})
        ASSERT_TRUE(testutil::WriteFile(dir.path() + name, "[1]\n"));

    EXPECT_EQ(plat::StaleTemporariesOf(path), std::vector<std::string>{dir.path() + gone});
    EXPECT_TRUE(plat::StaleTemporariesOf(dir.path() + "missing/archs.ini").empty());
}

} // namespace
