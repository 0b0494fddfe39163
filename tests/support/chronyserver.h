#pragma once

#include "ntsserving.h"

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// Where and how chronyd serves.
struct ChronyOptions {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: a free high port; 123 needs root, as in a user namespace
    // Serves its own clock at stratum 8; without, it answers stratum 0, leap 3,
    // with a root delay and dispersion of 1 s.
    bool localReference = true;
    // Opens sockets of the address's family only (-4 or -6): a server that a
    // name's other address cannot reach.
    bool ownFamilyOnly = false;
};

// A real NTP server for tests: Debian's chronyd serving a loopback address,
// by default 127.0.0.1 on a free high port, never touching the system clock,
// stopped by its own pid.
class ChronyServer {
public:
    ChronyServer() = default;
    ChronyServer(const ChronyServer &) = delete;
    ChronyServer &operator=(const ChronyServer &) = delete;
    ~ChronyServer();

    // The chronyd binary to use, or an empty string with the reason in `whyNot`.
    static QString Locate(QString *whyNot);

    // Starts chronyd and waits until it answers a request, and with `nts`
    // (NTS-KE on TCP, NTS on the NTP port) until its key-exchange port takes
    // connections. On failure returns false with the reason in `error`.
    bool Start(QString *error, const ChronyOptions &options = {}, const std::optional<NtsServing> &nts = std::nullopt);

    QHostAddress Address() const { return address; }
    quint16 Port() const { return port; }

    // Whether the tests that need chronyd must fail rather than skip without it.
    static bool Required();

private:
    QTemporaryDir dir;
    QProcess process;
    QHostAddress address;
    quint16 port = 0;
};
