#pragma once

#include "ntsserving.h"

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A second real NTP server for tests: ntpsec's ntpd unpacked from Debian's
// package, serving 127.0.0.1 port 123 in the foreground, stopped by its own
// pid. It refuses to start outside a user namespace, where it could set the
// clock; inside one the clock is out of its reach and it carries on without.
class NtpsecServer {
public:
    enum class Mode {
        // No sources: serves stratum 9 from its own clock within seconds.
        Orphan,
        // Follows its local clock driver at stratum 10, and until it has
        // selected it (its first minutes) answers stratum 0, leap 3, "INIT".
        Unsynchronised,
    };

    NtpsecServer() = default;
    NtpsecServer(const NtpsecServer &) = delete;
    NtpsecServer &operator=(const NtpsecServer &) = delete;
    ~NtpsecServer();

    // The ntpd binary to use, or an empty string with the reason in `whyNot`.
    static QString Locate(QString *whyNot);

    // Starts ntpd and waits until it answers as `mode` says it will, and with
    // `nts` until its key-exchange port takes connections. On failure returns
    // false with the reason in `error`. `nts`'s kePort and ntpServer are not
    // ntpd's to choose: it serves NTS-KE on 4460 and names no server.
    bool Start(Mode mode, QString *error, const std::optional<NtsServing> &nts = std::nullopt);

    QHostAddress Address() const { return QHostAddress(QHostAddress::LocalHost); }
    quint16 Port() const { return 123; } // ntpd serves the NTP port only

    // Whether the tests that need ntpsec and the peer clients must fail rather
    // than skip without them.
    static bool Required();

private:
    QTemporaryDir dir;
    QProcess process;
};
