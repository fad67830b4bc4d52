#include "AppFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "Debugsave.h"
#include "LogPane.h"
#include "MainThread.h"
#include "QtText.h"
#include "ClientSettings.h"

namespace fs = std::filesystem;

namespace apptest {

void AppTest::SetUp()
{
    clientDir_ = root_.path() + "client/";
    programDir_ = clientDir_ + "Archivator/";
    ASSERT_TRUE(ClientFixture::InstallProgramFolder(programDir_, testutil::BinDir()));
    client_ = std::make_unique<ClientFixture>(clientDir_, &binModule_);
    plat::SetModuleFileNameForTests(programDir_ + "archivator");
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
    fs::current_path(oldCwd_);
    plat::SetModuleFileNameForTests("");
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

void OnNextModal(std::function<void(QWidget*)> fn)
{
    auto* poll = new QTimer(qApp); // goes with the application if no modal window ever comes
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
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

} // namespace apptest
