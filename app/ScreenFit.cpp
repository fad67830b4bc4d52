/*
 * Clamps a window rectangle into a screen area, shrinking it to fit first and then shifting it
 * inside.
 */
#include "ScreenFit.h"

QRect FitIntoArea(const QRect& wanted, const QRect& area)
{
    if (area.isEmpty())
        return wanted;
    // Example: 1200x800 at 100,100 in area 0,0 1024x768 becomes 1024x768 at 0,0.
    QRect fitted(wanted.topLeft(), wanted.size().boundedTo(area.size()));
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return fitted;
}
