#pragma once

#include <QFont>
#include <QIcon>

// How the windows look: fonts with Japanese glyphs, and the program's icon.

// The log's font: the hex dump needs equal widths, so a Japanese fixed-pitch
// font where one is installed, else the system's fixed-pitch font; 9 points.
QFont LogFont();

// The controls' font: a proportional Japanese font where one is installed.
QFont ControlFont();

// The icon `make install` ships, drawn at the sizes window managers ask for
// each time one is asked for.
QIcon AppIcon();
