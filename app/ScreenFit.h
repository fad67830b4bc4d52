// Where a window goes on a screen smaller than the window was drawn for.
#pragma once

#include <QRect>

// The wanted rectangle where it lies wholly inside area; otherwise shrunk to area's size where it
// is larger, and moved the least distance that brings all of it inside. An empty area (no screen
// known) leaves it as wanted.
QRect FitIntoArea(const QRect& wanted, const QRect& area);
