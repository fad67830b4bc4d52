// The main window: the run page with the settings summary, the run figures and the log pane, the
// archive-list page, the bottom panel with the countdown and the buttons, the tray icon and its
// menu. The window receives the window-update texts of every thread and the client's texts.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "ArchList.h"
#include "CopyData.h"
#include "MainWindowActions.h"
#include "WindowUpdate.h"

namespace Ui {
class TForm1;
}
class QAction;
class QFileDialog;
class QMenu;
class QSocketNotifier;
class QStyleOptionViewItem;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;
class TLogPane;
class TTrayWatch;

// What a close of the window does, as its handler decides it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Where a received text came from: the program's own threads, or another process.
enum class TextSource { Program, Client };

constexpr const char* kMainWindowTitle = "Quor 5 Archivator";

class TForm1 : public QWidget, public IWindowUpdateReceiver, public IMainWindowActions {
    Q_OBJECT
public:
    // Creates the controls and the settings (QReg), then runs the create event.
    explicit TForm1(QWidget* owner = nullptr);
    // Stops the scheduler threads before the controls and the settings go.
    ~TForm1() override;

    // --- handlers, named after control and event ---
    void FormCreate();
    void FormClose(QObject* sender, TCloseAction& action);
    void FormActivate();
    void TrayIcon1Click();
    void N4Click();
    void N10Click();
    void PopupMenu1Popup();
    void Button6Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void ListView1SelectItem(QTreeWidget* sender, QTreeWidgetItem* item, bool selected);
    void ListView1CustomDrawItem(QTreeWidget* sender, QTreeWidgetItem* item, QStyleOptionViewItem& option);
    // Frees the item's entry; every item of the two lists calls it when it goes.
    static void ListView1Deletion(QTreeWidget* sender, QTreeWidgetItem* item);

    // --- the receiver ---
    // Texts of the program's own threads (the window-update protocol).
    void OnCopyData(uintptr_t dwData, const char* data, uint32_t size) override;
    // Texts that reached the window "Quor 5 Archivator" from another process.
    intptr_t OnClientCopyData(const plat::COPYDATASTRUCT& data);
    void Receive(const char* data, uint32_t size, TextSource source);

    // The countdown line of the bottom panel (paramThread's text, applied on the main thread).
    void SetCountdownText(const std::string& text);

    // --- what the engine asks of the window ---
    void ShowMessageBox(const std::string& text) override;
    void RefreshArchList() override;

    // The controls of the layout, by their names (ui->BitBtn1 ...).
    std::unique_ptr<Ui::TForm1> ui;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    // Shows TrayIcon1 once a system tray exists.
    TTrayWatch* TrayWatch = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N4 = nullptr;
    QAction* N5 = nullptr;
    QAction* N10 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    TLogPane* RichEdit1 = nullptr;
    // The refresh and the archive actions under way, and what waits for them.
    TArchListState ArchLists;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Closing ends the program only while no automatic archiving is set and no run is under way
    // or about to start.
    bool CloseAllowed() const;
public:
    // Switches to the run page (0) or the archive-list page (1).
    void ShowPage(int index);
private:
    void BuildTray();
    void ServeWorkerTexts();
    void ConnectHandlers();
    void HideRefused();
    // Actions of the receiver.
    void AddLogLine(const char* line, int color, int style);
    void SetGuiState(bool enabled);
    void SetLabelText(int position, const char* text);
    // Shows the window, whether it was hidden, minimised, or minimised and then hidden.
    void BringBack();
    void PlaceOnScreen();
    void AnswerState();
    void ClientAnswer(const char* copy, const char* command);

    QSocketNotifier* mainQueueNotifier_ = nullptr;
    // Since the last turn of ServeWorkerTexts ended, and how long the next turn lasts.
    QElapsedTimer sinceServeTurn_;
    qint64 serveTurnMs_ = 0;
    bool warningShowing_ = false;
    bool skipNextActivation_ = false;
    bool framePlaced_ = false;
    // Brought back and not yet on the screen again.
    bool bringingBack_ = false;
};
