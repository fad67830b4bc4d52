// The schedule's arithmetic (next run, countdown words) and the manual archive's name dialog.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <chrono>

#include "AppFixture.h"
#include "QtText.h"
#include "SchedulerThreads.h"
#include "Unit_arch_input_box.h"
#include "ui_Unit_arch_input_box.h"

namespace {

LocalMoment At(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    using namespace std::chrono;
    LocalMoment m;
    m.year = y, m.month = mo, m.day = d, m.hour = h, m.minute = mi, m.second = s, m.millisecond = ms;
    const weekday wd{sys_days{year{y} / month{unsigned(mo)} / day{unsigned(d)}}};
    // c_encoding counts from Sunday as 0, and adding 6 modulo 7 moves Monday to 0 and Sunday to 6.
    // For example, 2026-12-17 is a Thursday: c_encoding 4 gives (4 + 6) % 7 = 3, which is the
    // weekday the weekly cases below use for that date.
    m.weekday = int((wd.c_encoding() + 6) % 7); // 0 Monday
    return m;
}

TParamCopies Schedule(int period, const char* time, int dayOfWeek = 0, int dayOfMonth = 0, int month = 0)
{
    TParamCopies c;
    c.AutoArch = true;
    c.AutoArchPeriod = period;
    c.AutoArchTime = time;
    c.DayOfWeek = dayOfWeek;
    c.DayOfMonth = dayOfMonth;
    // Builds the copies with automatic archiving on. The period code follows the case names: 0
    // daily, 1 weekly, 2 monthly, 3 yearly. The weekday is 0 to 6, Monday first; the day of the
    // month and the month count from 1.
    c.Month = month;
    // ReadRunTime parses AutoArchTime into H, M and S. A failure here is only recorded: the copies
    // are still returned, so a bad table entry shows up as a failure on this line.
    EXPECT_TRUE(ReadRunTime(c));
    return c;
}

TEST(NextRunTest, RunMomentsOverPeriodsAndMonthEnds)
{
    struct Case {
        const char* what;
        TParamCopies copies;
        LocalMoment now;
        LocalMoment expected;
    };
    // The month-end cases show that a day past the month's end runs on its last day, so the 31st
    // runs on 30 April and 29 February runs on the 28th in 2026. A moment already past rolls to
    // the next period, across year ends included. Each weekday is counted from Thursday 17
    // December, so weekday 6 is Sunday the 20th and weekday 0 is Monday the 21st.
    const Case cases[] = {
        {"daily, later today", Schedule(0, "18:00:00"), At(2026, 12, 17, 17, 59, 58, 500), At(2026, 12, 17, 18, 0, 0)},
        {"daily, its own second still counts", Schedule(0, "18:00:00"), At(2026, 12, 17, 18, 0, 0, 900),
         At(2026, 12, 17, 18, 0, 0)},
        {"daily, past: tomorrow across the year end", Schedule(0, "18:00:00"), At(2026, 12, 31, 18, 0, 1),
         At(2027, 1, 1, 18, 0, 0)},
        {"weekly on today's weekday after the time", Schedule(1, "09:00:00", 3), At(2026, 12, 17, 10, 0, 0),
         At(2026, 12, 24, 9, 0, 0)},
        {"weekly, a later weekday", Schedule(1, "09:00:00", 6), At(2026, 12, 17, 10, 0, 0), At(2026, 12, 20, 9, 0, 0)},
        {"weekly, an earlier weekday", Schedule(1, "09:00:00", 0), At(2026, 12, 17, 10, 0, 0),
         At(2026, 12, 21, 9, 0, 0)},
        {"monthly 31st in April", Schedule(2, "18:00:00", 0, 31), At(2026, 4, 10, 12, 0, 0), At(2026, 4, 30, 18, 0, 0)},
        {"monthly 31st after April's run", Schedule(2, "18:00:00", 0, 31), At(2026, 4, 30, 18, 0, 5),
         At(2026, 5, 31, 18, 0, 0)},
        {"monthly, December to January", Schedule(2, "08:00:00", 0, 5), At(2026, 12, 17, 8, 0, 0),
         At(2027, 1, 5, 8, 0, 0)},
        {"yearly 29 February without it", Schedule(3, "18:00:00", 0, 29, 2), At(2026, 1, 10, 0, 0, 0),
         At(2026, 2, 28, 18, 0, 0)},
        {"yearly 29 February in a leap year", Schedule(3, "18:00:00", 0, 29, 2), At(2027, 3, 1, 0, 0, 0),
         At(2028, 2, 29, 18, 0, 0)},
        {"yearly across the year end", Schedule(3, "00:00:10", 0, 1, 1), At(2026, 12, 31, 23, 59, 59),
         At(2027, 1, 1, 0, 0, 10)},
    };
    for (const Case& c : cases) {
        const TNextRun next = ComputeNextRun(c.copies, c.now);
        ASSERT_TRUE(next.valid) << c.what;
        // nextMs is compared with the calendar milliseconds of the expected whole second, so the
        // now values' milliseconds must not leak into the result.
        EXPECT_EQ(next.nextMs, CalendarMs(c.expected)) << c.what;
    }
}

// left holds running totals, not parts. Two hours ahead gives hours 2 and minutes 120, not 0.
TEST(NextRunTest, TimeLeftIsDueWithinTheRunSecond)
{
    const TParamCopies c = Schedule(0, "18:00:00");
    // 1.5 seconds remain and seconds is floored to 1. At 17:59:59.200 only 0.8 s remain, which
    // gives 0.
    EXPECT_EQ(ComputeNextRun(c, At(2026, 12, 17, 17, 59, 58, 500)).left.seconds, 1);
    EXPECT_EQ(ComputeNextRun(c, At(2026, 12, 17, 17, 59, 59, 200)).left.seconds, 0);
    // Within the run's own second the run is still due now, with 0 left, rather than being moved
    // to tomorrow.
    EXPECT_EQ(ComputeNextRun(c, At(2026, 12, 17, 18, 0, 0, 900)).left.seconds, 0);
    const TNextRun later = ComputeNextRun(c, At(2026, 12, 17, 16, 0, 0));
    EXPECT_EQ(later.left.hours, 2);
    EXPECT_EQ(later.left.minutes, 120);
}

TEST(NextRunTest, SchedulesWithoutARunMoment)
{
    // These fail because weekday 7 is past Sunday (6), monthly day 0 is before the 1st, month 13
    // does not exist, and 9 is not a known period.
    EXPECT_FALSE(ComputeNextRun(Schedule(1, "10:00:00", 7), At(2026, 12, 17, 0, 0, 0)).valid);
    EXPECT_FALSE(ComputeNextRun(Schedule(2, "10:00:00", 0, 0), At(2026, 12, 17, 0, 0, 0)).valid);
    EXPECT_FALSE(ComputeNextRun(Schedule(3, "10:00:00", 0, 5, 13), At(2026, 12, 17, 0, 0, 0)).valid);
    EXPECT_FALSE(ComputeNextRun(Schedule(9, "10:00:00"), At(2026, 12, 17, 0, 0, 0)).valid);
    for (const char* time : {"", "ab", "25:00:00", "10:61:00", "-1:00:00"}) {
        TParamCopies c;
        c.AutoArchTime = time;
        EXPECT_FALSE(ReadRunTime(c)) << time;
    }
    // "18:05" has no seconds part, so S keeps 30. 18 * 10000 + 5 * 100 + 30 gives 180530.
    TParamCopies partial; // the part that cannot be read keeps its earlier value
    partial.S = 30;
    partial.AutoArchTime = "18:05";
    EXPECT_TRUE(ReadRunTime(partial));
    EXPECT_EQ(partial.H * 10000 + partial.M * 100 + partial.S, 180530);
}

// The expected texts leave out each zero part and choose the word form by the number's last
// digits: 1 and 21 take the singular, 2 to 4 take the "few" form, and 5, 11, 111 and 112 take the
// "many" form. All zero leaves only the heading.
TEST(CountdownTest, PartsAndWordForms)
{
    const std::string head = "До следующей архивации осталось :";
    // This turns separate parts into the running totals that TTimeLeft holds. For example, (2, 3,
    // 15, 4) gives days 2, hours 51, minutes 3075 and seconds 184504, and the text must still read
    // "3 часа", not 51.
    auto text = [](long long d, long long h, long long m, long long s) {
        TTimeLeft left;
        left.days = d;
        left.hours = d * 24 + h;
        left.minutes = left.hours * 60 + m;
        left.seconds = left.minutes * 60 + s;
        return CountdownText(left);
    };
    EXPECT_EQ(text(2, 3, 15, 4), head + " 2 дня 3 часа 15 минут 4 секунды");
    EXPECT_EQ(text(0, 1, 0, 5), head + " 1 час 5 секунд");
    EXPECT_EQ(text(0, 0, 0, 0), head);
    const std::pair<long long, const char*> days[] = {{1, "день"},   {2, "дня"},  {5, "дней"},  {11, "дней"},
                                                      {21, "день"},  {22, "дня"}, {111, "дней"}, {112, "дней"}};
    for (const auto& [n, word] : days)
        EXPECT_EQ(text(n, 0, 0, 0), head + " " + std::to_string(n) + " " + word);
    const std::pair<long long, const char*> hours[] = {{1, "час"}, {12, "часов"}, {21, "час"}};
    for (const auto& [n, word] : hours)
        EXPECT_EQ(text(0, n, 0, 0), head + " " + std::to_string(n) + " " + word);
    const std::pair<long long, const char*> minutes[] = {{1, "минута"}, {14, "минут"}, {31, "минута"}};
    for (const auto& [n, word] : minutes)
        EXPECT_EQ(text(0, 0, n, 0), head + " " + std::to_string(n) + " " + word);
    const std::pair<long long, const char*> seconds[] = {{1, "секунда"}, {3, "секунды"}, {59, "секунд"}};
    for (const auto& [n, word] : seconds)
        EXPECT_EQ(text(0, 0, 0, n), head + " " + std::to_string(n) + " " + word);
}

TEST(NameDialogTest, FilterKeepsTheAlphabetAndDropsLeadingBlanks)
{
    struct Case {
        const char *in, *full, *latin;
    };
    const Case cases[] = {
        {"  Отчёт за Май 2026", "Отчёт за Май 2026", "  2026"},
        {"Ёлка_ёж.1", "Ёлка_ёж.1", "_.1"},
        {"a/b\\c:d*e?f\"g", "abcdefg", "abcdefg"},
        {" \t x y ", "x y ", "x y "},
        {"№§ ok", "ok", "ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tfrm_arch_input_box::FilterName(c.in, false), c.full) << c.in;
    }
    // With the second argument true only Latin letters stay, so the Cyrillic С in "Сd" is removed.
    EXPECT_EQ(Tfrm_arch_input_box::FilterName("Ab Сd", true), "Ab d");
}

// Gives each test the application's main form through Form(), which the modal dialog is opened
// over.
class NameDialogGuiTest : public apptest::AppTest {};

TEST_F(NameDialogGuiTest, TypingPastingEmptyAcceptAndCancel)
{
    Form();
    std::string value = "старое";
    std::string boxText;
    // The handler runs once the next modal window opens, which happens inside ArchNameInputBox
    // below, so boxText is still alive when it is written.
    apptest::OnNextModal([&boxText](QWidget* w) {
        auto* d = qobject_cast<Tfrm_arch_input_box*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(apptest::P(d->windowTitle()), "Новый архив");
        EXPECT_EQ(apptest::P(d->ui->Label1->text()), "Имя архива");
        d->ui->Edit1->clear();
        apptest::AcceptNextMessageBox(&boxText);
        // The message box is accepted automatically and its text is kept in boxText. Accept on an
        // empty field only shows the box and leaves the dialog open.
        QTest::mouseClick(d->ui->Button1, Qt::LeftButton); // empty: refused, the dialog stays
        EXPECT_TRUE(d->isVisible());
        QTest::keyClicks(d->ui->Edit1, QStringLiteral("  ab/c"));
        // The two leading blanks and the slash are dropped while typing, and the cursor stays at
        // the end of the kept text.
        EXPECT_EQ(d->ui->Edit1->text(), QStringLiteral("abc"));
        EXPECT_EQ(d->ui->Edit1->cursorPosition(), 3);
        // A paste is cut to 64 characters first, then filtered.
        d->ui->Edit1->insert(ToQ(" Июль*") + QString(70, QLatin1Char('z')));
        // The text after the insert is "abc" + " Июль*" + 70 'z', which is 79 characters. It is
        // cut to 64, leaving "abc Июль*" and 55 'z'. Filtering then drops '*', giving 63. The
        // space is kept because "abc" comes before it.
        EXPECT_EQ(d->ui->Edit1->text().size(), 63);
        QTest::mouseClick(d->ui->Button1, Qt::LeftButton);
    });
    // The dialog replaces the earlier value "старое" with the accepted text and returns true.
    ASSERT_TRUE(ArchNameInputBox("Новый архив", "Имя архива", value, false));
    EXPECT_EQ(boxText, "Введите данные !");
    EXPECT_EQ(value, "abc Июль" + std::string(55, 'z'));

    apptest::OnNextModal([](QWidget* w) {
        QTest::mouseClick(qobject_cast<Tfrm_arch_input_box*>(w)->ui->Button2, Qt::LeftButton);
    });
    EXPECT_FALSE(ArchNameInputBox("Новый архив", "Имя архива", value, false));
    // Cancel with Button2 returns false and also empties the value.
    EXPECT_EQ(value, "");
}

} // namespace
