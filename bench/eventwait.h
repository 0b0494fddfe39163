#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace bench {

// Turns the event loop until `done` holds or `ms` have passed; whether it holds.
inline bool WaitFor(int ms, const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

} // namespace bench
