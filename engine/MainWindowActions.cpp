/*
 * Holds the registered main window in an atomic pointer and forwards message boxes and
 * archive-list refreshes to it on the main thread; unregistered calls do nothing.
 */
#include "MainWindowActions.h"

#include <atomic>

#include "MainThread.h"

namespace {
std::atomic<IMainWindowActions*> gActions{nullptr};
}

void SetMainWindowActions(IMainWindowActions* actions)
{
    gActions = actions;
}

void ShowMessageBox(const std::string& text)
{
    // The pointer is read once, so the check and the call use the same window even if another
    // thread changes the registration meanwhile.
    if (IMainWindowActions* a = gActions)
        plat::InvokeOnMainThread([a, &text] { a->ShowMessageBox(text); });
}

void RequestRefreshArchList()
{
    if (IMainWindowActions* a = gActions)
        plat::InvokeOnMainThread([a] { a->RefreshArchList(); });
}
