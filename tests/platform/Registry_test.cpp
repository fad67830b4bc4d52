/*
 * Tests the file-backed registry: keys are folders under a root taken from the environment, values
 * are files holding the value's raw bytes, and names are stored as UTF-8. RegistryTest gives each
 * test an isolated root. Its Query reads a value back through RegQueryValue and checks both the
 * terminator and that nothing past it was written. The cases cover key creation and permissions,
 * set, query and delete, buffer sizing, which files count as values, name confinement, switching
 * roots, reads under concurrent writers, and removal of temporaries left by writers that have
 * gone.
 */
#include "Registry.h"

#include "Paths.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace plat;

class RegistryTest : public ::testing::Test {
protected:
    testutil::IsolatedEnvironment env_;
    std::string Root() const { return env_.registryRoot(); }

    // The value read back as a string, or the error.
    static long Query(HKEY key, const std::string& name, std::string* text, uint32_t room = 1024)
    {
        // The buffer is one byte longer than the room and filled with 'x', so a write past the
        // reported size changes the sentinel. size goes in as the room and comes back as the bytes
        // written, terminator included.
        std::vector<char> buf(room + 1, 'x');
        uint32_t size = room;
        const long rc = RegQueryValue(key, name, buf.data(), &size);
        if (rc == ERROR_SUCCESS) {
            EXPECT_EQ(buf[size - 1], '\0');
            EXPECT_EQ(buf[size], 'x'); // nothing written past the terminator
            *text = std::string(buf.data(), size - 1);
        }
        return rc;
    }
};

TEST_F(RegistryTest, KeysAreFoldersCreatedOnDemand)
{
    EXPECT_EQ(RegistryRoot(), Root());
    HKEY key = nullptr;
    // Opening never creates anything: an absent key gives ERROR_FILE_NOT_FOUND and leaves the
    // handle null.
    EXPECT_EQ(RegOpenKey("Software\\Vendor\\App\\", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Leading and trailing backslashes are ignored. Each backslash-separated part becomes one
    // folder level below the root.
    ASSERT_EQ(RegCreateKey("\\Software\\Vendor\\App\\", &key), ERROR_SUCCESS);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    struct stat st;
    ASSERT_EQ(::stat((Root() + "/Software/Vendor/App").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Created key folders are private to the user, with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(RegOpenKey("Software\\Vendor\\App", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing a null handle is reported as an error, not ignored.
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SetQueryDeleteValues)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("Software\\Архив", &key), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(Query(key, "Путь", &text), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegSetTextValue(key, "Путь", "C:\\Папка"), ERROR_SUCCESS);
    ASSERT_EQ(Query(key, "Путь", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "C:\\Папка");
    // Stored as the value's bytes, without terminator, under a UTF-8 file name.
    EXPECT_EQ(testutil::ReadFile(Root() + reinterpret_cast<const char*>(u8"/Software/Архив/Путь")), "C:\\Папка");

    // An empty value is still a value and reads back as the terminator alone.
    EXPECT_EQ(RegSetTextValue(key, "Путь", ""), ERROR_SUCCESS);
    ASSERT_EQ(Query(key, "Путь", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "");

    EXPECT_EQ(RegDeleteValue(key, "Путь"), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "Путь", &text), ERROR_FILE_NOT_FOUND);
    // A second delete of the same value reports it missing.
    EXPECT_EQ(RegDeleteValue(key, "Путь"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValueMustFitWithItsTerminator)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("K", &key), ERROR_SUCCESS);
    std::string text;
    // 1023 bytes plus the terminator exactly fill Query's room of 1024.
    ASSERT_EQ(RegSetTextValue(key, "fits", std::string(1023, 'a')), ERROR_SUCCESS);
    ASSERT_EQ(Query(key, "fits", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, std::string(1023, 'a'));

    ASSERT_EQ(RegSetTextValue(key, "long", std::string(1024, 'b')), ERROR_SUCCESS);
    char buf[1024];
    std::memset(buf, 'x', sizeof buf);
    uint32_t size = sizeof buf;
    // 1024 bytes need 1025 with the terminator. On ERROR_MORE_DATA, size reports the room
    // required.
    EXPECT_EQ(RegQueryValue(key, "long", buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 1025u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValueIsReadOnlyUpToItsFileSize)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("K", &key), ERROR_SUCCESS);
    ASSERT_TRUE(testutil::WriteFile(Root() + "/K/raw", "abc")); // written by another program
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    uint32_t size = sizeof buf;
    ASSERT_EQ(RegQueryValue(key, "raw", buf, &size), ERROR_SUCCESS);
    // The three file bytes plus the added terminator give 4. buf[4] still holds 'x', so nothing
    // past the terminator was written.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0x", 5));
    RegCloseKey(key);
}

TEST_F(RegistryTest, OnlyARegularFileThatFitsIsAValue)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("K", &key), ERROR_SUCCESS);
    const std::string dir = Root() + "/K/";
    ASSERT_TRUE(testutil::WriteFile(dir + "target", "1"));
    ASSERT_EQ(::symlink((dir + "target").c_str(), (dir + "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "pipe").c_str(), 0600), 0); // nobody writes it: a read would block
    testutil::MakeDirs(dir + "folder");
    // A sparse file of 4 GiB: reading it whole would take that much memory.
    const int fd = ::open((dir + "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);
    ::close(fd);

    std::string text;
    for (const char* name : {"link", "pipe", "folder"})
        EXPECT_EQ(Query(key, name, &text), ERROR_FILE_NOT_FOUND) << name;
    char buf[16];
    uint32_t size = sizeof buf;
    EXPECT_EQ(RegQueryValue(key, "huge", buf, &size), ERROR_MORE_DATA);
    // The 4 GiB file plus its terminator cannot be counted in 32 bits, so the required size is
    // reported as UINT32_MAX instead of wrapping to a small number.
    EXPECT_EQ(size, UINT32_MAX);
    ASSERT_EQ(Query(key, "target", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "1");
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesCannotLeaveTheirKey)
{
    HKEY key = nullptr;
    // A ".." part or a '/' inside a part could reach outside the root, so both are refused with
    // ERROR_ACCESS_DENIED, and so is a "." key.
    EXPECT_EQ(RegCreateKey("Software\\..\\..\\escape", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKey("a/b", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKey(".", &key), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegCreateKey("K", &key), ERROR_SUCCESS);
    // Value names get the same checks, and the empty name is refused as well.
    for (const char* name : {"..", ".", "../outside", "a/b", ""})
        EXPECT_NE(RegSetTextValue(key, name, "x"), ERROR_SUCCESS) << name;
    std::string text;
    // A value name containing '/' is not found, even when it would point back into the same key.
    EXPECT_EQ(Query(key, "../K", &text), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(testutil::Exists(Root() + "/outside"));
    EXPECT_FALSE(testutil::Exists(Root() + "/../escape"));
    // A subkey is not a value and is not deleted as one.
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKey("K\\Sub", &sub), ERROR_SUCCESS);
    // RegDeleteValue refuses a folder, so a subkey survives a delete by its name.
    EXPECT_NE(RegDeleteValue(key, "Sub"), ERROR_SUCCESS);
    EXPECT_TRUE(testutil::Exists(Root() + "/K/Sub"));
    RegCloseKey(sub);
    RegCloseKey(key);
}

TEST_F(RegistryTest, RootFollowsTheEnvironment)
{
    testutil::TempDir other("quor-reg2");
    const std::string saved = Root();
    // The root is taken from QUOR_REGISTRY_ROOT when the call is made, so changing the variable
    // redirects the calls that follow.
    setenv("QUOR_REGISTRY_ROOT", (other.path() + "root").c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("K", &key), ERROR_SUCCESS);
    RegSetTextValue(key, "v", "1");
    RegCloseKey(key);
    // The fixture's root is restored before the checks. The open below then runs against that root
    // and must not find the key made under the other one.
    setenv("QUOR_REGISTRY_ROOT", saved.c_str(), 1);
    EXPECT_EQ(testutil::ReadFile(other.path() + "root/K/v"), "1");
    EXPECT_EQ(RegOpenKey("K", &key), ERROR_FILE_NOT_FOUND);
}

// Two processes write long values of different content as fast as they can; every read must see
// one of the whole values.
TEST_F(RegistryTest, ConcurrentWritersNeverProduceATornValue)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("Shared", &key), ERROR_SUCCESS);
    // The two values differ in length as well as content, so a read that mixes two writes or
    // catches a shortened file matches neither.
    const std::string a(5000, 'A'), b(700, 'B');
    ASSERT_EQ(RegSetTextValue(key, "v", a), ERROR_SUCCESS);
    pid_t writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = ::fork();
        ASSERT_GE(writers[i], 0);
        // Each child opens its own handle and writes until the parent kills it. On failure it
        // leaves through _exit(1), so it never returns into the test body.
        if (writers[i] == 0) {
            HKEY own = nullptr;
            if (RegOpenKey("Shared", &own) != ERROR_SUCCESS)
                ::_exit(1);
            for (;;)
                RegSetTextValue(own, "v", i == 0 ? a : b);
        }
    }
    // A number of reads, not a time: a loaded machine makes them slower, not fewer.
    constexpr int kReads = 2000;
    int torn = 0, reads = 0;
    std::vector<char> buf(8192);
    // A failed query also counts as torn. Since a failure does not advance reads, the torn limit
    // is what ends the loop if every query fails.
    while (reads < kReads && torn < kReads) {
        uint32_t size = uint32_t(buf.size());
        if (RegQueryValue(key, "v", buf.data(), &size) != ERROR_SUCCESS) {
            ++torn;
            continue;
        }
        // The returned size includes the terminator, hence size - 1.
        const std::string got(buf.data(), size - 1);
        if (got != a && got != b)
            ++torn;
        ++reads;
    }
    for (pid_t pid : writers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(torn, 0);
    // Enough reads must have succeeded for the check to mean something.
    EXPECT_GT(reads, 100);
    RegCloseKey(key);
}

// A writer killed between its temporary file and the rename leaves the file for good; the next
// start removes those whose writer has gone, and never one that a live process still writes.
TEST_F(RegistryTest, TemporaryFilesOfWritersThatHaveGoneAreRemoved)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey("Software\\Stale", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetTextValue(key, "Kept", "value"), ERROR_SUCCESS);
    const std::string folder = Root() + "/Software/Stale/";
    // Temporaries are named ".value-<pid>-<six characters>". One uses an ended process's id, the
    // other this live process's id.
    const std::string gone = ".value-" + std::to_string(testutil::EndedProcessId()) + "-Ab12Cd";
    const std::string live = ".value-" + std::to_string(::getpid()) + "-Ef34Gh";
    const std::string unlike = ".value-12-toolong"; // not of the writers' form
    for (const std::string& name : {gone, live, unlike})
        ASSERT_TRUE(testutil::WriteFile(folder + name, "half"));

    // Each entry names a temporary that was found. An err of 0 goes with a file that was removed.
    const std::vector<StaleTemporary> found = RegRemoveStaleTemporaries(key);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, gone);
    EXPECT_EQ(found[0].err, 0);
    EXPECT_FALSE(testutil::Exists(folder + gone));
    EXPECT_TRUE(testutil::Exists(folder + live));
    EXPECT_TRUE(testutil::Exists(folder + unlike));
    std::string text;
    // The real value next to the temporaries is untouched.
    EXPECT_EQ(Query(key, "Kept", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "value");
    // A null key yields an empty list.
    EXPECT_TRUE(RegRemoveStaleTemporaries(nullptr).empty());
    RegCloseKey(key);
}

} // namespace
