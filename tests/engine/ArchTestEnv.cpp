#include "ArchTestEnv.h"

#include <chrono>
#include <ctime>

#include "ArchFile.h"
#include "Clock.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "SystemInfo.h"

namespace archtest {

void WindowRecorder::OnCopyData(uintptr_t, const char* data, uint32_t size)
{
    // "message:\ncolor:%i\nstyle:%i\nHH:MM:SS text"
    const std::string text(data, size);
    WindowLine line;
    if (std::sscanf(text.c_str(), "message:\ncolor:%d\nstyle:%d\n", &line.color, &line.style) != 2)
        return;
    size_t pos = text.find('\n');
    for (int i = 0; i < 2 && pos != std::string::npos; ++i)
        pos = text.find('\n', pos + 1);
    if (pos == std::string::npos || text.size() < pos + 10)
        return;
    line.text = text.substr(pos + 10);
    lines.push_back(line);
}

void ArchTestBase::SetUp()
{
    testutil::MakeDirs(sandbox.path() + "prog");
    plat::SetModuleFileNameForTests(sandbox.path() + "prog/archivator");
    SetWindowUpdateReceiver(&window);
    SetMainWindowActions(&actions);
}

void ArchTestBase::TearDown()
{
    SetWindowUpdateReceiver(nullptr);
    SetMainWindowActions(nullptr);
    plat::SetModuleFileNameForTests("");
    plat::DisarmWriteFaults();
    plat::DisarmListFaults();
    SetVolumeLimitForTests(0);
    SetClockForTests({});
}

std::vector<std::string> ArchTestBase::LogLines() const
{
    std::vector<std::string> out;
    for (const std::string& line : testutil::ReadLines(CurrentLogFilePath()))
        out.push_back(line.size() >= 24 ? line.substr(24) : line);
    return out;
}

bool ArchTestBase::Logged(const std::string& line) const
{
    for (const std::string& l : LogLines())
        if (l == line)
            return true;
    return false;
}

int ArchTestBase::LoggedCount(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& l : LogLines())
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string ArchTestBase::Native(const std::string& programText)
{
    return plat::ToSystemPath(programText);
}

void ArchTestBase::Put(const std::string& programTextPath, const std::string& bytes)
{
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
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    SetClockForTests([t] { return t; });
}

} // namespace archtest
