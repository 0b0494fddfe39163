#include <nts/kerecords.h>
#include <nts/keyexchange.h>
#include <nts/reasons.h>

#include <support/loopbackkerequest.h>
#include <support/netns.h>
#include <support/ntskeserver.h>
#include <support/testpki.h>
#include <support/waits.h>

#include <QtTest>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Nts;

// The key-exchange client against TLS servers of the test's own on
// 127.0.0.1, with certificates made afresh for the run: what a good
// exchange gives, and each way one fails.
class TestKeyExchange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void runKeyExchange_succeeds_data();
    void runKeyExchange_succeeds();
    void runKeyExchange_trustsSslCertFile();
    void runKeyExchange_fails_data();
    void runKeyExchange_fails();
    void runKeyExchange_closedPortIsRefused();
    void runKeyExchange_withoutRouteFails();
    void runKeyExchange_cancelMidHandshakeReturns();

private:
    std::unique_ptr<TestPki> pki;
    QHash<QString, TestPki::Issued> certificates;
};

namespace {
using Kind = KeyExchangeFailureKind;

QByteArray Raw(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

Bytes Encoded(bool critical, RecordType type, const QByteArray &bodyHex)
{
    const QByteArray body = QByteArray::fromHex(bodyHex);
    return EncodeRecord({critical, std::uint16_t(type), Bytes(body.begin(), body.end())});
}

QByteArray Response(std::initializer_list<Bytes> records)
{
    QByteArray joined;
    for (const Bytes &record : records)
        joined += Raw(record);
    return joined;
}

const Bytes Ntpv4 = Encoded(true, RecordType::NextProtocol, "0000");
const Bytes Siv = Encoded(false, RecordType::AeadAlgorithm, "000f");
const Bytes Cookie1 = Encoded(false, RecordType::NewCookie, QByteArray(100, 'a'));
const Bytes Cookie2 = Encoded(false, RecordType::NewCookie, QByteArray(100, 'b'));
const Bytes End = Encoded(true, RecordType::EndOfMessage, "");
const QByteArray GoodResponse = Response({Ntpv4, Siv, Cookie1, Cookie2, End});

NtsKeServer::Options Serving(const TestPki::Issued &certificate, const QByteArray &response)
{
    NtsKeServer::Options options;
    options.certificateFile = certificate.certificateFile;
    options.keyFile = certificate.keyFile;
    options.response = response;
    return options;
}

TestPki::Request Valid(long fromSeconds, long forSeconds)
{
    TestPki::Request request;
    request.validFromSeconds = fromSeconds;
    request.validForSeconds = forSeconds;
    return request;
}

QString Describe(const KeyExchangeOutcome &outcome)
{
    if (const auto *failure = std::get_if<KeyExchangeFailure>(&outcome))
        return QStringLiteral("failure %1: %2")
            .arg(QString::fromStdString(Code(failure->kind)), QString::fromStdString(Reason(*failure)));
    return QStringLiteral("success");
}

QByteArray KeyBytes(const SessionKey &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.Material().data()), int(key.Material().size()));
}

QByteArray KeyBytes(const std::array<std::uint8_t, 32> &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), int(key.size()));
}
} // namespace

void TestKeyExchange::initTestCase()
{
    pki = std::make_unique<TestPki>();
    QString error;
    QVERIFY2(pki->Usable(&error), qPrintable(error));
    const long day = 86400;
    certificates.insert("good", pki->Issue("good", {}));
    TestPki::Request selfSigned;
    selfSigned.selfSigned = true;
    certificates.insert("self-signed", pki->Issue("self-signed", selfSigned));
    TestPki::Request otherName;
    otherName.commonName = "other.example";
    otherName.dnsNames = QStringList{"other.example"};
    otherName.ipAddresses = QStringList{"127.0.0.2"};
    certificates.insert("other name", pki->Issue("other-name", otherName));
    certificates.insert("expired", pki->Issue("expired", Valid(-2 * day, day)));
    certificates.insert("not yet valid", pki->Issue("not-yet-valid", Valid(day, day)));
    for (const TestPki::Issued &issued : std::as_const(certificates))
        QVERIFY2(QFileInfo::exists(issued.certificateFile), qPrintable(issued.certificateFile));
}

void TestKeyExchange::runKeyExchange_succeeds_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustTheCertificateItself");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("ntpServer");
    QTest::addColumn<int>("ntpPort");
    QTest::newRow("host name: SNI and the DNS name checked")
        << "localhost" << false << GoodResponse << "localhost" << "localhost" << 123;
    QTest::newRow("IP literal: no SNI, the IP address checked")
        << "127.0.0.1" << false << GoodResponse << "" << "127.0.0.1" << 123;
    QTest::newRow("the extra file holds the server's own certificate")
        << "localhost" << true << GoodResponse << "localhost" << "localhost" << 123;
    QTest::newRow("server and port named by the server")
        << "localhost" << false
        << Response({Ntpv4, Siv, Encoded(false, RecordType::NtpServer, QByteArray("127.0.0.3").toHex()),
                     Encoded(false, RecordType::NtpPort, "2b67"), Cookie1, Cookie2, End})
        << "localhost" << "127.0.0.3" << 11111;
}

void TestKeyExchange::runKeyExchange_succeeds()
{
    QFETCH(QString, host);
    QFETCH(bool, trustTheCertificateItself);
    QFETCH(QByteArray, response);
    QFETCH(QString, serverName);
    QFETCH(QString, ntpServer);
    QFETCH(int, ntpPort);
    NtsKeServer server;
    QString error;
    QVERIFY2(server.Start(Serving(certificates["good"], response), &error), qPrintable(error));
    const CancelToken cancel;
    const std::int64_t before = std::time(nullptr);
    const QString trustFile = trustTheCertificateItself ? certificates["good"].certificateFile : pki->CaFile();
    KeyExchangeOutcome outcome = RunKeyExchange(LoopbackKeRequest(host, server.Port(), trustFile), cancel);
    QVERIFY2(std::holds_alternative<KeyExchangeResult>(outcome), qPrintable(Describe(outcome)));
    const KeyExchangeResult &result = std::get<KeyExchangeResult>(outcome);

    QCOMPARE(server.LastRequest(), Raw(BuildKeRequest()));
    QCOMPARE(server.LastServerName(), serverName);
    QCOMPARE(result.cookies.size(), std::size_t(2));
    QCOMPARE(Raw(result.cookies[0]), QByteArray::fromHex(QByteArray(100, 'a')));
    QCOMPARE(result.aead, AeadAesSivCmac256);
    QCOMPARE(QString::fromStdString(result.ntpServer), ntpServer);
    QCOMPARE(int(result.ntpPort), ntpPort);
    QCOMPARE(QString::fromStdString(result.tlsVersion), QStringLiteral("TLSv1.3"));
    QVERIFY(result.elapsedMs >= 0);
    QCOMPARE(QString::fromStdString(result.certificate.subjectCommonName.Raw()), QStringLiteral("localhost"));
    QCOMPARE(QString::fromStdString(result.certificate.issuerCommonName.Raw()), pki->CaCommonName());
    // Issued an hour ago for a day.
    QVERIFY(std::abs(result.certificate.notAfter - (before + 23 * 3600)) < 120);
    // Both ends derived the same keys, one per direction.
    const NtsKeServer::ExportedKeys serverKeys = server.LastKeys();
    QCOMPARE(KeyBytes(result.keys.clientToServer), KeyBytes(serverKeys.clientToServer));
    QCOMPARE(KeyBytes(result.keys.serverToClient), KeyBytes(serverKeys.serverToClient));
    QVERIFY(KeyBytes(result.keys.clientToServer) != KeyBytes(result.keys.serverToClient));
}

void TestKeyExchange::runKeyExchange_trustsSslCertFile()
{
    NtsKeServer server;
    QString error;
    QVERIFY2(server.Start(Serving(certificates["good"], GoodResponse), &error), qPrintable(error));
    const QByteArray before = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", pki->CaFile().toLocal8Bit());
    const CancelToken cancel;
    const KeyExchangeOutcome outcome = RunKeyExchange(LoopbackKeRequest("localhost", server.Port(), {}), cancel);
    if (before.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", before);
    QVERIFY2(std::holds_alternative<KeyExchangeResult>(outcome), qPrintable(Describe(outcome)));
}

void TestKeyExchange::runKeyExchange_fails_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("trust"); // "ca", "none" or "missing"
    QTest::addColumn<int>("alpn");
    QTest::addColumn<bool>("tls12Only");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    const int ntske = int(NtsKeServer::Alpn::Ntske);
    const auto row = [&](const char *name, const char *certificate, const char *host, const char *trust, int alpn,
                         bool tls12Only, bool silent, const QByteArray &response, Kind kind,
                         const char *detail = "", bool reset = false) {
        QTest::newRow(name) << certificate << host << trust << alpn << tls12Only << silent << reset << response
                            << int(kind) << detail;
    };
    row("CA not trusted", "good", "localhost", "none", ntske, false, false, GoodResponse, Kind::CertificateUntrusted);
    row("self-signed certificate", "self-signed", "localhost", "ca", ntske, false, false, GoodResponse,
        Kind::CertificateUntrusted);
    row("certificate for another host name", "other name", "localhost", "ca", ntske, false, false, GoodResponse,
        Kind::CertificateNameMismatch);
    row("certificate for another IP address", "other name", "127.0.0.1", "ca", ntske, false, false, GoodResponse,
        Kind::CertificateNameMismatch);
    row("expired certificate", "expired", "localhost", "ca", ntske, false, false, GoodResponse,
        Kind::CertificateExpired);
    row("certificate not yet valid", "not yet valid", "localhost", "ca", ntske, false, false, GoodResponse,
        Kind::CertificateNotYetValid);
    row("extra trust file missing", "good", "localhost", "missing", ntske, false, false, GoodResponse,
        Kind::TrustFileUnreadable);
    row("TLS 1.2 only", "good", "localhost", "ca", ntske, true, false, GoodResponse, Kind::TlsFailed,
        "protocol version");
    row("server that never answers", "good", "localhost", "ca", ntske, false, true, GoodResponse, Kind::Timeout);
    row("server that resets the connection", "good", "localhost", "ca", ntske, false, false, GoodResponse,
        Kind::TlsFailed, "接続が切れました", true);
    row("TLS server with another ALPN", "good", "localhost", "ca", int(NtsKeServer::Alpn::Other), false, false,
        GoodResponse, Kind::NotNtske, "ntske/1");
    row("TLS server without ALPN", "good", "localhost", "ca", int(NtsKeServer::Alpn::Ignore), false, false,
        GoodResponse, Kind::NotNtske, "ntske/1");
    row("Error record", "good", "localhost", "ca", ntske, false, false,
        Response({Encoded(true, RecordType::Error, "0001"), End}), Kind::ServerError, "");
    row("Warning record", "good", "localhost", "ca", ntske, false, false,
        Response({Ntpv4, Siv, Encoded(true, RecordType::Warning, "0001"), Cookie1, End}), Kind::ServerWarning,
        "コード 1");
    row("no cookie", "good", "localhost", "ca", ntske, false, false, Response({Ntpv4, Siv, End}), Kind::NoCookie);
    row("response cut short, then closed", "good", "localhost", "ca", ntske, false, false,
        GoodResponse.left(GoodResponse.size() - 6), Kind::NotNtske, "途中で切れています");
    row("closed without End of Message", "good", "localhost", "ca", ntske, false, false,
        Response({Ntpv4, Siv, Cookie1}), Kind::NotNtske, "End of Message");
    row("closed without a word", "good", "localhost", "ca", ntske, false, false, QByteArray(), Kind::NotNtske,
        "End of Message");
    row("NTPv4 not offered", "good", "localhost", "ca", ntske, false, false,
        Response({Encoded(true, RecordType::NextProtocol, ""), Siv, Cookie1, End}), Kind::Unsupported, "NTPv4");
    row("another AEAD", "good", "localhost", "ca", ntske, false, false,
        Response({Ntpv4, Encoded(false, RecordType::AeadAlgorithm, "0011"), Cookie1, End}), Kind::Unsupported,
        "AEAD_AES_SIV_CMAC_256");
    const Bytes huge = EncodeRecord({false, 0x4000, Bytes(65535, 0)});
    row("response without end beyond the size limit", "good", "localhost", "ca", ntske, false, false,
        Response({Ntpv4, Siv, huge, huge, End}), Kind::NotNtske, "大きすぎます");
    row("not NTS-KE records", "good", "localhost", "ca", ntske, false, false,
        QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n"), Kind::NotNtske);
}

void TestKeyExchange::runKeyExchange_fails()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(QString, trust);
    QFETCH(int, alpn);
    QFETCH(bool, tls12Only);
    QFETCH(bool, silent);
    QFETCH(bool, reset);
    QFETCH(QByteArray, response);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    NtsKeServer server;
    QString error;
    NtsKeServer::Options options = Serving(certificates[certificate], response);
    options.alpn = NtsKeServer::Alpn(alpn);
    options.tls12Only = tls12Only;
    options.silent = silent;
    options.reset = reset;
    QVERIFY2(server.Start(options, &error), qPrintable(error));
    const QString trustFile = trust == "ca" ? pki->CaFile()
        : trust == "missing"                ? pki->CaFile() + QStringLiteral(".missing")
                                            : QString();
    // A silent server is left to the exchange's own deadline: the wait for it is long, yet
    // shorter than twenty such deadlines, so a deadline stretched on the way is seen.
    const int deadlineMs = silent ? 1000 : 10000;
    const KeyExchangeRequest request = LoopbackKeRequest(host, server.Port(), trustFile, deadlineMs);
    CancelToken cancel;
    std::atomic<bool> ended = false;
    KeyExchangeOutcome outcome = KeyExchangeFailure{};
    std::thread run([&] {
        outcome = RunKeyExchange(request, cancel);
        ended = true;
    });
    const bool endedInTime = QTest::qWaitFor([&] { return ended.load(); }, silent ? 15000 : GenerousWaitMs);
    cancel.Cancel();
    run.join();
    QVERIFY2(endedInTime, "the exchange's end by its own deadline");
    const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
    QVERIFY2(failure, qPrintable(Describe(outcome)));
    QCOMPARE(QString::fromStdString(Code(failure->kind)), QString::fromStdString(Code(Kind(kind))));
    QCOMPARE(int(failure->kind), kind);
    QVERIFY2(QString::fromStdString(Reason(*failure)).contains(detail), qPrintable(Describe(outcome)));
    if (failure->kind == Kind::ServerError || failure->kind == Kind::ServerWarning)
        QCOMPARE(failure->serverErrorCode, std::uint16_t(1));
}

void TestKeyExchange::runKeyExchange_closedPortIsRefused()
{
    // A bound socket that does not listen holds the port, and is refused.
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const CancelToken cancel;
    const KeyExchangeOutcome outcome =
        RunKeyExchange(LoopbackKeRequest("localhost", ntohs(address.sin_port), pki->CaFile()), cancel);
    close(holder);
    const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
    QVERIFY2(failure && failure->kind == Kind::Refused, qPrintable(Describe(outcome)));
}

void TestKeyExchange::runKeyExchange_withoutRouteFails()
{
    // Inside a namespace whose loopback is down, 127.0.0.1 has no route.
    NETNS_RUN_INSIDE(Netns::Options{false, false});
    const CancelToken cancel;
    const KeyExchangeOutcome outcome = RunKeyExchange(LoopbackKeRequest("localhost", DefaultKePort, pki->CaFile()), cancel);
    const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
    QVERIFY2(failure && failure->kind == Kind::NoRoute, qPrintable(Describe(outcome)));
}

void TestKeyExchange::runKeyExchange_cancelMidHandshakeReturns()
{
    // A server that takes the connection and never answers the ClientHello;
    // the deadline is far beyond the test's timeout, so only the cancel ends the run.
    NtsKeServer server;
    QString error;
    NtsKeServer::Options options = Serving(certificates["good"], {});
    options.silent = true;
    QVERIFY2(server.Start(options, &error), qPrintable(error));
    CancelToken cancel;
    KeyExchangeOutcome outcome = KeyExchangeFailure{};
    const KeyExchangeRequest request = LoopbackKeRequest("localhost", server.Port(), pki->CaFile(), 600000);
    std::thread run([&] { outcome = RunKeyExchange(request, cancel); });
    QTest::qWait(200);
    cancel.Cancel();
    run.join();
    const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
    QVERIFY2(failure && failure->kind == Kind::Cancelled, qPrintable(Describe(outcome)));
}

QTEST_GUILESS_MAIN(TestKeyExchange)
#include "tst_keyexchange.moc"
