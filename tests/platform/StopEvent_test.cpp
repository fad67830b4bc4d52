#include "StopEvent.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace plat;

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(StopEventTest, ASetEventEndsEveryWaitUntilItIsReset)
{
    StopEvent stop, other;
    EXPECT_TRUE(SleepUnlessSet(1, {&stop, &other}));
    EXPECT_FALSE(Readable(stop.Fd()));

    stop.Set();
    EXPECT_TRUE(stop.IsSet());
    EXPECT_TRUE(Readable(stop.Fd()));
    EXPECT_FALSE(SleepUnlessSet(60000, {&other, &stop})); // at once, whichever of the events
    EXPECT_FALSE(SleepUnlessSet(60000, {&stop}));         // and again: it stays set

    stop.Reset();
    EXPECT_FALSE(stop.IsSet());
    EXPECT_FALSE(Readable(stop.Fd()));
    EXPECT_TRUE(SleepUnlessSet(1, {&stop, nullptr}));
}

TEST(StopEventTest, ASleepOnAnotherThreadEndsWhenTheEventIsSet)
{
    StopEvent stop;
    auto sleeper = std::async(std::launch::async, [&stop] { return SleepUnlessSet(600000, {&stop}); });
    stop.Set();
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());
}

// In a child process of its own: the handlers stay out of the test program.
TEST(StopEventDeathTest, TermIntAndHupSetTheProcessStopInsteadOfEndingTheProcess)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                if (!InstallStopSignals())
                    ::_exit(2);
                auto sleeper = std::async(std::launch::async, [] { return SleepUnlessSet(600000, {&ProcessStop()}); });
                ::kill(::getpid(), signal);
                const bool ended = sleeper.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
                ::_exit(ended && !sleeper.get() && ProcessStop().IsSet() && Readable(ProcessStop().Fd()) ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << signal;
    }
}

// Started with SIGHUP ignored (nohup), the process keeps ignoring it; the other two still stop it.
TEST(StopEventDeathTest, AHupIgnoredAtStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);
            if (!InstallStopSignals())
                ::_exit(2);
            ::kill(::getpid(), SIGHUP); // a signal a thread sends itself is taken before kill returns
            struct sigaction hup {};
            ::sigaction(SIGHUP, nullptr, &hup);
            if (ProcessStop().IsSet() || hup.sa_handler != SIG_IGN)
                ::_exit(3);
            ::kill(::getpid(), SIGTERM);
            ::_exit(ProcessStop().IsSet() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
