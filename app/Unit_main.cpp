#include "Unit_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

#include "ArchList.h"
#include "ArchThread.h"
#include "C_reg.h"
#include "Debugsave.h"
#include "FileDialogs.h"
#include "FormLook.h"
#include "LogPane.h"
#include "MainThread.h"
#include "QtText.h"
#include "SchedulerThreads.h"
#include "ScreenFit.h"
#include "SettingsSummary.h"
#include "SystemInfo.h"
#include "TrayWatch.h"
#include "ui_Unit_main.h"

namespace {

// The place and the client area the window was drawn for.
constexpr QPoint kFormPlace(300, 300);
constexpr QSize kFormSize(1106, 667);

// Lets the application handle what waits in its queue, so a change is painted at once.
void ProcessMessages()
{
    QCoreApplication::processEvents();
}

} // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    RichEdit1 = ui->RichEdit1;
    setFont(FormFont("Tahoma"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kFormSize);
    move(kFormPlace);
    PlaceOnScreen();
    setWindowIcon(ProgramIcon());
    ui->BitBtn1->setIcon(CreateArchiveGlyph());
    ui->BitBtn2->setIcon(SettingsGlyph());
    ui->PageControl1->setCurrentIndex(0);
    ui->ListView1->setColumnWidth(0, 350);
    ui->ListView2->setColumnWidth(0, 350);
    BuildTray();
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    NameItemKindsInRussian(*OpenDialog1);
    ShowColumnsWhole(*OpenDialog1);
    CloseCompletionWithDialog(*OpenDialog1);
    ConnectHandlers();

    // Worker threads hand their window texts to this thread and wait until they are applied.
    plat::MarkMainThread();
    mainQueueNotifier_ = new QSocketNotifier(plat::MainThreadQueueFd(), QSocketNotifier::Read, this);
    connect(mainQueueNotifier_, &QSocketNotifier::activated, this, &TForm1::ServeWorkerTexts);

    Form1 = this;
    SetWindowUpdateReceiver(this);
    SetMainWindowActions(this);
    QReg = new TQReg(this);
    ClearStaleArchIsRunning();
    FormCreate();
}

TForm1::~TForm1()
{
    StopSchedulerThreads();
    SetMainWindowActions(nullptr);
    SetWindowUpdateReceiver(nullptr);
    Form1 = nullptr;
    delete QReg;
    QReg = nullptr;
}

// A run hands over its window texts one after another, each waiting until it is applied. Going
// back to the event loop after each would repaint the window for every text; instead the texts
// that follow within a moment are applied in the same turn, and the window is painted and takes
// input between turns. A turn lasts kServeTurnMs, or longer when the event loop's last visit
// between two turns (mostly painting) took long, so that painting takes about a tenth of a run's
// time; the window is painted at least every kMaxServeTurnMs. Between two texts this thread first
// keeps looking for the next one without sleeping: a run's next text mostly follows within a
// fraction of a millisecond, and waking a sleeping thread would cost more than applying the text.
void TForm1::ServeWorkerTexts()
{
    constexpr qint64 kServeTurnMs = 30;
    constexpr qint64 kMaxServeTurnMs = 200;
    constexpr qint64 kTurnPerVisit = 9;
    constexpr int kNextTextWaitMs = 2;
    constexpr int kNextTextSpinUs = 1000;
    // A visit longer than the longest turn was the loop waiting idle: it tells nothing of painting.
    const qint64 visit = sinceServeTurn_.isValid() ? sinceServeTurn_.elapsed() : kMaxServeTurnMs + 1;
    serveTurnMs_ = visit > kMaxServeTurnMs ? kServeTurnMs : std::clamp(visit * kTurnPerVisit, kServeTurnMs, kMaxServeTurnMs);
    QElapsedTimer turn;
    turn.start();
    do {
        plat::ServeMainThreadQueue();
    } while (turn.elapsed() < serveTurnMs_ && plat::WaitMainThreadQueue(kNextTextWaitMs, kNextTextSpinUs));
    sinceServeTurn_.start();
}

void TForm1::BuildTray()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    N4 = PopupMenu1->addAction(ToQ("Открыть"));
    N4->setObjectName("N4");
    N5 = PopupMenu1->addSeparator();
    N5->setObjectName("N5");
    N10 = PopupMenu1->addAction(ToQ("Выход"));
    N10->setObjectName("N10");

    TrayIcon1 = new QSystemTrayIcon(ProgramIcon(), this);
    TrayIcon1->setObjectName("TrayIcon1");
    TrayIcon1->setToolTip(ToQ(kMainWindowTitle));
    TrayIcon1->setContextMenu(PopupMenu1);
    TrayWatch = new TTrayWatch(TrayIcon1, this);
}

void TForm1::ConnectHandlers()
{
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1Click();
    });
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1Popup);
    connect(N4, &QAction::triggered, this, &TForm1::N4Click);
    connect(N10, &QAction::triggered, this, &TForm1::N10Click);
    connect(ui->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(ui->BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    ConnectListViewHandlers(this);
}

void TForm1::FormCreate()
{
    try {
        LogMemoryStatus(plat::GetModuleFileName(plat::ThisModule()).c_str());
        ClearManualArchRequest();
        WriteLog(this, kColorBlack, kStyleBold, "Запуск приложения.");
        ProcessMessages();
        RefreshSettings(this);
        ProcessMessages();
        RefreshArchList();
        ProcessMessages();
        if (MainThreadHandle == nullptr)
            StartMainThread();
    } catch (...) {
        DebugSave('E', "ERROR #300 FormCreate");
    }
}

bool TForm1::CloseAllowed() const
{
    // The flag first: the run's thread is known before the flag is cleared.
    if (ArchNowFlag.load() != 0 || ArchThreadHandle.load() != nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    return !QReg->AutoArch;
}

void TForm1::FormClose(QObject* sender, TCloseAction& action)
{
    if (!CloseAllowed()) {
        action = TCloseAction::caNone;
        HideRefused();
        return;
    }
    action = TCloseAction::caFree;
    if (sender == PopupMenu1)
        close(); // runs this handler again with the window as sender
    else
        hide();
}

// Without an icon in a tray a hidden window could not be brought back: it is minimised instead.
void TForm1::HideRefused()
{
    bringingBack_ = false;
    if (TrayWatch->IconShown())
        hide();
    else
        showMinimized();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    TCloseAction action = TCloseAction::caFree;
    FormClose(this, action);
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

void TForm1::TrayIcon1Click()
{
    BringBack();
}

void TForm1::N4Click()
{
    BringBack();
}

void TForm1::N10Click()
{
    TCloseAction action = TCloseAction::caFree;
    FormClose(PopupMenu1, action);
}

void TForm1::PopupMenu1Popup()
{
    N10->setEnabled(CloseAllowed());
}

void TForm1::BringBack()
{
    // A window that the program minimised and the user restored through the window manager may
    // still carry "minimised" as the start state that the window manager reads when the window is
    // shown after a hide: it is then mapped minimised. Until the window is on the screen again,
    // event() undoes a minimise once.
    bringingBack_ = !isVisible() || isMinimized();
    // A window minimised and then hidden keeps its minimised state: shown so, it would be mapped
    // minimised, and some window managers keep it so. The state is cleared before it is shown.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (bringingBack_)
        windowHandle()->installEventFilter(this);
}

// The window keeps the place and size it was drawn with where they fit the screen's free area;
// otherwise it is moved (and, on a screen smaller than the window, shrunk) so that all of it, the
// bottom panel with its buttons too, shows. The frame counts as soon as the window has one.
void TForm1::PlaceOnScreen()
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QMargins border(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                          frame.bottom() - client.bottom());
    const QRect wanted(frame.topLeft(), kFormSize.grownBy(border));
    QScreen* screen = QGuiApplication::screenAt(wanted.center());
    if (screen == nullptr)
        screen = QGuiApplication::screenAt(wanted.topLeft());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect fitted = FitIntoArea(wanted, screen->availableGeometry());
    setFixedSize(fitted.size().shrunkBy(border));
    if (fitted.topLeft() != frame.topLeft())
        move(fitted.topLeft());
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == QEvent::Show && !framePlaced_ && windowHandle() != nullptr)
        windowHandle()->installEventFilter(this);
    if (event->type() == QEvent::WindowStateChange && bringingBack_ && isMinimized()) {
        bringingBack_ = false;
        // Once the window manager's change has been handled through.
        QMetaObject::invokeMethod(
            this,
            [this] {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                raise();
                activateWindow();
            },
            Qt::QueuedConnection);
    }
    if (event->type() == QEvent::WindowActivate) {
        if (skipNextActivation_)
            skipNextActivation_ = false;
        else
            FormActivate();
    } else if (event->type() == QEvent::WindowDeactivate) {
        skipNextActivation_ = false;
    }
    return QWidget::event(event);
}

// The window manager's frame is known once the window is first on the screen: the window is fitted
// into the screen again with it. A window brought back is back once it is on the screen.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        bringingBack_ = false;
        windowHandle()->removeEventFilter(this);
        if (!framePlaced_) {
            framePlaced_ = true;
            PlaceOnScreen();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormActivate()
{
    // The warning's own box takes the activation away and gives it back: that is no new
    // activation, and a box already shown is not shown twice.
    if (warningShowing_)
        return;
    const int connected = ui->ListView2->topLevelItemCount();
    if (connected < 2)
        return;
    warningShowing_ = true;
    ShowMessageBox("Рекомендуется отключить неиспользуемые архивы. Подключено архивов:" + std::to_string(connected));
    warningShowing_ = false;
    skipNextActivation_ = true;
}

void TForm1::Button6Click()
{
    RichEdit1->Clear();
    ProcessMessages();
}

void TForm1::BitBtn2Click()
{
    ShowProps(this);
}

void TForm1::ShowMessageBox(const std::string& text)
{
    ShowProgramMessage(this, text);
}

void TForm1::SetCountdownText(const std::string& text)
{
    ui->Label10->setText(ToQ(text));
}

void TForm1::ShowPage(int index)
{
    ui->PageControl1->setCurrentIndex(index);
}
