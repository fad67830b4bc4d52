/*
 * Tests the plat dynamic-library calls against a sqlite library kept in the test binary folder.
 * Each test loads it with LoadLib, looks up entry points with GetProcAddress and releases it with
 * FreeLib. LibErrorText is read straight after the failing call whose failure it should describe.
 */
#include "DynLib.h"

#include "Files.h"
#include "TestDirs.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

// A namespace-scope string is built during static initialisation, so BinDir must already work
// before main runs.
const std::string kSqlite = testutil::BinDir() + "lib/libsqlite3.so";

TEST(DynLib, LoadsTheLibraryAndFindsEntryPoints)
{
    LibHandle lib = LoadLib(kSqlite);
    ASSERT_NE(lib, nullptr) << LibErrorText();
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(GetProcAddress(lib, "sqlite3_libversion"));
    ASSERT_NE(version, nullptr);
    // Only the major-version prefix is compared, so any 3.x build passes.
    EXPECT_EQ(std::string(version()).substr(0, 2), "3.");

    EXPECT_EQ(GetProcAddress(lib, "sqlite3_no_such_entry"), nullptr);
    // The text left by a failed lookup must name the symbol that was not found.
    EXPECT_NE(LibErrorText().find("sqlite3_no_such_entry"), std::string::npos) << LibErrorText();
    FreeLib(lib);
}

TEST(DynLib, LoadsThroughAProgramTextPath)
{
    testutil::TempDir dir("quor-lib");
    // A name outside ASCII shows that a path in program text, not only a plain one, reaches the
    // loader.
    const std::string copy = dir.path() + "Библиотека.so";
    ASSERT_EQ(CopyFileOver(kSqlite, copy), 0);
    LibHandle lib = LoadLib(copy);
    ASSERT_NE(lib, nullptr) << LibErrorText();
    EXPECT_NE(GetProcAddress(lib, "sqlite3_open_v2"), nullptr);
    FreeLib(lib);
}

TEST(DynLib, MissingFileFailsWithText)
{
    EXPECT_EQ(LoadLib("/нет/libsqlite3.so"), nullptr);
    EXPECT_FALSE(LibErrorText().empty());
    testutil::TempDir dir("quor-lib");
    testutil::WriteFile(dir / "fake.so", "not a library");
    EXPECT_EQ(LoadLib(dir / "fake.so"), nullptr);
    EXPECT_FALSE(LibErrorText().empty());
    // A null handle gives a null lookup, and freeing null must not crash.
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    FreeLib(nullptr);
}

} // namespace
