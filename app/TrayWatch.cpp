#include "TrayWatch.h"

#include <QSystemTrayIcon>

namespace {

// A look for the tray costs one question to the display server at most.
constexpr int kTrayLookMs = 1000;

} // namespace

TTrayWatch::TTrayWatch(QSystemTrayIcon* icon, QObject* parent)
    : QObject(parent), icon_(icon), probe_(&QSystemTrayIcon::isSystemTrayAvailable)
{
    timer_.setInterval(kTrayLookMs);
    connect(&timer_, &QTimer::timeout, this, &TTrayWatch::Check);
    Check();
    if (!icon_->isVisible())
        timer_.start();
}

bool TTrayWatch::IconShown() const
{
    // A tray that has gone takes the icon with it; Qt puts it back into the next tray by itself.
    return icon_->isVisible() && probe_();
}

void TTrayWatch::SetProbe(Probe probe)
{
    probe_ = std::move(probe);
}

void TTrayWatch::Check()
{
    if (!icon_->isVisible() && probe_())
        icon_->show();
    if (icon_->isVisible())
        timer_.stop();
}
