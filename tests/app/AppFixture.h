// What the window tests share: an isolated registry and runtime folder, a client directory with
// its working database and the program folder inside it, the real main window, and ways to look
// at what it shows and logs.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "SystemInfo.h"
#include "TestDirs.h"
#include "TestProcess.h"
#include "Unit_main.h"

class QWidget;

namespace apptest {

// Each test leaves what the window tests share in one process as it found it: no window or
// dialog left open, no handler left waiting for a modal window, the application not left
// quitting, the run flags and the clock at rest; a test that leaves any of it fails.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The main window, made on first use (its create event runs then).
    TForm1& Form();
    void DestroyForm();

    // A registry value of the shared key, written as the client would (before the window reads it).
    void SetSetting(const std::string& name, const std::string& value);
    // The value as stored, or "<absent>".
    std::string Setting(const std::string& name) const;

    // A control of the window by its object name.
    template <typename T> T* Control(const char* name) { return Form().findChild<T*>(name); }
    // Text of a label or button as program text.
    std::string Text(const char* name);
    // The log pane's lines as program text, without the time of day in front.
    std::vector<std::string> PaneLines();
    // Whether a red bold line of the pane begins with the text.
    bool PaneRed(const std::string& prefix);
    // The day's log lines without date and time.
    std::vector<std::string> LogLines() const;
    bool Logged(const std::string& line) const;
    int LoggedCount(const std::string& prefix) const;

    // Feeds a text to the receiver as the program's threads or the client would.
    void Program(const std::string& text);
    void Client(const std::string& text);

    std::string ClientDir() const { return clientDir_; }
    std::string ProgramDir() const { return programDir_; }
    ClientFixture& Db() { return *client_; }

    testutil::IsolatedEnvironment env_;
    testutil::TempDir root_{"quor-app"};
    plat::ModuleInstance binModule_{testutil::BinDir() + "archivator"};

private:
    std::string clientDir_, programDir_, oldCwd_;
    std::optional<testutil::ScopedProgramPath> programPath_;
    std::unique_ptr<ClientFixture> client_;
    std::unique_ptr<TForm1> form_;
};

// Lets the event loop run until pred holds or timeoutMs passes; returns pred's last value.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = testutil::kEventBoundMs);
// Handles the next modal window (a message box or a dialog) with fn once it is shown and active,
// its focus where a user would start typing. The window must come before the test ends.
void OnNextModal(std::function<void(QWidget*)> fn);
// Closes the next message box and gives its text (program text) to *text.
void AcceptNextMessageBox(std::string* text = nullptr);
std::string P(const QString& text); // Qt text to program text

// What a test left of the state the window tests share, put back; each item is reported as a
// failure of the test that left it.
void ExpectSharedStateAtRest();

} // namespace apptest
