#pragma once

#include <QColor>
#include <QPalette>

// The chart's colours, from the window's palette: the plot follows the
// system's light or dark scheme, and each server gets a hue of its own that
// reads on it; its offsets and round trips differ by the stroke, not the hue.

struct ChartColours {
    QColor background; // the plot's
    QColor text;
    QColor grid;
    QColor zeroLine; // the offset axis's zero, a little stronger than the grid
};

ChartColours ChartColoursFor(const QPalette &palette);

// A dark background: light lines on it.
bool IsDark(const QPalette &palette);

// How many servers get hues of their own before they come round again.
inline constexpr int DistinctTrackColours = 6;

// The colour of the `index`-th server (0 for the first).
QColor TrackColourFor(int index, const QPalette &palette);

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);
