/*
 * Checks the senders that format log messages, label texts, progress values and GUI state, and
 * hand them to the receiver registered with SetWindowUpdateReceiver. Recorder stands in for the
 * main window, storing each delivered text with the thread that received it; ThrowingReceiver
 * makes every delivery fail. The fixture fixes the clock at 14:05:09.640 local time on one day and
 * points the program path into a temporary folder. Message texts therefore carry a known time, and
 * error lines land in that day's log file there. Tests that mark a main thread serve its queue in
 * a loop until the worker finishes, since the worker's send waits for the main thread to apply it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Debugsave.h"
#include "MainThread.h"
#include "SystemInfo.h"
#include "TestClock.h"
#include "TestDirs.h"
#include "WindowUpdate.h"

namespace {

struct Received {
    uintptr_t dwData;
    std::string text;
    std::thread::id thread;
};

// Records deliveries under a mutex, because deliveries can come from a worker thread while the
// test thread calls Take or Count.
class Recorder : public IWindowUpdateReceiver {
public:
    void OnCopyData(uintptr_t dwData, const char* data, uint32_t size) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back({dwData, std::string(data, size), std::this_thread::get_id()});
    }
    // Swapping hands back everything received so far and leaves the recorder empty for the next
    // check.
    std::vector<Received> Take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Received> out;
        out.swap(received_);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Received> received_;
};

class ThrowingReceiver : public IWindowUpdateReceiver {
public:
    void OnCopyData(uintptr_t, const char*, uint32_t) override { throw std::runtime_error("window gone"); }
};

// A moment of 10 April 2025.
testutil::TimePoint LocalTime(int h, int mi, int s)
{
    // The 640 ms part appears in log lines as the milliseconds after the seconds, for example
    // "14:05:09:640".
    return testutil::LocalTime(2025, 4, 10, h, mi, s, 640);
}

class WindowUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto now = LocalTime(14, 5, 9);
        SetClockForTests([now] { return now; });
        SetWindowUpdateReceiver(&recorder);
    }
    // Undoes SetUp and any main-thread mark, so no receiver, mark or fixed clock leaks into the
    // next test.
    void TearDown() override
    {
        SetWindowUpdateReceiver(nullptr);
        plat::UnmarkMainThread();
        SetClockForTests({});
    }
    // The file name follows the date of the fixed clock, under the program folder set below.
    std::string LogText() const { return testutil::ReadFile(dir.path() + "logs/2025-04-10.log"); }

    testutil::TempDir dir{"quor-wu"};
    // The program path places the logs folder read by LogText inside the temporary folder.
    testutil::ScopedProgramPath program{dir.path() + "archivator"};
    Recorder recorder;
};

// Any form pointer: the senders never look at it.
TForm1* const kOtherForm = reinterpret_cast<TForm1*>(uintptr_t(0x10));

TEST_F(WindowUpdateTest, TextsAreExactBytesWithoutTerminator)
{
    struct Case {
        std::function<void()> send;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[] { WriteLog(nullptr, kColorGreen, kStyleBold, "%s", "abc"); },
         std::string("message:\ncolor:32768\nstyle:1\n14:05:09 abc")},
        {[] { WriteLog(kOtherForm, 0xFF, 0, "%d%% готово", 50); }, "message:\ncolor:255\nstyle:0\n14:05:09 50% готово"},
        {[] { ArchSetGUI(nullptr, 0); }, "set_gui:\nstate:0"},
        {[] { ArchSetGUI(kOtherForm, 255); }, "set_gui:\nstate:255"},
        {[] { SetLabel(nullptr, 27, ""); }, "label_text:\nposition:27\ntext:"},
        {[] { SetLabel(kOtherForm, -3, "12 из 40 %s"); }, "label_text:\nposition:-3\ntext:12 из 40 %s"},
        {[] { SetProgress(nullptr, -5); }, "progress_pos:\npos:-5"},
        {[] { SetProgressMax(kOtherForm, -1); }, "progress_max:\nmax:-1"},
        {[] { SetProgressMax(nullptr, 1234567); }, "progress_max:\nmax:1234567"},
    };
    for (const Case& c : cases) {
        c.send();
        const std::vector<Received> got = recorder.Take();
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].dwData, 0u);
        EXPECT_EQ(got[0].text, c.text); // std::string compares length too: no zero is counted
    }
    // The lengths the main window relies on.
    WriteLog(nullptr, 32768, 1, "abc");
    ArchSetGUI(nullptr, 0);
    SetLabel(nullptr, 27, "");
    const std::vector<Received> got = recorder.Take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text.size(), 41u);
    EXPECT_EQ(got[1].text.size(), 16u);
    EXPECT_EQ(got[2].text.size(), 29u);
}

// A text from the client's database never ends a window line early or steers the pane: its
// control characters show as '?', the protocol's own line ends stay.
TEST_F(WindowUpdateTest, ControlCharactersOfTheTextsShowAsQuestionMarks)
{
    const std::string forged = "REF\r\n14:05:09 ERROR\x1b[2J\tx\x7f";
    WriteLog(nullptr, 0, 0, "Архивация сообщения: %s", forged.c_str());
    SetLabel(nullptr, 25, forged);
    const std::vector<Received> got = recorder.Take();
    ASSERT_EQ(got.size(), 2u);
    // Carriage return, line feed, escape, tab and delete in the inserted text each become '?',
    // while the header's own line feeds stay.
    EXPECT_EQ(got[0].text, "message:\ncolor:0\nstyle:0\n14:05:09 Архивация сообщения: REF??14:05:09 ERROR?[2J?x?");
    EXPECT_EQ(got[1].text, "label_text:\nposition:25\ntext:REF??14:05:09 ERROR?[2J?x?");
}

TEST_F(WindowUpdateTest, LongTextsAreCutTo1023Bytes)
{
    const std::string line(2000, 'x');
    WriteLog(nullptr, 0, 0, "%s", line.c_str());
    SetLabel(nullptr, 25, std::string(2000, 'y'));

    const std::vector<Received> got = recorder.Take();
    ASSERT_EQ(got.size(), 2u);
    const std::string head = "message:\ncolor:0\nstyle:0\n14:05:09 ";
    // The header takes 34 bytes, so 989 of the 2000 characters remain; for the label, 29 header
    // bytes leave 994.
    EXPECT_EQ(got[0].text, head + std::string(1023 - head.size(), 'x'));
    const std::string labelHead = "label_text:\nposition:25\ntext:";
    EXPECT_EQ(got[1].text, labelHead + std::string(1023 - labelHead.size(), 'y'));
}

TEST_F(WindowUpdateTest, WithoutReceiverNothingIsDelivered)
{
    SetWindowUpdateReceiver(nullptr);
    WriteLog(nullptr, 0, 0, "lost");
    SetLabel(nullptr, 1, "lost");
    SetProgress(nullptr, 1);
    SetProgressMax(nullptr, 1);
    ArchSetGUI(nullptr, 1);
    EXPECT_EQ(recorder.Count(), 0u);
    // With no receiver nothing fails, so no error line is written either.
    EXPECT_EQ(LogText(), "");
}

TEST_F(WindowUpdateTest, FailedDeliveryIsLoggedAndSwallowed)
{
    ThrowingReceiver failing;
    SetWindowUpdateReceiver(&failing);
    WriteLog(nullptr, 0, 0, "x");
    SetProgress(nullptr, 1);
    SetLabel(nullptr, 1, "x");
    ArchSetGUI(nullptr, 1);
    SetProgressMax(nullptr, 1);

    // A worker's text that fails on the main thread is reported to the worker, not the main thread.
    plat::MarkMainThread();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        SetProgress(nullptr, 2);
        done = true;
    });
    // The worker's send waits for the main thread, so this thread must keep serving the queue
    // until the worker is done.
    while (!done) {
        plat::WaitMainThreadQueue(20);
        plat::ServeMainThreadQueue();
    }
    worker.join();

    // Each failed delivery writes one ERROR 300 line naming its sender, in call order; the last
    // SetProgress is the worker's.
    EXPECT_EQ(LogText(), "2025-04-10 14:05:09:640 ERROR 300 WriteLog\n"
                         "2025-04-10 14:05:09:640 ERROR 300 SetProgress\n"
                         "2025-04-10 14:05:09:640 ERROR 300 SetLabel\n"
                         "2025-04-10 14:05:09:640 ERROR 300 ArchSetGUI\n"
                         "2025-04-10 14:05:09:640 ERROR 300 SetProgressMax\n"
                         "2025-04-10 14:05:09:640 ERROR 300 SetProgress\n");
}

TEST_F(WindowUpdateTest, WorkerTextsAreAppliedOnTheMainThreadBeforeTheSendReturns)
{
    const std::thread::id mainId = std::this_thread::get_id();
    plat::MarkMainThread();

    // On the main thread the text is applied inside the call.
    SetProgress(nullptr, 1);
    // Count is 1 right after the call, showing the text was delivered before SetProgress returned.
    EXPECT_EQ(recorder.Count(), 1u);

    std::atomic<bool> done{false};
    size_t seenAfterFirstSend = 0;
    std::thread worker([&] {
        SetProgress(nullptr, 2);
        seenAfterFirstSend = recorder.Count();
        WriteLog(nullptr, 0, 0, "from worker");
        done = true;
    });
    while (!done) {
        plat::WaitMainThreadQueue(20);
        plat::ServeMainThreadQueue();
    }
    worker.join();
    // Two texts seen right after the worker's first send, the main thread's and its own, show the
    // send returned only after the main thread had applied it.
    EXPECT_EQ(seenAfterFirstSend, 2u);

    // With no main thread marked, a worker's text is applied on the worker itself.
    plat::UnmarkMainThread();
    std::thread::id workerId;
    std::thread lone([&] {
        workerId = std::this_thread::get_id();
        ArchSetGUI(nullptr, 1);
    });
    lone.join();

    const std::vector<Received> got = recorder.Take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].thread, mainId);
    EXPECT_EQ(got[1].thread, mainId);
    EXPECT_EQ(got[1].text, "progress_pos:\npos:2");
    EXPECT_EQ(got[2].thread, mainId);
    EXPECT_EQ(got[2].text, "message:\ncolor:0\nstyle:0\n14:05:09 from worker");
    // The worker's text was applied on the worker itself because no main thread was marked.
    EXPECT_EQ(got[3].thread, workerId);
}

} // namespace
