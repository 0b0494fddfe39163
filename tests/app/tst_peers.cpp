#include <support/netns.h>
#include <support/realpeer.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>

// The command line against real NTP servers on port 123 of a namespace's own
// loopback, read side by side with python3-ntplib and ntpdig: what it decodes
// from the same server must be what they decode.
class TestPeers : public QObject {
    Q_OBJECT

public:
    enum class Server { Chronyd, ChronydUnsynchronised, NtpsecOrphan };

private slots:
    void initTestCase();
    void query_decodesAsPeerClients_data();
    void query_decodesAsPeerClients();
    void query_kissOfDeath();
    void query_interleavedWhereServed_data();
    void query_interleavedWhereServed();
};
Q_DECLARE_METATYPE(TestPeers::Server)

namespace {
// Debian's own interpreter, which has python3-ntplib; the PATH's may be another.
constexpr char Python[] = "/usr/bin/python3";
// The root delay and dispersion fields count 2^-16 s.
constexpr double ShortFormatResolution = 1.0 / 65536;
// The header fields every client must decode alike.
constexpr std::array ExactFields{"version", "leap", "mode", "stratum", "refid", "poll", "precision"};
// The fields of 2^-16 s, which may grow between two queries.
constexpr std::array ShortFormatFields{"root_delay", "root_dispersion"};

struct Run {
    int status = -1; // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// Runs a client to its end; bounded generously for a busy machine under ASan.
Run RunClient(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the query needs no display
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        run.err = program.toUtf8() + " did not start or finish: " + process.errorString().toUtf8();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QList<QJsonObject> JsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!line.trimmed().isEmpty() && !object.contains(QStringLiteral("summary")))
            objects << object;
    }
    return objects;
}

QString Describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.status)
        .arg(QString::fromUtf8(run.out), QString::fromUtf8(run.err));
}

// Where our decoding of a reply differs from ntplib's of the replies just
// before and just after it: empty when it does not. The header fields must be
// equal; the root delay and dispersion, which may grow meanwhile, must lie
// within ntplib's two readings, give or take the fields' resolution.
QString Disagreement(const QJsonObject &ours, const QJsonObject &before, const QJsonObject &after)
{
    for (const char *name : ExactFields) {
        const QLatin1String field(name);
        if (ours.value(field) != before.value(field) || ours.value(field) != after.value(field))
            return QStringLiteral("%1: ours %2, ntplib %3 and %4")
                .arg(field, ours.value(field).toVariant().toString(), before.value(field).toVariant().toString(),
                     after.value(field).toVariant().toString());
    }
    for (const char *name : ShortFormatFields) {
        const QLatin1String field(name);
        const double value = ours.value(field).toDouble();
        const double low = std::min(before.value(field).toDouble(), after.value(field).toDouble());
        const double high = std::max(before.value(field).toDouble(), after.value(field).toDouble());
        if (!ours.value(field).isDouble() || value <= low - ShortFormatResolution
            || value >= high + ShortFormatResolution)
            return QStringLiteral("%1: ours %2, ntplib %3 to %4").arg(field).arg(value).arg(low).arg(high);
    }
    return {};
}

Run Ours(const QStringList &arguments)
{
    return RunClient(QStringLiteral(SNTPCLIENT_BINARY), arguments);
}

Run Ntplib(const QString &host, bool version3)
{
    QStringList arguments{QStringLiteral(SNTP_NTPLIB_JSON), host};
    if (version3)
        arguments << QStringLiteral("-3");
    return RunClient(QString::fromLatin1(Python), arguments);
}

Run Ntpdig(const QString &host)
{
    return RunClient(QStandardPaths::findExecutable(QStringLiteral("ntpdig")), {QStringLiteral("-j"), host});
}

// What is missing for these tests, if anything.
QString MissingPeerClient()
{
    if (!QFileInfo(QStringLiteral(SNTPCLIENT_BINARY)).isExecutable())
        return QStringLiteral("%1 was not built").arg(QStringLiteral(SNTPCLIENT_BINARY));
    QProcess python;
    python.start(QString::fromLatin1(Python), {QStringLiteral("-c"), QStringLiteral("import ntplib")});
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("%1 cannot import ntplib (scripts/install-deps.sh test)").arg(Python);
    if (QStandardPaths::findExecutable(QStringLiteral("ntpdig")).isEmpty())
        return QStringLiteral("ntpdig is not installed (scripts/install-deps.sh test)");
    return {};
}
} // namespace

void TestPeers::initTestCase()
{
    if (const QString missing = MissingPeerClient(); !missing.isEmpty())
        SKIP_OR_FAIL(NtpsecServer::Required(), missing);
}

void TestPeers::query_decodesAsPeerClients_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("version3");
    QTest::addColumn<bool>("synchronised");
    QTest::newRow("chronyd, version 4") << Server::Chronyd << false << true;
    QTest::newRow("chronyd, version 3") << Server::Chronyd << true << true;
    // The only server here whose root delay and dispersion are not zero: 1 s each.
    QTest::newRow("chronyd unsynchronised") << Server::ChronydUnsynchronised << false << false;
    QTest::newRow("ntpsec orphan, version 4") << Server::NtpsecOrphan << false << true;
    QTest::newRow("ntpsec orphan, version 3") << Server::NtpsecOrphan << true << true;
}

void TestPeers::query_decodesAsPeerClients()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(Server, server);
    QFETCH(bool, version3);
    QFETCH(bool, synchronised);

    // Both on port 123, on two loopback addresses, as they would be on a network.
    ChronyServer chrony;
    NtpsecServer ntpsec;
    QString error;
    QString host;
    if (server != Server::NtpsecOrphan) {
        host = QStringLiteral("127.0.0.2");
        if (!chrony.Start(&error, {.address = QHostAddress(host),
                                   .port = 123,
                                   .localReference = server == Server::Chronyd}))
            SKIP_OR_FAIL(ChronyServer::Required(), error);
    } else {
        host = ntpsec.Address().toString();
        if (!ntpsec.Start(NtpsecServer::Mode::Orphan, &error))
            SKIP_OR_FAIL(NtpsecServer::Required(), error);
    }

    // ntplib just before and just after ours: the root dispersion may grow meanwhile.
    const Run before = Ntplib(host, version3);
    QStringList arguments{host, QStringLiteral("-n"), QStringLiteral("3"),
                          QStringLiteral("-i"), QStringLiteral("0.2"), QStringLiteral("-j")};
    if (version3)
        arguments << QStringLiteral("-3");
    const Run ours = Ours(arguments);
    const Run after = Ntplib(host, version3);
    const Run dig = Ntpdig(host);

    QVERIFY2(before.status == 0 && after.status == 0, qPrintable(Describe(before) + Describe(after)));
    // Only a usable reply gives a verdict, so only that is success.
    QVERIFY2((ours.status == 0) == synchronised, qPrintable(Describe(ours)));
    // ntpdig refuses an unsynchronised server's reply.
    QVERIFY2((dig.status == 0) == synchronised, qPrintable(Describe(dig)));
    const QJsonObject first = JsonLines(before.out).value(0);
    const QJsonObject last = JsonLines(after.out).value(0);
    const QList<QJsonObject> replies = JsonLines(ours.out);
    const QJsonObject digged = JsonLines(dig.out).value(0);
    QCOMPARE(replies.size(), 3);
    for (const QJsonObject &reply : replies) {
        QCOMPARE(reply.value(QStringLiteral("server")).toString(), host);
        QCOMPARE(reply.value(QStringLiteral("address")).toString(), host);
        QCOMPARE(reply.value(QStringLiteral("port")).toInt(), 123);
        const QString disagreement = Disagreement(reply, first, last);
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
        QCOMPARE(reply.value(QStringLiteral("version")).toInt(), version3 ? 3 : 4);
        QCOMPARE(reply.value(QStringLiteral("synchronised")), QJsonValue(synchronised));
        QCOMPARE(reply.value(QStringLiteral("usable")), QJsonValue(synchronised));
        QCOMPARE(reply.value(QStringLiteral("error")).toString(), synchronised ? QString() : QStringLiteral("unusable"));
        if (synchronised) {
            QCOMPARE(reply.value(QStringLiteral("stratum")), digged.value(QStringLiteral("stratum")));
            QCOMPARE(reply.value(QStringLiteral("kod")), QJsonValue(QJsonValue::Null));
        }

        // The figures from the four timestamps, with the sign that says the local clock is behind.
        const double t1 = reply.value(QStringLiteral("t1")).toDouble();
        const double t2 = reply.value(QStringLiteral("t2")).toDouble();
        const double t3 = reply.value(QStringLiteral("t3")).toDouble();
        const double t4 = reply.value(QStringLiteral("t4")).toDouble();
        // Unix seconds as doubles keep about 0.2 µs.
        constexpr double Rounding = 1e-6;
        QVERIFY(t1 <= t4 && t2 <= t3);
        // An unsynchronised server's timestamps give no offset.
        if (synchronised)
            QVERIFY(std::abs(reply.value(QStringLiteral("offset")).toDouble() - ((t2 - t1) + (t3 - t4)) / 2) < Rounding);
        else
            QVERIFY(reply.value(QStringLiteral("offset")).isNull());
        QVERIFY(std::abs(reply.value(QStringLiteral("round_trip")).toDouble() - (t4 - t1)) < Rounding);
    }

    // Offsets depend on the machine: shown, never bounded.
    QStringList offsets;
    for (const QJsonObject &reply : replies)
        offsets << QString::number(reply.value(QStringLiteral("offset")).toDouble() * 1e6, 'f', 1);
    const QString digOffset = synchronised
        ? QString::number(digged.value(QStringLiteral("offset")).toDouble() * 1e6, 'f', 1)
        : QStringLiteral("(refused)");
    qInfo("offsets in µs: ours %s; ntplib %.1f, %.1f; ntpdig %s", qPrintable(offsets.join(QStringLiteral(", "))),
          first.value(QStringLiteral("offset")).toDouble() * 1e6, last.value(QStringLiteral("offset")).toDouble() * 1e6,
          qPrintable(digOffset));
}

void TestPeers::query_kissOfDeath()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    NtpsecServer ntpsec;
    QString error;
    if (!ntpsec.Start(NtpsecServer::Mode::Unsynchronised, &error))
        SKIP_OR_FAIL(NtpsecServer::Required(), error);
    const QString host = ntpsec.Address().toString();

    const Run before = Ntplib(host, false);
    const Run text = Ours({host, QStringLiteral("--log")});
    const Run json = Ours({QStringLiteral("--query"), host, QStringLiteral("-j")});
    const Run after = Ntplib(host, false);
    const Run dig = Ntpdig(host);

    // A reply did come, but one that gives no verdict: both runs say so by their status.
    QVERIFY2(text.status == 1, qPrintable(Describe(text)));
    QVERIFY2(json.status == 1, qPrintable(Describe(json)));
    const QStringList lines = QString::fromUtf8(text.out).split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("\tKoDコード = INIT (関連付けはまだ一度も同期していません)")),
             qPrintable(Describe(text)));
    QVERIFY2(lines.contains(QStringLiteral("★サーバーがKiss-o'-Death (INIT) で応答したため、この結果は使えません。")),
             qPrintable(Describe(text)));

    const QList<QJsonObject> replies = JsonLines(json.out);
    QCOMPARE(replies.size(), 1);
    const QJsonObject &reply = replies.first();
    QCOMPARE(reply.value(QStringLiteral("kod")).toString(), QStringLiteral("INIT"));
    QCOMPARE(reply.value(QStringLiteral("synchronised")), QJsonValue(false));
    QCOMPARE(reply.value(QStringLiteral("usable")), QJsonValue(false));
    QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("unusable"));
    QCOMPARE(reply.value(QStringLiteral("stratum")).toInt(), 0);
    QCOMPARE(reply.value(QStringLiteral("leap")).toInt(), 3);
    QCOMPARE(reply.value(QStringLiteral("refid")).toString(), QStringLiteral("73.78.73.84")); // "INIT"

    // The peers saw the same: ntplib decodes it alike (here the root
    // dispersion grows from zero as the server waits), ntpdig refuses it.
    QVERIFY2(before.status == 0 && after.status == 0, qPrintable(Describe(before) + Describe(after)));
    const QJsonObject first = JsonLines(before.out).value(0);
    const QJsonObject last = JsonLines(after.out).value(0);
    const QString disagreement = Disagreement(reply, first, last);
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
    QVERIFY2(dig.status != 0 && dig.err.contains("KOD"), qPrintable(Describe(dig)));
    qInfo("root dispersion in s: ours %.9g, ntplib %.9g then %.9g",
          reply.value(QStringLiteral("root_dispersion")).toDouble(),
          first.value(QStringLiteral("root_dispersion")).toDouble(),
          last.value(QStringLiteral("root_dispersion")).toDouble());
}

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"

void TestPeers::query_interleavedWhereServed_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("interleaved"); // the later replies come in interleaved form
    QTest::addColumn<int>("fallbacks");    // lines saying the server answers in basic form
    QTest::newRow("chronyd: a run asks in interleaved mode") << Server::Chronyd << QStringList() << true << 0;
    QTest::newRow("chronyd with --basic") << Server::Chronyd << QStringList{QStringLiteral("--basic")} << false << 0;
    QTest::newRow("ntpsec: basic from the second answer on, said once") << Server::NtpsecOrphan << QStringList()
                                                                        << false << 1;
}

void TestPeers::query_interleavedWhereServed()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(Server, server);
    QFETCH(QStringList, extra);
    QFETCH(bool, interleaved);
    QFETCH(int, fallbacks);
    ChronyServer chrony;
    NtpsecServer ntpsec;
    QString error;
    QString host = QStringLiteral("127.0.0.2");
    if (server == Server::Chronyd) {
        if (!chrony.Start(&error, {.address = QHostAddress(host), .port = 123}))
            SKIP_OR_FAIL(ChronyServer::Required(), error);
    } else {
        host = ntpsec.Address().toString();
        if (!ntpsec.Start(NtpsecServer::Mode::Orphan, &error))
            SKIP_OR_FAIL(NtpsecServer::Required(), error);
    }

    // The notice goes to stderr, so that stdout stays JSON.
    const Run ours = Ours(QStringList{host, QStringLiteral("-n"), QStringLiteral("5"), QStringLiteral("-i"),
                                      QStringLiteral("0.2"), QStringLiteral("-j")}
                          + extra);
    QVERIFY2(ours.status == 0, qPrintable(Describe(ours)));
    const QList<QJsonObject> replies = JsonLines(ours.out);
    QCOMPARE(replies.size(), 5);
    // The first is basic; chronyd may answer the first interleaved request in basic form too.
    QCOMPARE(replies[0].value(QStringLiteral("interleaved")), QJsonValue(false));
    for (qsizetype i = 2; i < replies.size(); ++i) {
        QCOMPARE(replies[i].value(QStringLiteral("interleaved")), QJsonValue(interleaved));
        // Interleaved, t1, t2 and t4 are the exchange before's and t3 the server's true send in it: in order still.
        const double t1 = replies[i].value(QStringLiteral("t1")).toDouble();
        const double t2 = replies[i].value(QStringLiteral("t2")).toDouble();
        const double t3 = replies[i].value(QStringLiteral("t3")).toDouble();
        const double t4 = replies[i].value(QStringLiteral("t4")).toDouble();
        QVERIFY2(t1 <= t4 && t2 <= t3, qPrintable(Describe(ours)));
    }
    const QString fallback = QStringLiteral("★サーバーがインターリーブモードで応答しないため、基本モードで問い合わせます。");
    QCOMPARE(QString::fromUtf8(ours.err).count(fallback), fallbacks);
}
