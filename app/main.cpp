// The program entry: one archiver per program folder, its window, its message loop.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

#include "CopyData.h"
#include "Debugsave.h"
#include "Files.h"
#include "FormLook.h"
#include "MainThread.h"
#include "Paths.h"
#include "QtText.h"
#include "QtTranslations.h"
#include "SystemInfo.h"
#include "Unit_main.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char byte = 1;
    (void)!::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the message loop, so the program ends the way a closed window does.
void HandleTerminationSignals(QApplication& app)
{
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        // exit, not quit: quit would first ask the window to close, which it refuses while
        // automatic archiving is on.
        QCoreApplication::exit(0);
    });
}

// The relative database paths of the program ("data/db_quor.qdb") must name the program's own
// working copy, never the client's live database: the program folder is made current first.
void MakeProgramFolderCurrent()
{
    const std::string folder = plat::FolderOf(plat::GetModuleFileName(plat::ThisModule()));
    int err = 0;
    if (!plat::SetCurrentDirectory(folder, &err))
        DebugSave('E', "ERROR : программная папка [%s] недоступна [%d]", folder.c_str(), err);
}

// Qt keeps runtime files of its own in XDG_RUNTIME_DIR; a session without one would have it warn
// on every start and share a folder under /tmp. It gets a private one before it starts.
void EnsureRuntimeDir()
{
    int err = 0;
    if (!plat::ProvideSessionRuntimeDir(&err))
        DebugSave('E', "ERROR : папка времени выполнения для Qt не создана [%d]", err);
}

// A second archiver of this program folder shows the first one's window and ends.
void AwakeFirstInstance()
{
    const char text[] = "awake";
    plat::COPYDATASTRUCT data;
    data.cbData = sizeof text - 1;
    data.lpData = text;
    plat::SendCopyData(kMainWindowTitle, data);
}

int Run(QApplication& app)
{
    TForm1* form = nullptr;
    plat::CopyDataWindow window;
    int err = 0;
    const bool open = window.Open(
        kMainWindowTitle,
        [&form](const plat::COPYDATASTRUCT& data) -> intptr_t { return form ? form->OnClientCopyData(data) : 0; }, &err);
    if (!open && err == EADDRINUSE) {
        AwakeFirstInstance();
        return 0;
    }
    if (!open)
        DebugSave('E', "ERROR : окно [%s] для текстов Quor не открыто [%d]", kMainWindowTitle, err);
    TForm1 mainForm;
    form = &mainForm;
    mainForm.show();
    app.exec();
    // No client text may reach a window that is going.
    window.Close();
    form = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    MakeProgramFolderCurrent();
    EnsureRuntimeDir();
    QApplication app(argc, argv);
    LoadQtTranslations(app);
    QCoreApplication::setApplicationName(QString::fromLatin1(kMainWindowTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(FormFont("Tahoma"));
    plat::MarkMainThread();
    HandleTerminationSignals(app);
    try {
        return Run(app);
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kMainWindowTitle), ToQ(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kMainWindowTitle), QString());
    }
    return 0;
}
