#pragma once

#include <QColor>
#include <QPalette>

// The chart's colours, from the window's palette: the plot follows the
// system's light or dark scheme, and each server's two lines get two hues
// that read on it and that tell them apart.

struct ChartColours {
    QColor background; // the plot's
    QColor text;
    QColor grid;
    QColor zeroLine; // the offset axis's zero, a little stronger than the grid
};

ChartColours ChartColoursFor(const QPalette &palette);

// A dark background: light lines on it.
bool IsDark(const QPalette &palette);

struct TrackColours {
    QColor offset;
    QColor roundTrip;
};

// The colours of the `index`-th server's lines (0 for the first); after the
// table's end they come round again.
TrackColours TrackColoursFor(int index, const QPalette &palette);

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);
