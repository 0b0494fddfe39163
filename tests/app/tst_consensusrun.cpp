#include "commandrun.h"

#include <support/fakesntpserver.h>
#include <support/netns.h>
#include <support/realpeer.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

// One verdict from several servers, end to end: three chronyd servers and a
// scripted one 2 s ahead, all on port 123 in a network namespace of their own.
class TestConsensusRun : public QObject {
    Q_OBJECT

private slots:
    void threeChronydAndOneAhead_theOneIsTheFalseticker();
};

void TestConsensusRun::threeChronydAndOneAhead_theOneIsTheFalseticker()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    ChronyServer chronyd[3];
    const QStringList truechimers{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 3; ++i) {
        QString error;
        if (!chronyd[i].Start(&error, {.address = QHostAddress(truechimers[i]), .port = 123}))
            SKIP_OR_FAIL(ChronyServer::Required(), error);
    }
    // The scripted server: the fake server's reply, its clock 2 s ahead, on port 123.
    QUdpSocket ahead;
    QVERIFY2(ahead.bind(QHostAddress(QStringLiteral("127.0.0.4")), 123), qPrintable(ahead.errorString()));
    connect(&ahead, &QUdpSocket::readyRead, this, [&ahead] {
        while (ahead.hasPendingDatagrams()) {
            const QNetworkDatagram request = ahead.receiveDatagram();
            ahead.writeDatagram(FakeSntpServer::ReplyTo(request.data(), 2.0), request.senderAddress(),
                                quint16(request.senderPort()));
        }
    });
    const QStringList hosts = truechimers + QStringList{"127.0.0.4"};

    const Run text = RunCommandLine(hosts + QStringList{"-t", "2"});
    QVERIFY2(text.status == 0 && text.out.size() == 5, qPrintable(Describe(text)));
    QVERIFY2(text.out.last().startsWith(u"合意 ") && text.out.last().endsWith(u" 誤った時計: 127.0.0.4 (127.0.0.4:123)"),
             qPrintable(Describe(text)));
    for (const QString &host : truechimers)
        QVERIFY2(text.out.last().contains(QStringLiteral(" %1 (%1:123)").arg(host)), qPrintable(Describe(text)));

    const Run json = RunCommandLine(hosts + QStringList{"-t", "2", "-j"});
    QVERIFY2(json.status == 0, qPrintable(Describe(json)));
    const QJsonObject consensus = JsonLines(json).last().value(QStringLiteral("consensus")).toObject();
    QCOMPARE(consensus.value(QStringLiteral("agreed")), QJsonValue(true));
    QStringList agreeing;
    for (const QJsonValue &server : consensus.value(QStringLiteral("truechimers")).toArray())
        agreeing << server.toObject().value(QStringLiteral("server")).toString();
    QCOMPARE(agreeing, truechimers);
    const QJsonArray falsetickers = consensus.value(QStringLiteral("falsetickers")).toArray();
    QCOMPARE(falsetickers.size(), 1);
    QCOMPARE(falsetickers[0].toObject().value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.4"));
    // The agreed interval holds chronyd's clock, which is this machine's, and not the one 2 s on.
    const double low = consensus.value(QStringLiteral("low")).toDouble();
    const double high = consensus.value(QStringLiteral("high")).toDouble();
    QVERIFY2(low <= high && low > -0.5 && high < 0.5, qPrintable(json.out.last()));

    // As a plugin, given each server by -H: the agreed offset judged, the falseticker a warning.
    QStringList plugin{"-w", "0.5", "-c", "1", "-t", "2"};
    for (const QString &host : hosts)
        plugin << "-H" << host;
    const Run check = RunCommandLine(plugin);
    QVERIFY2(check.status == 1 && check.out.size() == 1, qPrintable(Describe(check)));
    QVERIFY2(check.out[0].startsWith(u"NTP WARNING: Offset ")
                 && check.out[0].contains(u" secs, falsetickers: 127.0.0.4|offset=")
                 && check.out[0].endsWith(u";0.500000;1.000000; truechimers=3 falsetickers=1"),
             qPrintable(Describe(check)));
    // Without the one ahead they agree, and the agreed offset is OK.
    plugin.resize(plugin.size() - 2);
    const Run threeAgree = RunCommandLine(plugin);
    QVERIFY2(threeAgree.status == 0 && threeAgree.out.value(0).startsWith(u"NTP OK: Offset ")
                 && threeAgree.out.value(0).endsWith(u" truechimers=3 falsetickers=0"),
             qPrintable(Describe(threeAgree)));

    const Run metrics = RunCommandLine(hosts + QStringList{"-t", "2", "--format", "openmetrics"});
    QVERIFY2(metrics.status == 0, qPrintable(Describe(metrics)));
    QVERIFY2(metrics.out.contains(u"sntp_falseticker{server=\"127.0.0.4\",address=\"127.0.0.4\",port=\"123\"} 1"),
             qPrintable(Describe(metrics)));
    QVERIFY2(metrics.out.contains(u"sntp_falseticker{server=\"127.0.0.2\",address=\"127.0.0.2\",port=\"123\"} 0"),
             qPrintable(Describe(metrics)));
}

QTEST_GUILESS_MAIN(TestConsensusRun)
#include "tst_consensusrun.moc"
