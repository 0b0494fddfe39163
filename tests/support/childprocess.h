#pragma once

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

// Makes a server the test starts die with the test, so that a test killed by
// its timeout leaves no server running.
inline void DieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Stops a server the test started, by its pid: SIGTERM, then SIGKILL.
inline void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}
