#pragma once

#include <QApplication>

#include <memory>

// The window program's application, for the main window and the chart of a
// saved run alike: connected to the window system, or, without a display,
// one line saying so and exit status 2 instead of Qt's abort; under resource
// limits too low for the window (startlimits.h), one line naming the limit
// and exit status 1. Qt's own texts in Japanese.
std::unique_ptr<QApplication> MakeWindowApplication(int &argc, char **argv);
