// The program entry: one archiver per program folder, its window, its message loop.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <exception>

#include "CopyData.h"
#include "Debugsave.h"
#include "Files.h"
#include "FormLook.h"
#include "MainThread.h"
#include "Paths.h"
#include "ProgramInstance.h"
#include "QtText.h"
#include "StopEvent.h"
#include "QtTranslations.h"
#include "SystemInfo.h"
#include "TestEnvironment.h"
#include "Unit_main.h"

namespace {

// SIGTERM, SIGINT and SIGHUP set the process's stop event instead of ending the process: a run
// stops at its next safe point (or finishes publishing), its waits end at once, and the message
// loop ends here so that the program ends the way a closed window does, once the run has ended.
void InstallStopSignals()
{
    int err = 0;
    if (!plat::InstallStopSignals(&err))
        DebugSave('E', "ERROR : обработчики SIGTERM, SIGINT и SIGHUP не установлены [%d]", err);
}

void EndLoopOnStop(QApplication& app)
{
    auto* notifier = new QSocketNotifier(plat::ProcessStop().Fd(), QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false); // the event stays set
        // exit, not quit: quit would first ask the window to close, which it refuses while
        // automatic archiving is on or a run is under way. It also ends an open dialog's loop.
        // Fired while the window is still being made, it ends no loop: Run looks at the event
        // before it enters the message loop.
        QCoreApplication::exit(0);
    });
}

// The relative database paths of the program ("data/db_quor.qdb") must name the program's own
// working copy, never the client's live database: the program folder is made current first.
void MakeProgramFolderCurrent()
{
    const std::string folder = plat::ProgramFolder();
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

int Run(QApplication& app)
{
    // The title is taken before the window is made, so that an archiver that finds it taken ends
    // before it starts anything; a text that comes meanwhile waits until the window answers it.
    plat::CopyDataWindow window;
    int err = 0;
    const bool open = window.Open(kMainWindowTitle, nullptr, &err);
    // An archiver of another program folder has this runtime folder's window already.
    if (!open && err == EADDRINUSE) {
        AwakeFirstInstance();
        return 0;
    }
    if (!open)
        DebugSave('E', "ERROR : окно [%s] для текстов Quor не открыто [%d]", kMainWindowTitle, err);
    TForm1 mainForm;
    window.SetHandler([&mainForm](const plat::COPYDATASTRUCT& data) { return mainForm.OnClientCopyData(data); });
    mainForm.show();
    // A stop that came while the window was made (its waits give up on it) found no loop to end.
    if (!plat::ProcessStop().IsSet())
        app.exec();
    // No client text may reach a window that is going.
    window.Close();
    return 0;
}

// An exception that ended the program: logged and shown; the program then ends with 1.
void ReportFatal(const char* what)
{
    DebugSave('E', "ERROR : программа завершена исключением: %s", what);
    QMessageBox::critical(nullptr, QString::fromLatin1(kMainWindowTitle), ToQ(what));
}

} // namespace

int main(int argc, char** argv)
{
    MakeProgramFolderCurrent();
    // Kept until main returns, after the window has gone and every thread of the program has
    // ended; the system drops it when the process ends in any other way.
    plat::FileLock instanceLock;
    switch (TakeInstanceLock(instanceLock, plat::ProgramFolder())) {
    case InstanceStart::Alone:
        break;
    case InstanceStart::Second:
        return 0;
    case InstanceStart::Failed:
        return 1;
    }
    InstallStopSignals();
    ApplyTestEnvironment();
    EnsureRuntimeDir();
    QApplication app(argc, argv);
    LoadQtTranslations(app);
    QCoreApplication::setApplicationName(QString::fromLatin1(kMainWindowTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(FormFont("Tahoma"));
    plat::MarkMainThread();
    EndLoopOnStop(app);
    try {
        return Run(app);
    } catch (const std::exception& e) {
        ReportFatal(e.what());
    } catch (...) {
        ReportFatal("");
    }
    return 1;
}
