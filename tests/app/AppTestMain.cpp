// The GUI tests need one application object for the whole process; without a display they run on
// Qt's offscreen platform, on a laptop-sized screen (1366 x 768) that the main window does not fit
// as it was drawn. Qt's own texts are Russian, as in the program.
//
// All tests of the process share that application, the program's globals and the environment:
// after each test they must be as before it, or that test fails (so the tests pass together, in
// any order, as they pass one by one).
#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#include <unistd.h>

#include "AppFixture.h"
#include "QtTranslations.h"
#include "SystemInfo.h"

extern char** environ;

namespace {

// The offscreen platform with one screen of the given size, described in a file inside folder.
std::string OffscreenPlatform(const QTemporaryDir& folder, int width, int height)
{
    const std::string config = folder.filePath(QStringLiteral("screens.json")).toStdString();
    std::ofstream(config) << "{ \"screens\": [ { \"name\": \"laptop\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height << ", \"logicalDpi\": 96, \"dpr\": 1 } ] }\n";
    return "offscreen:configfile=" + config;
}

std::set<std::string> Environment()
{
    std::set<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
        entries.insert(*e);
    return entries;
}

class SharedStateCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { environment_ = Environment(); }
    // Runs after the test's fixture has gone, while the test can still fail.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        apptest::ExpectSharedStateAtRest();
        const std::set<std::string> now = Environment();
        for (const std::string& entry : now)
            if (!environment_.count(entry))
                ADD_FAILURE() << "the test left the environment changed: " << entry;
        for (const std::string& entry : environment_)
            if (!now.count(entry))
                ADD_FAILURE() << "the test left the environment without: " << entry;
    }
    std::set<std::string> environment_;
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 2;
    std::string platform;
    std::vector<char*> args(argv, argv + argc);
    if (std::strcmp(std::getenv("QT_QPA_PLATFORM"), "offscreen") == 0) {
        platform = OffscreenPlatform(folder, 1366, 768);
        args.insert(args.begin() + 1, {const_cast<char*>("-platform"), platform.data()});
    }
    // What a test logs outside a program folder of its own lands in this process's temporary
    // folder, never beside the test program in the build folder.
    plat::SetModuleFileNameForTests(folder.filePath(QStringLiteral("program/tests")).toStdString());
    int qtArgc = int(args.size());
    args.push_back(nullptr);
    QApplication app(qtArgc, args.data());
    QApplication::setQuitOnLastWindowClosed(false);
    LoadQtTranslations(app);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStateCheck);
    return RUN_ALL_TESTS();
}
