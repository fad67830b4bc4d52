/*
 * Records what the archive engine shows and reads back what it leaves, for the archive tests.
 * WindowRecorder parses each copy-data text into labels, progress values or window lines.
 * ArchTestBase routes window updates and message boxes to its recorders in SetUp. TearDown undoes
 * that routing and also resets the armed file failures, the volume limit and the clock.
 */
#include "ArchTestEnv.h"

#include <chrono>
#include <cstdlib>

#include "ArchFile.h"
#include "Clock.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "TestClock.h"

namespace archtest {

// A text that matches none of the four shapes is dropped without a record.
void WindowRecorder::OnCopyData(uintptr_t, const char* data, uint32_t size)
{
    const std::string text(data, size);
    int number = 0;
    // "label_text:\nposition:%i\ntext:%s", "progress_pos:\npos:%i", "progress_max:\nmax:%i"
    const std::string labelHead = "label_text:\nposition:";
    // rfind at position 0 tests the prefix. For example, "label_text:\nposition:31\ntext:8/10"
    // gives (31, "8/10"), because 6 is the length of "\ntext:".
    if (text.rfind(labelHead, 0) == 0) {
        const size_t textAt = text.find("\ntext:");
        if (textAt != std::string::npos)
            labels.emplace_back(std::atoi(text.c_str() + labelHead.size()), text.substr(textAt + 6));
        return;
    }
    if (std::sscanf(text.c_str(), "progress_pos:\npos:%d", &number) == 1) {
        progress.push_back(number);
        return;
    }
    if (std::sscanf(text.c_str(), "progress_max:\nmax:%d", &number) == 1) {
        progressMax.push_back(number);
        return;
    }
    // "message:\ncolor:%i\nstyle:%i\nHH:MM:SS text"
    WindowLine line;
    if (std::sscanf(text.c_str(), "message:\ncolor:%d\nstyle:%d\n", &line.color, &line.style) != 2)
        return;
    // The third newline ends the style line. The 10 characters after it are that newline and
    // "HH:MM:SS ", so "...\n12:00:00 Done" stores "Done".
    size_t pos = text.find('\n');
    for (int i = 0; i < 2 && pos != std::string::npos; ++i)
        pos = text.find('\n', pos + 1);
    if (pos == std::string::npos || text.size() < pos + 10)
        return;
    line.text = text.substr(pos + 10);
    lines.push_back(line);
}

std::string WindowRecorder::Label(int position) const
{
    // Searching from the back makes the last text sent for a position win.
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        if (it->first == position)
            return it->second;
    return {};
}

void ArchTestBase::SetUp()
{
    testutil::MakeDirs(sandbox.path() + "prog");
    SetWindowUpdateReceiver(&window);
    SetMainWindowActions(&actions);
}

void ArchTestBase::TearDown()
{
    SetWindowUpdateReceiver(nullptr);
    SetMainWindowActions(nullptr);
    plat::DisarmWriteFaults();
    plat::DisarmListFaults();
    SetVolumeLimitForTests(0);
    SetClockForTests({});
}

std::vector<std::string> ArchTestBase::LogLines() const
{
    // Re-reads the current log file on every call.
    return testutil::LogLinesWithoutTime(CurrentLogFilePath());
}

bool ArchTestBase::Logged(const std::string& line) const
{
    return testutil::HasLine(LogLines(), line);
}

int ArchTestBase::LoggedCount(const std::string& prefix) const
{
    return testutil::CountWithPrefix(LogLines(), prefix);
}

std::string ArchTestBase::Native(const std::string& programText)
{
    return plat::ToSystemPath(programText);
}

void ArchTestBase::Put(const std::string& programTextPath, const std::string& bytes)
{
    // ASSERT_TRUE returns only from Put; the calling test goes on with its next statement.
    ASSERT_TRUE(testutil::WriteFile(Native(programTextPath), bytes)) << programTextPath;
}

std::string ArchTestBase::Get(const std::string& programTextPath)
{
    return testutil::ReadFile(Native(programTextPath));
}

bool ArchTestBase::Has(const std::string& programTextPath)
{
    return testutil::Exists(Native(programTextPath));
}

void ArchTestBase::FixDay(int year, int month, int day)
{
    const auto t = testutil::LocalTime(year, month, day, 12, 0, 0);
    // The instant is captured by value, so every clock read gives the same noon.
    SetClockForTests([t] { return t; });
}

} // namespace archtest
