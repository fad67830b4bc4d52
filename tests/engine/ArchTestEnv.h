// What the archive tests observe: the log lines, the window lines and the message boxes, and
// fixture files named in program text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainWindowActions.h"
#include "TestDirs.h"
#include "WindowUpdate.h"

namespace archtest {

struct WindowLine {
    int color = 0;
    int style = 0;
    std::string text; // without the time in front
};

class WindowRecorder : public IWindowUpdateReceiver {
public:
    void OnCopyData(uintptr_t dwData, const char* data, uint32_t size) override;
    std::vector<WindowLine> lines;
    std::vector<std::pair<int, std::string>> labels; // position and text, in the order sent
    std::vector<int> progress;                        // positions, in the order sent
    std::vector<int> progressMax;
    // The last text sent to a label ("" when none).
    std::string Label(int position) const;
};

class ActionsRecorder : public IMainWindowActions {
public:
    void ShowMessageBox(const std::string& text) override { boxes.push_back(text); }
    void RefreshArchList() override {}
    std::vector<std::string> boxes;
};

// A temporary sandbox with the log going to <sandbox>/prog/logs/ and the window and message
// boxes recorded. Paths are native; program-text names go through Native().
class ArchTestBase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log lines written so far, without date and time.
    std::vector<std::string> LogLines() const;
    bool Logged(const std::string& line) const;
    // Number of log lines that begin with prefix.
    int LoggedCount(const std::string& prefix) const;

    // A program-text path as the system names it (UTF-8).
    static std::string Native(const std::string& programText);
    // Writes a fixture file at a program-text path (parents created).
    static void Put(const std::string& programTextPath, const std::string& bytes);
    static std::string Get(const std::string& programTextPath);
    static bool Has(const std::string& programTextPath);

    // Fixes the local clock at noon of the given day.
    static void FixDay(int year, int month, int day);

    testutil::TempDir sandbox{"quor-arch"};
    testutil::ScopedProgramPath program{sandbox.path() + "prog/archivator"};
    WindowRecorder window;
    ActionsRecorder actions;
};

} // namespace archtest
