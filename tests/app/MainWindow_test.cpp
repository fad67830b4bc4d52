// The main window: its receiver, its log pane, the close rule and the tray menu.
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "AppFixture.h"
#include "C_reg.h"
#include "CopyDataRecorder.h"
#include "Debugsave.h"
#include "LogPane.h"
#include "QtText.h"
#include "TrayWatch.h"

namespace {

using apptest::AppTest;

std::string Message(int color, int style, const std::string& line)
{
    return "message:\ncolor:" + std::to_string(color) + "\nstyle:" + std::to_string(style) + "\n12:00:00 " + line;
}

class ReceiverTest : public AppTest {};

TEST_F(ReceiverTest, WindowUpdateTextsChangeTheirControls)
{
    Form();
    auto* bar = Control<QProgressBar>("ProgressBar1");
    Program("progress_max:\nmax:250");
    EXPECT_EQ(bar->maximum(), 250);
    Program("progress_pos:\npos:100");
    EXPECT_EQ(bar->value(), 100);
    Program("progress_pos:\npos:");
    EXPECT_EQ(bar->value(), 0);

    const std::vector<std::pair<int, const char*>> labels = {{25, "Label25"}, {27, "Label27"}, {28, "Label28"},
                                                              {30, "Label30"}, {31, "Label31"}, {33, "Label33"},
                                                              {36, "Label36"}};
    for (const auto& [position, name] : labels) {
        Program("label_text:\nposition:" + std::to_string(position) + "\ntext:значение a:b");
        EXPECT_EQ(Text(name), "значение a:b") << name;
    }
    const std::string before = Text("Label29");
    Program("label_text:\nposition:29\ntext:x");
    Program("label_text:\nposition:26\ntext:x");
    EXPECT_EQ(Text("Label29"), before);
}

TEST_F(ReceiverTest, SetGuiSwitchesTheArchiveControls)
{
    Form();
    const char* all[] = {"BitBtn1", "BitBtn2", "Button2", "Button3", "Button4", "ListView1", "ListView2"};
    Control<QPushButton>("Button2")->setEnabled(true);
    Program("set_gui:\nstate:0");
    for (const char* name : all)
        EXPECT_FALSE(Control<QWidget>(name)->isEnabled()) << name;
    Program("set_gui:\nstate:1");
    for (const char* name : {"BitBtn1", "BitBtn2", "Button4", "ListView1", "ListView2"})
        EXPECT_TRUE(Control<QWidget>(name)->isEnabled()) << name;
    EXPECT_FALSE(Control<QWidget>("Button2")->isEnabled());
    EXPECT_FALSE(Control<QWidget>("Button3")->isEnabled());
    // Every "set_gui:" text also answers the client, here absent.
    EXPECT_EQ(LoggedCount("Quor process not found"), 2);
}

TEST_F(ReceiverTest, LogPaneLinesTakeColourAndStyle)
{
    Form().RichEdit1->Clear();
    Program(Message(255, 1, "красная"));
    Program(Message(32768, 2, "как прежняя"));
    Program(Message(0, 0, "обычная"));
    Program(Message(0, 7, "тоже обычная"));
    TLogModel& m = Form().RichEdit1->Lines();
    ASSERT_EQ(m.rowCount(), 4);
    EXPECT_EQ(apptest::P(m.Text(0)), "12:00:00 красная");
    EXPECT_EQ(m.Color(0), QColor(255, 0, 0));
    EXPECT_TRUE(m.Bold(0));
    EXPECT_EQ(m.Color(1), QColor(0, 128, 0));
    EXPECT_TRUE(m.Bold(1));
    EXPECT_FALSE(m.Bold(2));
    EXPECT_EQ(m.Color(2), QColor(0, 0, 0));
    EXPECT_FALSE(m.Bold(3));
}

TEST_F(ReceiverTest, LogPaneKeepsAThousandLinesOnceItPassesThirteenHundred)
{
    Form().RichEdit1->Clear();
    TLogModel& m = Form().RichEdit1->Lines();
    for (int i = 0; i < 1300; ++i)
        Program(Message(0, 0, std::to_string(i)));
    Program(Message(0, 0, "1300"));
    EXPECT_EQ(m.rowCount(), 1301); // exactly 1300 before: nothing goes
    Program(Message(0, 0, "last"));
    ASSERT_EQ(m.rowCount(), 1001);
    EXPECT_EQ(apptest::P(m.Text(0)), "12:00:00 301");
    EXPECT_EQ(apptest::P(m.Text(1000)), "12:00:00 last");

    QTest::mouseClick(Control<QPushButton>("Button6"), Qt::LeftButton);
    EXPECT_EQ(m.rowCount(), 0);
    QTest::mouseClick(Control<QPushButton>("Button6"), Qt::LeftButton); // an empty pane stays empty
    EXPECT_EQ(m.rowCount(), 0);
}

TEST_F(ReceiverTest, MalformedTextsAndTheCutAt255Bytes)
{
    Form().RichEdit1->Clear();
    auto* bar = Control<QProgressBar>("ProgressBar1");
    bar->setMaximum(10);
    const std::vector<std::string> malformed = {"progress_pos:", "progress_max:\nmax", "set_gui:",
                                                "label_text:\nposition:25", "message:\ncolor:0\nstyle:1",
                                                "message:\ncolor0\nstyle:1\nline"};
    for (const std::string& text : malformed)
        Program(text);
    EXPECT_EQ(LoggedCount("ERROR 300 OnCopyData"), int(malformed.size()));
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_TRUE(PaneLines().empty());

    const std::string head = Message(0, 0, "");
    Program(head + std::string(300 - head.size(), 'x'));
    ASSERT_EQ(PaneLines().size(), 1u);
    EXPECT_EQ(PaneLines()[0], std::string(255 - head.size(), 'x'));
    Program("");
    EXPECT_EQ(LoggedCount("ERROR 300 OnCopyData"), int(malformed.size()));
}

TEST_F(ReceiverTest, CommandWordsInsideALineOrFromAnotherProcessTriggerNothing)
{
    Form().RichEdit1->Clear();
    Form().hide();
    auto* bar = Control<QProgressBar>("ProgressBar1");
    bar->setMaximum(10);
    Program(Message(0, 0, "progress_max:\nmax:5 awake state arch:load:ok"));
    Program("label_text:\nposition:25\ntext:state awake");
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_FALSE(Form().isVisible());
    EXPECT_EQ(LoggedCount("Quor process not found"), 0);

    // Another process may send only the client's texts.
    Client("progress_max:\nmax:77");
    Client(Message(0, 0, "чужая строка"));
    Client("label_text:\nposition:25\ntext:чужой");
    Client("set_gui:\nstate:0");
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(PaneLines().size(), 1u);
    EXPECT_NE(Text("Label25"), "чужой");
    EXPECT_TRUE(Control<QWidget>("BitBtn1")->isEnabled());
}

TEST_F(ReceiverTest, ClientTextsShowTheWindowAndAreAnswered)
{
    Form().hide();
    Client("awake and state");
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(LoggedCount("Quor process not found"), 1);

    testutil::CopyDataRecorder client("Quor 5");
    Client("state");
    Client("state:activ"); // the answer itself is never answered
    EXPECT_EQ(client.Texts(), std::vector<std::string>{"state:activ"});
    EXPECT_TRUE(Logged("SendMessage(state:activ)"));
    Program("set_gui:\nstate:1");
    EXPECT_EQ(client.Texts().size(), 2u);
}

// --- closing ----------------------------------------------------------------------------------

class CloseTest : public AppTest {
protected:
    // Runs action inside the message loop; true when the program was asked to end. The program
    // asks while it handles the action, before anything posted after it: once what is posted
    // after the action comes round, the loop is ended with another code. Both go with this call,
    // so neither can reach a later loop.
    bool EndsProgram(const std::function<void()>& action)
    {
        QObject scope;
        QTimer::singleShot(0, &scope, [&scope, &action] {
            action();
            QMetaObject::invokeMethod(&scope, [] { QCoreApplication::exit(99); }, Qt::QueuedConnection);
        });
        return QCoreApplication::exec() == 0;
    }
    void SetAutoArch(bool on)
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        QReg->AutoArch = on;
    }
    // The three ways a user brings the window back.
    std::vector<std::pair<const char*, std::function<void()>>> BringBackWays()
    {
        return {
            {"awake", [this] { Client("awake"); }},
            {"tray click", [this] { Form().TrayIcon1Click(); }},
            {"tray menu's \"Открыть\"", [this] { Form().findChild<QAction*>("N4")->trigger(); }},
        };
    }
};

TEST_F(CloseTest, CloseRuleAndExitItemFollowAutoArchAndARunUnderWay)
{
    struct Case {
        bool autoArch, running, ends;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    std::thread fakeRun; // stands for a run under way: only its handle is looked at
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.autoArch) + "/" + std::to_string(c.running));
        Form().showNormal();
        SetAutoArch(c.autoArch);
        ArchThreadHandle = c.running ? &fakeRun : nullptr;
        emit Form().PopupMenu1->aboutToShow();
        EXPECT_EQ(Form().N10->isEnabled(), c.ends);
        EXPECT_EQ(EndsProgram([this] { Form().close(); }), c.ends);
        if (!c.ends) { // no tray on this platform: the refused close minimises
            EXPECT_TRUE(Form().isMinimized());
        }
        Form().showNormal();
        EXPECT_EQ(EndsProgram([this] { Form().N10Click(); }), c.ends);
        ArchThreadHandle = nullptr;
    }
}

TEST_F(CloseTest, ARunAboutToStartRefusesTheClose)
{
    Form().showNormal();
    SetAutoArch(false);
    // Hold the run request back from the scheduler while it is looked at.
    ArchNowFlag = 1;
    emit Form().PopupMenu1->aboutToShow();
    const bool enabled = Form().N10->isEnabled();
    ArchNowFlag = 0;
    EXPECT_FALSE(enabled);
}

TEST_F(CloseTest, TrayClickShowsAndRestoresTheWindow)
{
    Form().showMinimized();
    Form().TrayIcon1Click();
    EXPECT_TRUE(Form().isVisible());
    EXPECT_FALSE(Form().isMinimized());
    Form().hide();
    Form().N4Click();
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(CloseTest, ATrayThatAppearsLateTakesTheIconAndOnlyThenARefusedCloseHides)
{
    auto tray = std::make_shared<bool>(false);
    Form().TrayWatch->SetProbe([tray] { return *tray; });
    SetAutoArch(true);
    auto refusedClose = [this] {
        Form().showNormal();
        Form().close();
    };
    refusedClose(); // no tray: the window stays within reach, minimised
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
    EXPECT_FALSE(Form().TrayIcon1->isVisible());

    *tray = true; // a tray host starts later
    refusedClose(); // the icon is not in it yet
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
    ASSERT_TRUE(apptest::WaitUntil([this] { return Form().TrayIcon1->isVisible(); }));
    refusedClose();
    EXPECT_FALSE(Form().isVisible());

    *tray = false; // the tray host has ended: the icon is gone with it
    refusedClose();
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(Form().isMinimized());
}

// Records whether the window was minimised each time it was shown: a window shown in that state
// is mapped minimised, and a window manager may leave it so whatever follows.
class ShowStates : public QObject {
public:
    explicit ShowStates(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~ShowStates() override { w_->removeEventFilter(this); }
    std::vector<bool> minimised;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show)
            minimised.push_back(w_->isMinimized());
        return false;
    }

private:
    QWidget* w_;
};

TEST_F(CloseTest, AwakeTrayClickAndOpenBringTheWindowBackFromEveryState)
{
    const std::pair<const char*, std::function<void(TForm1&)>> states[] = {
        {"hidden", [](TForm1& f) { f.hide(); }},
        {"minimised", [](TForm1& f) { f.showMinimized(); }},
        {"minimised, then hidden", [](TForm1& f) {
             f.showMinimized();
             f.hide();
         }},
    };
    for (const auto& [state, leave] : states)
        for (const auto& [way, bringBack] : BringBackWays()) {
            SCOPED_TRACE(std::string(state) + " / " + way);
            Form().showNormal();
            leave(Form());
            ShowStates shown(&Form());
            bringBack();
            EXPECT_TRUE(Form().isVisible());
            EXPECT_FALSE(Form().isMinimized());
            EXPECT_FALSE(Form().windowHandle()->windowStates() & Qt::WindowMinimized);
            EXPECT_EQ(std::count(shown.minimised.begin(), shown.minimised.end(), true), 0);
        }
}

// Stands for a window manager where it maps a window minimised that is shown after a hide: the
// program had minimised the window and the user restored it through the window manager, which
// leaves "minimised" as the start state the window manager reads. The state is reported through
// the window system, as a window manager's change reaches the program, before the window has been
// on the screen.
class MapsMinimisedOnce : public QObject {
public:
    explicit MapsMinimisedOnce(QWidget* w) : w_(w) { w->installEventFilter(this); }
    ~MapsMinimisedOnce() override { w_->removeEventFilter(this); }
    // The minimised state has reached the window.
    bool Reported() const { return reported_; }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Show && !mapped_) {
            mapped_ = true;
            w_->windowHandle()->setWindowStates(Qt::WindowMinimized);
        } else if (e->type() == QEvent::WindowStateChange && mapped_ && w_->isMinimized()) {
            reported_ = true;
        }
        return false;
    }

private:
    QWidget* w_;
    bool mapped_ = false, reported_ = false;
};

TEST_F(CloseTest, AWindowTheWindowManagerMapsMinimisedComesBackAtOnce)
{
    auto tray = std::make_shared<bool>(false);
    Form().TrayWatch->SetProbe([tray] { return *tray; });
    SetAutoArch(true);
    for (const auto& [way, bringBack] : BringBackWays()) {
        SCOPED_TRACE(way);
        *tray = false;
        Form().showNormal();
        Form().close(); // no tray: minimised
        ASSERT_TRUE(Form().isMinimized());
        // The user restores it through the window manager.
        Form().windowHandle()->setWindowStates(Qt::WindowNoState);
        ASSERT_TRUE(apptest::WaitUntil([this] { return !Form().isMinimized(); }));
        *tray = true; // a tray host starts
        ASSERT_TRUE(apptest::WaitUntil([this] { return Form().TrayWatch->IconShown(); }));
        Form().close(); // hidden now
        ASSERT_FALSE(Form().isVisible());

        MapsMinimisedOnce windowManager(&Form());
        bringBack();
        ASSERT_TRUE(apptest::WaitUntil([&windowManager] { return windowManager.Reported(); }));
        EXPECT_TRUE(apptest::WaitUntil([this] {
            return Form().isVisible() && !Form().isMinimized() &&
                   !(Form().windowHandle()->windowStates() & Qt::WindowMinimized);
        }));
    }
}

TEST_F(CloseTest, ActivationWarnsOnceAboutTwoOrMoreConnectedArchives)
{
    auto* connected = Control<QTreeWidget>("ListView2");
    new QTreeWidgetItem(connected, QStringList{"a"});
    Form().FormActivate(); // one archive: nothing
    new QTreeWidgetItem(connected, QStringList{"b"});
    std::string text;
    apptest::AcceptNextMessageBox(&text);
    Form().FormActivate();
    EXPECT_EQ(text, "Рекомендуется отключить неиспользуемые архивы. Подключено архивов:2");
}

} // namespace
