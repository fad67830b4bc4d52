// The main window's receiver: the window-update texts of the program's own threads and the texts
// of the messaging client, applied on the main thread.
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>

#include "ArchConnect.h"
#include "ArchList.h"
#include "ClientProtocol.h"
#include "CopyData.h"
#include "Debugsave.h"
#include "LogPane.h"
#include "QtText.h"
#include "Unit_main.h"
#include "ui_Unit_main.h"

namespace {

constexpr size_t kCopySize = 256; // the working copy: at most 255 bytes and a zero

// A text whose parse lacks the newline or colon it reads from.
struct MalformedText {};

// The start of line k (1-based) of the copy, or nullptr when the copy has fewer lines.
const char* LineStart(const char* copy, int k)
{
    const char* p = copy;
    for (int i = 1; i < k; ++i) {
        p = std::strchr(p, '\n');
        if (!p)
            return nullptr;
        ++p;
    }
    return p;
}

// The colon of line k, or MalformedText when the line or its colon is missing.
const char* LineColon(const char* copy, int k)
{
    const char* line = LineStart(copy, k);
    if (!line)
        throw MalformedText{};
    const size_t length = std::strcspn(line, "\n");
    const void* colon = std::memchr(line, ':', length);
    if (!colon)
        throw MalformedText{};
    return static_cast<const char*>(colon);
}

// The number after the first colon of line k, read as atoi reads it.
int LineValue(const char* copy, int k)
{
    return std::atoi(LineColon(copy, k) + 1);
}

// Overwrites the n-th newline of the copy with a zero byte.
void CutAtNewline(char* copy, int n)
{
    char* line = const_cast<char*>(LineStart(copy, n + 1));
    if (!line)
        throw MalformedText{};
    line[-1] = '\0';
}

bool FirstLineIs(const char* copy, const char* word)
{
    const size_t n = std::strlen(word);
    return std::strncmp(copy, word, n) == 0 && (copy[n] == '\n' || copy[n] == '\0');
}

// The text after the last colon of the copy.
const char* AfterLastColon(const char* copy)
{
    const char* colon = std::strrchr(copy, ':');
    return colon ? colon + 1 : nullptr;
}

} // namespace

void TForm1::OnCopyData(uintptr_t /*dwData*/, const char* data, uint32_t size)
{
    Receive(data, size, TextSource::Program);
}

intptr_t TForm1::OnClientCopyData(const plat::COPYDATASTRUCT& data)
{
    Receive(static_cast<const char*>(data.lpData), data.cbData, TextSource::Client);
    return 0;
}

void TForm1::Receive(const char* data, uint32_t size, TextSource source)
{
    char copy[kCopySize] = {};
    if (data && size > 0)
        std::memcpy(copy, data, std::min<size_t>(size, kCopySize - 1));
    try {
        // The program's own texts are told by their first line, so a word inside a log line or a
        // folder name never triggers a command. Other processes may send only the client's texts.
        if (source == TextSource::Program) {
            if (FirstLineIs(copy, "progress_max:")) {
                ui->ProgressBar1->setMaximum(LineValue(copy, 2));
            } else if (FirstLineIs(copy, "progress_pos:")) {
                ui->ProgressBar1->setValue(LineValue(copy, 2));
            } else if (FirstLineIs(copy, "set_gui:")) {
                SetGuiState(LineValue(copy, 2) != 0);
            } else if (FirstLineIs(copy, "label_text:")) {
                const int position = LineValue(copy, 2);
                const char* text = LineColon(copy, 3) + 1;
                CutAtNewline(copy, 2); // the later tests see only the first two lines
                SetLabelText(position, text);
            } else if (FirstLineIs(copy, "message:")) {
                const int color = LineValue(copy, 2);
                const int style = LineValue(copy, 3);
                const char* line = LineStart(copy, 4);
                if (!line)
                    throw MalformedText{};
                CutAtNewline(copy, 3);
                CutAtNewline(copy, 2);
                AddLogLine(line, color, style);
            }
        }
        if (std::strstr(copy, "awake"))
            BringBack();
        if (std::strstr(copy, "arch:load"))
            ClientAnswer(copy, "arch:load");
        if (std::strstr(copy, "arch:delete"))
            ClientAnswer(copy, "arch:delete");
        // The answer itself is never answered, so two windows never answer each other forever.
        if (std::strstr(copy, "state") && std::strcmp(copy, "state:activ") != 0)
            AnswerState();
    } catch (...) {
        DebugSave('E', "ERROR 300 OnCopyData");
    }
}

void TForm1::AddLogLine(const char* line, int color, int style)
{
    try {
        RichEdit1->AddLine(ToQ(line), color, style);
    } catch (...) {
        DebugSave('E', "ERROR #300 WriteLog main");
    }
}

void TForm1::SetGuiState(bool enabled)
{
    ArchLists.guiEnabled = enabled;
    ui->BitBtn1->setEnabled(enabled);
    ui->BitBtn2->setEnabled(enabled);
    if (!enabled) {
        ui->Button2->setEnabled(false);
        ui->Button3->setEnabled(false);
    }
    // An archive action under way keeps them disabled until it ends.
    if (ArchLists.actionRunning)
        return;
    ui->Button4->setEnabled(enabled);
    ui->ListView1->setEnabled(enabled);
    ui->ListView2->setEnabled(enabled);
}

void TForm1::SetLabelText(int position, const char* text)
{
    QLabel* label = nullptr;
    switch (position) {
    case 25: label = ui->Label25; break;
    case 27: label = ui->Label27; break;
    case 28: label = ui->Label28; break;
    case 30: label = ui->Label30; break;
    case 31: label = ui->Label31; break;
    case 33: label = ui->Label33; break;
    case 36: label = ui->Label36; break;
    default: return;
    }
    label->setText(ToQ(text));
}

void TForm1::AnswerState()
{
    if (!plat::FindWindowByTitle(kClientWindowTitle)) {
        DebugSave('I', "Quor process not found");
        return;
    }
    // A client that does not take the answer within the send's time limit is only logged.
    if (!SendToClient("state:activ", 'I'))
        DebugSave('E', "Quor не принял ответ state:activ");
}

void TForm1::ClientAnswer(const char* copy, const char* command)
{
    // An answer that comes during a refresh is applied once the refresh is over.
    if (ArchLists.refreshing) {
        ArchLists.deferredAnswers.emplace_back(copy, command);
        return;
    }
    const char* answer = AfterLastColon(copy);
    const bool ok = answer != nullptr && std::strcmp(answer, "ok") == 0;
    // The action that sent the command reports the rest and refreshes the lists.
    if (TakeAwaitedAnswer(this, command, ok, copy)) {
        if (ok)
            WriteLog(this, kColorGreen, kStyleBold,
                     std::strcmp(command, "arch:load") == 0 ? "Quor: Архив подключен." : "Quor: Архив отключен.");
        return;
    }
    // No action asked for it (a late answer): only a disconnect that gave up waiting finishes, and
    // the lists show what the client holds now.
    if (ok && std::strcmp(command, "arch:delete") == 0)
        FinishLateDisconnects(this);
    if (ok)
        RefreshArchList();
}
