#include "AppFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "ClientSettings.h"
#include "Clock.h"
#include "Debugsave.h"
#include "LogPane.h"
#include "MainThread.h"
#include "QtText.h"
#include "StopEvent.h"

namespace fs = std::filesystem;

namespace apptest {

void AppTest::SetUp()
{
    clientDir_ = root_.path() + "client/";
    programDir_ = clientDir_ + "Archivator/";
    ASSERT_TRUE(ClientFixture::InstallProgramFolder(programDir_, testutil::BinDir()));
    {
        // What the fixture logs while it makes the working database stays apart from the program's log.
        testutil::ScopedProgramPath fixture(root_.path() + "fixture/archivator");
        client_ = std::make_unique<ClientFixture>(clientDir_, &binModule_);
    }
    // This process is the program now: its program folder is the test's.
    programPath_.emplace(programDir_ + "archivator");
    oldCwd_ = fs::current_path().string();
    fs::current_path(programDir_);
    // The archive data files of the runs go into the sandbox, never into the home folder.
    SetSetting("AutoArchPath", root_.path() + "archives/");
    fs::create_directories(root_.path() + "archives");
}

void AppTest::TearDown()
{
    DestroyForm();
    client_.reset();
    if (!oldCwd_.empty())
        fs::current_path(oldCwd_);
    programPath_.reset();
}

TForm1& AppTest::Form()
{
    if (!form_)
        form_ = std::make_unique<TForm1>();
    return *form_;
}

void AppTest::DestroyForm()
{
    form_.reset();
}

void AppTest::SetSetting(const std::string& name, const std::string& value)
{
    testutil::SetClientSetting(name, value);
}

std::string AppTest::Setting(const std::string& name) const
{
    return testutil::ClientSetting(name);
}

std::string AppTest::Text(const char* name)
{
    if (auto* label = Control<QLabel>(name))
        return P(label->text());
    if (auto* button = Control<QAbstractButton>(name))
        return P(button->text());
    ADD_FAILURE() << "no label or button " << name;
    return {};
}

std::vector<std::string> AppTest::PaneLines()
{
    std::vector<std::string> out;
    TLogModel& model = Form().RichEdit1->Lines();
    for (int i = 0; i < model.rowCount(); ++i) {
        const std::string line = P(model.Text(i));
        out.push_back(line.size() > 9 ? line.substr(9) : line); // "hh:mm:ss "
    }
    return out;
}

bool AppTest::PaneRed(const std::string& prefix)
{
    TLogModel& model = Form().RichEdit1->Lines();
    for (int i = 0; i < model.rowCount(); ++i) {
        const std::string line = P(model.Text(i));
        if (line.size() > 9 && line.compare(9, prefix.size(), prefix) == 0 && model.Color(i) == QColor(255, 0, 0) &&
            model.Bold(i))
            return true;
    }
    return false;
}

std::vector<std::string> AppTest::LogLines() const
{
    return testutil::LogLinesWithoutTime(CurrentLogFilePath());
}

bool AppTest::Logged(const std::string& line) const
{
    return testutil::HasLine(LogLines(), line);
}

int AppTest::LoggedCount(const std::string& prefix) const
{
    return testutil::CountWithPrefix(LogLines(), prefix);
}

void AppTest::Program(const std::string& text)
{
    Form().Receive(text.data(), uint32_t(text.size()), TextSource::Program);
}

void AppTest::Client(const std::string& text)
{
    Form().Receive(text.data(), uint32_t(text.size()), TextSource::Client);
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        plat::ServeMainThreadQueue();
    }
    return true;
}

namespace {

// The handlers of OnNextModal whose window has not come yet.
std::vector<QTimer*>& PendingModalHandlers()
{
    static std::vector<QTimer*> pending;
    return pending;
}

// A modal window is ready for a user once the system has made it the active window and its focus
// has settled: before that, a name field does not have the focus that typing into it assumes.
bool ReadyForInput(QWidget* modal)
{
    if (modal == nullptr || !modal->isVisible() || !modal->isActiveWindow())
        return false;
    QWidget* focus = modal->focusWidget();
    return focus == nullptr || focus->hasFocus();
}

} // namespace

void OnNextModal(std::function<void(QWidget*)> fn)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    PendingModalHandlers().push_back(poll);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!ReadyForInput(modal))
            return;
        auto& pending = PendingModalHandlers();
        pending.erase(std::remove(pending.begin(), pending.end(), poll), pending.end());
        poll->stop();
        poll->deleteLater();
        fn(modal);
    });
    poll->start();
}

void AcceptNextMessageBox(std::string* text)
{
    OnNextModal([text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << "expected a message box";
        if (text)
            *text = P(box->text());
        box->accept();
    });
}

std::string P(const QString& text)
{
    return FromQ(text);
}

namespace {

// Whether the application was left asked to quit (QCoreApplication::exit outside its loop): then
// every modal window's loop, a message box's too, ends at once until the application's loop runs
// again.
bool QuitPending()
{
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    return probe.exec() == -1;
}

} // namespace

void ExpectSharedStateAtRest()
{
    for (QTimer* poll : PendingModalHandlers()) {
        ADD_FAILURE() << "the test waited for a modal window that never came";
        delete poll;
    }
    PendingModalHandlers().clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            ADD_FAILURE() << "the test left a window open: " << w->metaObject()->className() << " \""
                          << P(w->windowTitle()) << "\"";
            w->close();
        }
    if (QuitPending()) {
        ADD_FAILURE() << "the test left the application quitting";
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec(); // starts and ends the loop, which clears the request
    }
    if (ArchThreadHandle.load() != nullptr) {
        ADD_FAILURE() << "the test left a run's thread handle set";
        ArchThreadHandle = nullptr;
    }
    if (ArchNowFlag.load() != 0 || !PendingArchName.empty()) {
        ADD_FAILURE() << "the test left a run requested";
        ArchNowFlag = 0;
        PendingArchName.clear();
    }
    if (plat::ProcessStop().IsSet()) {
        ADD_FAILURE() << "the test left the process's stop set";
        plat::ProcessStop().Reset();
    }
    SetClockForTests({});
}

} // namespace apptest
