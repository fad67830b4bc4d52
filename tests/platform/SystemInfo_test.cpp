/*
 * Checks the platform queries for the running program's path, free disk space and memory against
 * the live system. It also checks that a test override of the program path replaces the answer and
 * that setting it to an empty path brings the real path back.
 */
#include "SystemInfo.h"

#include "Files.h"
#include "Paths.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(SystemInfo, ModulePathIsTheRunningProgram)
{
    const std::string path = GetModuleFileName(ThisModule());
    EXPECT_EQ(FileNameOf(path), "platform_tests");
    // The path is absolute: it starts with the path delimiter.
    EXPECT_EQ(path[0], PathDelim);
    EXPECT_TRUE(RegularFileExists(path));

    SetModuleFileNameForTests("/клиент/Archivator/archivator");
    EXPECT_EQ(GetModuleFileName(ThisModule()), "/клиент/Archivator/archivator");
    SetModuleFileNameForTests("");
    EXPECT_EQ(GetModuleFileName(ThisModule()), path);

    // A ModuleInstance made from a path reports that path back, apart from the running program's
    // own module.
    const ModuleInstance other{"/opt/other.so"};
    EXPECT_EQ(GetModuleFileName(&other), "/opt/other.so");
}

TEST(SystemInfo, DiskFigures)
{
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_TRUE(GetDiskFreeSpace("/", &freeToCaller, &total, &totalFree));
    EXPECT_GT(total, 0u);
    EXPECT_GT(totalFree, 0u);
    EXPECT_LE(freeToCaller, totalFree);
    EXPECT_LE(totalFree, total);
    // An empty folder argument is accepted and measured as the current folder.
    EXPECT_TRUE(GetDiskFreeSpace("", &freeToCaller, &total, &totalFree)); // the current folder
    EXPECT_GT(total, 0u);

    // Every output is seeded with 7 so that a failed query is seen to zero all three rather than
    // leave them untouched.
    freeToCaller = total = totalFree = 7;
    EXPECT_FALSE(GetDiskFreeSpace("/нет/такой/папки", &freeToCaller, &total, &totalFree));
    EXPECT_EQ(freeToCaller, 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(totalFree, 0u);
}

TEST(SystemInfo, MemoryFigures)
{
    MemoryStatus m;
    ASSERT_TRUE(GetMemoryStatus(&m));
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_GT(m.availPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_GT(m.totalVirtual, 0u);
    EXPECT_GT(m.availVirtual, 0u);
    EXPECT_LT(m.availVirtual, m.totalVirtual);
    uint64_t rss = 0;
    // The resident set is checked against physical memory: it must be above zero and below the
    // machine's total.
    ASSERT_TRUE(GetProcessWorkingSet(&rss));
    EXPECT_GT(rss, 0u);
    EXPECT_LT(rss, m.totalPhys);
}

} // namespace
