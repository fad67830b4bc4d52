// What the engine asks of the main window beyond the window-update texts: modal message boxes
// and the rebuild of the archive lists. Both run on the main thread; a caller on another thread
// waits until they are done.
#pragma once

#include <string>

class IMainWindowActions {
public:
    virtual ~IMainWindowActions() = default;
    virtual void ShowMessageBox(const std::string& text) = 0;
    virtual void RefreshArchList() = 0;
};

// The main window registers itself; nullptr: message boxes and refreshes go nowhere.
void SetMainWindowActions(IMainWindowActions* actions);

void ShowMessageBox(const std::string& text);
void RequestRefreshArchList();
