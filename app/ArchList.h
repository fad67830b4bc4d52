// The archive lists of the page "Список архивов": all archives recorded in "archs.ini" and the
// archives connected to the client (its arch_tbl), with the details of the selected one.
#pragma once

#include <QTreeWidgetItem>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CopyData.h"

class QEventLoop;
class TForm1;

// One archive as the lists show it; each belongs to its list item.
struct TArchListEntry {
    char Name[256] = {};      // display name: Arch of the section, or archname of the arch_tbl row
    char FilePath[256] = {};  // the archive data file, or the relative database path of a row
    char StartText[128] = {};
    char EndText[128] = {};
    int32_t MessageCount = 0; // -1: no count
    int64_t FileSize = 0;     // bytes; 0 when missing or unreadable
    uint8_t FileExists = 0;
    uint8_t Connected = 0;
    int32_t Section = 0;      // its "archs.ini" section; 0 for a row that no section records
    char SectionName[256] = {}; // that section's name as written ("01" and "1" are two sections)
};

// A list item that owns its entry; the entry goes with the item.
class TArchListItem : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 1;
    TArchListItem(QTreeWidget* view, const QString& caption, std::unique_ptr<TArchListEntry> entry);
    ~TArchListItem() override;
    TArchListEntry* Entry() const { return entry_.get(); }
    void FreeEntry() { entry_.reset(); }

private:
    std::unique_ptr<TArchListEntry> entry_;
};

// The entry of a list item (nullptr for none).
TArchListEntry* EntryOf(QTreeWidgetItem* item);
// The selected item of a list, or nullptr.
QTreeWidgetItem* SelectedItem(QTreeWidget* view);

// Copies text into a field of the entry. A text that does not fit is refused, never cut into
// another name or path: the field stays empty, and the refusal is logged and shown in red.
bool FitField(char* field, size_t size, const std::string& text);

// What the lists and the archive actions keep between events.
struct TArchListState {
    bool refreshing = false;
    bool refreshAgain = false;                              // a refresh was asked for meanwhile
    std::deque<std::pair<std::string, const char*>> deferredAnswers; // client answers (text, command) met during a refresh
    bool actionRunning = false;                             // an archive action runs
    bool guiEnabled = true;                                 // the last "set_gui:" state
    bool button2Enabled = false;                            // the buttons as the action found them
    bool button3Enabled = false;
    bool button7Enabled = false;
    unsigned rebuilds = 0;                                  // how often the lists were rebuilt
    const char* awaitedCommand = nullptr;                   // the client answer an action waits for
    int awaitedAnswer = 0;                                  // 1 ok, -1 another answer, 0 none yet
    std::string awaitedText;                                // the answer as it came
    QEventLoop* answerLoop = nullptr;
    int answerLimitMs = plat::kDefaultSendTimeoutMs;        // how long an action waits for the answer
    std::vector<std::string> lateDisconnects;               // archives whose files folder waits for the client's "ok"
};

// Keeps the archive buttons and both lists disabled while one archive action runs; no second
// action starts meanwhile (Started() is false then).
class TArchActionGuard {
public:
    explicit TArchActionGuard(TForm1* form);
    ~TArchActionGuard();
    TArchActionGuard(const TArchActionGuard&) = delete;
    TArchActionGuard& operator=(const TArchActionGuard&) = delete;
    bool Started() const { return started_; }

private:
    TForm1* form_;
    bool started_ = false;
    unsigned rebuilds_ = 0; // the lists' rebuilds when the action began
};

// Sets up both list views: the column width, and the drawing and selection bound to the
// window's handlers.
void ConnectListViewHandlers(TForm1* form);
