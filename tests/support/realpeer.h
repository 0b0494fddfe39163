#pragma once

#include "chronyserver.h"
#include "ntpsecserver.h"
#include "ntsserving.h"

#include <QString>
#include <QtTest>

// Skips the test when its real peer cannot be had, or fails it where the
// run requires real peers (CI sets SNTP_REQUIRE_*).
#define SKIP_OR_FAIL(required, why)                                                                \
    do {                                                                                           \
        if (required)                                                                              \
            QFAIL(qPrintable(why));                                                                \
        QSKIP(qPrintable(QStringLiteral("no real peer: ") + (why)));                              \
    } while (false)

enum class NtsPeer { Chronyd, Ntpsec };
Q_DECLARE_METATYPE(NtsPeer)

inline bool Required(NtsPeer peer)
{
    return peer == NtsPeer::Ntpsec ? NtpsecServer::Required() : ChronyServer::Required();
}

// Starts `peer` serving NTS on 127.0.0.1, NTP on port 123 (so inside a
// namespace); why it did not, if it did not.
inline QString StartNtsPeer(NtsPeer peer, const NtsServing &nts, ChronyServer &chrony, NtpsecServer &ntpsec)
{
    QString error;
    const bool started = peer == NtsPeer::Ntpsec
        ? ntpsec.Start(NtpsecServer::Mode::Orphan, &error, nts)
        : chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123, .localReference = true}, nts);
    return started ? QString() : error;
}

// One row per NTS peer, in a column named "peer".
inline void AddNtsPeerRows()
{
    QTest::addColumn<NtsPeer>("peer");
    QTest::newRow("chronyd") << NtsPeer::Chronyd;
    QTest::newRow("ntpsec") << NtsPeer::Ntpsec;
}
