#pragma once

#include "benchstats.h"

#include <QApplication>
#include <QEvent>

#include <functional>

// A QApplication that adds up where the event loop's time goes: painting (the
// update requests that repaint a window), the events to one object the
// benchmark itself drives, and everything else (scrolls, relayouts, timers).
// `afterEvent` runs after each outermost event, for benchmarks that watch the
// effect of an event as soon as it has been handled.
class EventTimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    QObject *driver = nullptr;
    std::function<void()> afterEvent;
    double paintMs = 0;
    double driverMs = 0;
    double otherMs = 0;
    int paints = 0;

    void Reset()
    {
        paintMs = driverMs = otherMs = 0;
        paints = 0;
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0)
            return QApplication::notify(receiver, event);
        // Only the outermost event is timed: a window forwards its update
        // request to its widget, and a paint sends its own events inside.
        ++depth;
        const auto start = bench::Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const double ms = bench::MillisecondsBetween(start, bench::Clock::now());
        --depth;
        if (event->type() == QEvent::UpdateRequest) {
            paintMs += ms;
            ++paints;
        } else if (receiver == driver) {
            driverMs += ms;
        } else {
            otherMs += ms;
        }
        if (afterEvent)
            afterEvent();
        return result;
    }

private:
    int depth = 0;
};
