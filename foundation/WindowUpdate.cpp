#include "WindowUpdate.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "Clock.h"
#include "Debugsave.h"
#include "MainThread.h"

TForm1* Form1 = nullptr;

namespace {

constexpr size_t kTextBuffer = 1024; // a text longer than kTextBuffer - 1 bytes is cut

std::atomic<IWindowUpdateReceiver*> Receiver{nullptr};

// Bytes that snprintf placed in a buffer of kTextBuffer: its result, cut to what fit.
uint32_t StoredLength(int formatted)
{
    if (formatted < 0)
        return 0;
    return static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(formatted), kTextBuffer - 1));
}

// Hands the text to the main window and returns once it has been applied: at once on the main
// thread (or when the program has marked none), otherwise through the main thread's queue.
void Send(const char* text, uint32_t length)
{
    IWindowUpdateReceiver* receiver = Receiver.load();
    if (receiver == nullptr)
        return;
    const std::function<void()> apply = [receiver, text, length] { receiver->OnCopyData(0, text, length); };
    if (plat::IsMainThread() || !plat::HasMainThread())
        apply();
    else
        plat::InvokeOnMainThread(apply);
}

} // namespace

void SetWindowUpdateReceiver(IWindowUpdateReceiver* receiver)
{
    Receiver.store(receiver);
}

void WriteLog(TForm1* /*form*/, int color, int style, const char* fmt, ...)
{
    try {
        char line[kTextBuffer] = {};
        va_list args;
        va_start(args, fmt);
        vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        MakePrintable(line, strnlen(line, sizeof line), false);

        const LocalMoment now = LocalNow();
        char text[kTextBuffer];
        const int n = snprintf(text, sizeof text, "message:\ncolor:%i\nstyle:%i\n%02d:%02d:%02d %s", color, style,
                               now.hour, now.minute, now.second, line);
        Send(text, StoredLength(n));
    } catch (...) {
        DebugSave('E', "ERROR 300 WriteLog");
    }
}

void SetLabel(TForm1* /*form*/, int position, const std::string& text)
{
    try {
        char buf[kTextBuffer];
        const int n =
            snprintf(buf, sizeof buf, "label_text:\nposition:%i\ntext:%s", position, PrintableName(text).c_str());
        Send(buf, StoredLength(n));
    } catch (...) {
        DebugSave('E', "ERROR 300 SetLabel");
    }
}

void SetProgress(TForm1* /*form*/, int pos)
{
    try {
        char buf[kTextBuffer];
        const int n = snprintf(buf, sizeof buf, "progress_pos:\npos:%i", pos);
        Send(buf, StoredLength(n));
    } catch (...) {
        DebugSave('E', "ERROR 300 SetProgress");
    }
}

void SetProgressMax(TForm1* /*form*/, int max)
{
    try {
        char buf[kTextBuffer];
        const int n = snprintf(buf, sizeof buf, "progress_max:\nmax:%i", max);
        Send(buf, StoredLength(n));
    } catch (...) {
        DebugSave('E', "ERROR 300 SetProgressMax");
    }
}

void ArchSetGUI(TForm1* /*form*/, uint8_t state)
{
    try {
        char buf[kTextBuffer];
        const int n = snprintf(buf, sizeof buf, "set_gui:\nstate:%i", static_cast<int>(state));
        Send(buf, StoredLength(n));
    } catch (...) {
        DebugSave('E', "ERROR 300 ArchSetGUI");
    }
}
