#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace bench {

// Turns the event loop until `done` holds or `ms` have passed; whether it holds.
// It does not sleep between turns (a timed processEvents never waits), so that
// `done` is seen as soon as an event makes it hold.
inline bool WaitFor(int ms, const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace bench
