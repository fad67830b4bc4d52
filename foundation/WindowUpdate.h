// The window-update protocol: texts that any thread sends to the main window, which applies
// them on the main thread. Inside the process they never pass through a socket: a call on the
// main thread is applied at once, a call from another thread waits until the main thread has
// applied it.
#pragma once

#include <cstdint>
#include <string>

class TForm1;

// What the main window implements to receive the texts (the copy-data record's fields).
class IWindowUpdateReceiver {
public:
    virtual ~IWindowUpdateReceiver() = default;
    virtual void OnCopyData(uintptr_t dwData, const char* data, uint32_t size) = 0;
};

// The main window registers itself (nullptr: texts go nowhere).
void SetWindowUpdateReceiver(IWindowUpdateReceiver* receiver);

// The main window; the senders ignore their form argument and always deliver here.
extern TForm1* Form1;

constexpr int kColorBlack = 0;
constexpr int kColorGreen = 0x8000;
constexpr int kColorRed = 0xFF;
constexpr int kStylePlain = 0;
constexpr int kStyleBold = 1;

void WriteLog(TForm1* form, int color, int style, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void SetLabel(TForm1* form, int position, const std::string& text);
void SetProgress(TForm1* form, int pos);
void SetProgressMax(TForm1* form, int max);
void ArchSetGUI(TForm1* form, uint8_t state);
