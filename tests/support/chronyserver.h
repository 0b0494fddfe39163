#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real NTP server for tests: Debian's chronyd serving 127.0.0.1 on a free
// high port, never touching the system clock, stopped by its own pid.
class ChronyServer {
public:
    ChronyServer() = default;
    ChronyServer(const ChronyServer &) = delete;
    ChronyServer &operator=(const ChronyServer &) = delete;
    ~ChronyServer();

    // The chronyd binary to use, or an empty string with the reason in `whyNot`.
    static QString Locate(QString *whyNot);

    // Starts chronyd and waits until it answers a request. On failure returns
    // false with the reason in `error`.
    bool Start(QString *error);

    quint16 Port() const { return port; }

    // Whether the tests that need chronyd must fail rather than skip without it.
    static bool Required();

private:
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
};
