#include <nts/aead.h>
#include <nts/extensionfields.h>
#include <nts/kerecords.h>
#include <nts/keyexchange.h>
#include <nts/reasons.h>

#include <support/childprocess.h>
#include <support/chronyquery.h>
#include <support/loopbackkerequest.h>
#include <support/netns.h>
#include <support/realpeer.h>
#include <support/testpki.h>
#include <support/waits.h>

#include <QDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace Nts;

// The NTS module against real NTS servers, chronyd and ntpsec's ntpd, on
// ports 4460 and 123 of a namespace's own loopback, with a certificate from
// the test's fresh CA: our key exchange, then requests built with our
// functions that the servers answer authentically, or not at all when forged.
// chronyd as a client proves the servers themselves.
class TestNtsPeers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void keyExchangeThenRequest_isAnsweredAuthentically_data();
    void keyExchangeThenRequest_isAnsweredAuthentically();
    void chronydClient_authenticatesTheServer_data();
    void chronydClient_authenticatesTheServer();

private:
    NtsServing Serving() const;

    std::unique_ptr<TestPki> pki;
    TestPki::Issued certificate;
};

namespace {
constexpr std::uint32_t Token = 0x5eed1234; // the tick token in the transmit seconds
constexpr std::size_t OriginateAt = 24;
constexpr std::size_t TransmitAt = 40;
constexpr int ReplyWaitMs = GenerousWaitMs;

QByteArray Raw(ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

std::uint32_t Be32(ByteView bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8
        | bytes[at + 3];
}

Bytes RequestHeader()
{
    Bytes header(NtpHeaderSize, 0);
    header[0] = 0x23; // version 4, client
    for (int i = 0; i < 4; ++i)
        header[TransmitAt + std::size_t(i)] = std::uint8_t(Token >> (24 - 8 * i));
    return header;
}

// Sends one datagram to 127.0.0.1 `port`; the first reply within the wait, or nothing.
std::optional<Bytes> Exchange(const Bytes &datagram, quint16 port, int waitMs = ReplyWaitMs)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return std::nullopt;
    socket.writeDatagram(Raw(datagram), QHostAddress::LocalHost, port);
    if (!socket.waitForReadyRead(waitMs))
        return std::nullopt;
    const QByteArray reply = socket.receiveDatagram().data();
    return Bytes(reply.begin(), reply.end());
}

QString Describe(const std::variant<VerifiedReply, ReplyRejection> &verified)
{
    if (const auto *rejection = std::get_if<ReplyRejection>(&verified))
        return QString::fromStdString(Code(*rejection));
    return QStringLiteral("verified, %1 cookies").arg(std::get<VerifiedReply>(verified).cookies.size());
}

// Seeds for the fuzzers, where SNTP_NTS_SEED_DIR asks for them: the reply as
// it came, and the key exchange's response re-encoded as the server shaped
// it, its cookies' bytes blanked so that no cookie reaches a file.
void WriteSeeds(const QString &name, const KeyExchangeResult &result, const Bytes &reply)
{
    const QString dir = qEnvironmentVariable("SNTP_NTS_SEED_DIR");
    if (dir.isEmpty())
        return;
    Bytes response;
    Append(response, EncodeRecord({true, std::uint16_t(RecordType::NextProtocol), {0, 0}}));
    Append(response, EncodeRecord({true, std::uint16_t(RecordType::AeadAlgorithm), {0, 15}}));
    if (result.ntpServer != "localhost")
        Append(response, EncodeRecord({false, std::uint16_t(RecordType::NtpServer),
                                       Bytes(result.ntpServer.begin(), result.ntpServer.end())}));
    for (const Bytes &cookie : result.cookies)
        Append(response, EncodeRecord({false, std::uint16_t(RecordType::NewCookie), Bytes(cookie.size(), 0xC0)}));
    Append(response, EncodeRecord({true, std::uint16_t(RecordType::EndOfMessage), {}}));
    QDir().mkpath(dir);
    for (const auto &[suffix, bytes] : {std::pair{"-ke-response", response}, std::pair{"-reply", reply}}) {
        QFile file(QDir(dir).filePath(name + QLatin1String(suffix)));
        if (file.open(QIODevice::WriteOnly))
            file.write(Raw(bytes));
    }
}
} // namespace

void TestNtsPeers::initTestCase()
{
    pki = std::make_unique<TestPki>();
    QString error;
    QVERIFY2(pki->Usable(&error), qPrintable(error));
    certificate = pki->Issue(QStringLiteral("server"), {});
}

NtsServing TestNtsPeers::Serving() const
{
    NtsServing nts;
    nts.certificateFile = certificate.certificateFile;
    nts.keyFile = certificate.keyFile;
    return nts;
}

void TestNtsPeers::keyExchangeThenRequest_isAnsweredAuthentically_data()
{
    QTest::addColumn<NtsPeer>("peer");
    QTest::addColumn<QString>("named");     // the NTP server the key exchange names; empty: none
    QTest::addColumn<QString>("ntpServer"); // the one the client then uses
    QTest::newRow("chronyd") << NtsPeer::Chronyd << "" << "localhost";
    QTest::newRow("chronyd naming its NTP server") << NtsPeer::Chronyd << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("ntpsec") << NtsPeer::Ntpsec << "" << "localhost";
}

void TestNtsPeers::keyExchangeThenRequest_isAnsweredAuthentically()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(NtsPeer, peer);
    QFETCH(QString, named);
    QFETCH(QString, ntpServer);

    NtsServing nts = Serving();
    nts.ntpServer = named;
    ChronyServer chrony;
    NtpsecServer ntpsec;
    if (const QString error = StartNtsPeer(peer, nts, chrony, ntpsec); !error.isEmpty())
        SKIP_OR_FAIL(Required(peer), error);

    const CancelToken cancel;
    KeyExchangeOutcome outcome =
        RunKeyExchange(LoopbackKeRequest(QStringLiteral("localhost"), DefaultKePort, pki->CaFile()), cancel);
    const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
    QVERIFY2(!failure, failure ? Reason(*failure).c_str() : "");
    const KeyExchangeResult &result = std::get<KeyExchangeResult>(outcome);
    qInfo("key exchange: %zu cookies of %zu bytes, %s, %lld ms", result.cookies.size(),
          result.cookies.front().size(), result.tlsVersion.c_str(), static_cast<long long>(result.elapsedMs));
    QVERIFY(result.cookies.size() >= 2);
    QCOMPARE(result.aead, AeadAesSivCmac256);
    QCOMPARE(QString::fromStdString(result.ntpServer), ntpServer);
    QCOMPARE(result.ntpPort, DefaultNtpPort);
    QCOMPARE(QString::fromStdString(result.certificate.issuerCommonName.Raw()), pki->CaCommonName());

    const AesSivCmac256 clientToServer(result.keys.clientToServer);
    const AesSivCmac256 serverToClient(result.keys.serverToClient);
    const std::size_t placeholders = 2;
    const Bytes uniqueId = RandomBytes(UniqueIdSize);
    const Bytes request = BuildRequest(RequestHeader(), uniqueId, result.cookies[0], placeholders, clientToServer,
                                       RandomBytes(NonceSize));
    const std::optional<Bytes> reply = Exchange(request, result.ntpPort);
    QVERIFY2(reply, "no reply to the NTS request");
    const auto verified = VerifyReply(*reply, uniqueId, serverToClient);
    QVERIFY2(std::holds_alternative<VerifiedReply>(verified), qPrintable(Describe(verified)));
    QCOMPARE((*reply)[0] & 7, 4); // mode 4, server
    QCOMPARE(Be32(*reply, OriginateAt), Token);
    QCOMPARE(Be32(*reply, OriginateAt + 4), std::uint32_t(0));
    const std::vector<Bytes> &fresh = std::get<VerifiedReply>(verified).cookies;
    qInfo("reply: %zu bytes, %zu fresh cookies for 1 cookie and %zu placeholders", reply->size(), fresh.size(),
          placeholders);
    QCOMPARE(fresh.size(), 1 + placeholders);
    // A cookie from the reply's encrypted fields serves the next request.
    const Bytes nextId = RandomBytes(UniqueIdSize);
    const std::optional<Bytes> next = Exchange(
        BuildRequest(RequestHeader(), nextId, fresh.front(), 0, clientToServer, RandomBytes(NonceSize)),
        result.ntpPort);
    QVERIFY2(next, "no reply to the request with a fresh cookie");
    const auto nextVerified = VerifyReply(*next, nextId, serverToClient);
    QVERIFY2(std::holds_alternative<VerifiedReply>(nextVerified), qPrintable(Describe(nextVerified)));
    WriteSeeds(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')), result,
               *reply);

    // One bit of the authenticator's tag flipped: the server must not answer with a reply that verifies.
    const Bytes forgedId = RandomBytes(UniqueIdSize);
    Bytes forged = BuildRequest(RequestHeader(), forgedId, result.cookies[1], 0, clientToServer,
                                RandomBytes(NonceSize));
    forged[forged.size() - SivTagSize] ^= 0x01;
    if (const std::optional<Bytes> answer = Exchange(forged, result.ntpPort, 1000)) {
        const auto rejected = VerifyReply(*answer, forgedId, serverToClient);
        qInfo("the forged request was answered: %zu bytes, stratum %d, %s", answer->size(), (*answer)[1],
              qPrintable(Describe(rejected)));
        QVERIFY2(!std::holds_alternative<VerifiedReply>(rejected), "a forged request got an authentic reply");
    } else {
        qInfo("the forged request was not answered");
    }
}

void TestNtsPeers::chronydClient_authenticatesTheServer_data()
{
    AddNtsPeerRows();
}

void TestNtsPeers::chronydClient_authenticatesTheServer()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(NtsPeer, peer);
    ChronyServer chrony;
    NtpsecServer ntpsec;
    if (const QString error = StartNtsPeer(peer, Serving(), chrony, ntpsec); !error.isEmpty())
        SKIP_OR_FAIL(Required(peer), error);
    QString error;
    const QString binary = ChronyServer::Locate(&error);
    QVERIFY2(!binary.isEmpty(), qPrintable(error));
    QTemporaryDir dir;
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    DieWithParent(client);
    client.start(binary, ChronydNtsArguments(QStringLiteral("127.0.0.1"), pki->CaFile(),
                                             dir.filePath(QStringLiteral("client.pid"))));
    QVERIFY2(client.waitForFinished(30000), "chronyd -Q did not finish");
    const QString output = QString::fromLocal8Bit(client.readAll());
    QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("System clock wrong by")), qPrintable(output));
}

QTEST_GUILESS_MAIN(TestNtsPeers)
#include "tst_ntspeers.moc"
