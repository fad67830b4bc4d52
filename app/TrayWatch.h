// The tray icon shown as soon as a system tray exists. A tray host may start after the program (a
// common race at login) and Qt tells of a new tray on no platform, so it is looked for on a timer
// until the icon is shown.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class QSystemTrayIcon;

class TTrayWatch : public QObject {
public:
    using Probe = std::function<bool()>;

    // Shows icon at once when a tray exists, else as soon as one appears.
    TTrayWatch(QSystemTrayIcon* icon, QObject* parent);

    // The icon sits in a tray now: only then can a hidden window be brought back by it.
    bool IconShown() const;
    // Replaces the question "is there a system tray?" (tests).
    void SetProbe(Probe probe);

private:
    void Check();

    QSystemTrayIcon* icon_;
    Probe probe_;
    QTimer timer_;
};
