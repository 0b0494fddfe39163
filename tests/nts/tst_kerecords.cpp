#include <nts/kerecords.h>

#include <QtTest>

using namespace Nts;

// NTS-KE records: the request's exact bytes, where a response ends in a
// stream, and every way a server's response is refused.
class TestKeRecords : public QObject {
    Q_OBJECT

private slots:
    void buildKeRequest_isCriticalNextProtocolAeadAndEnd();
    void encodeRecord_data();
    void encodeRecord();
    void frameResponse_data();
    void frameResponse();
    void frameResponse_everyPrefixOfAResponseIsIncomplete();
    void parseKeResponse_accepts_data();
    void parseKeResponse_accepts();
    void parseKeResponse_refuses_data();
    void parseKeResponse_refuses();
    void parseKeResponse_keepsAtMostMaxCookies();
};

namespace {
QByteArray Hex(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex();
}

Bytes FromHex(const char *hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        Append(joined, part);
    return joined;
}

Bytes R(bool critical, RecordType type, const char *bodyHex)
{
    return EncodeRecord({critical, std::uint16_t(type), FromHex(bodyHex)});
}

Bytes Unknown(bool critical, std::uint16_t type)
{
    return EncodeRecord({critical, type, FromHex("0102")});
}

const Bytes End = R(true, RecordType::EndOfMessage, "");
const Bytes Ntpv4 = R(true, RecordType::NextProtocol, "0000");
const Bytes Siv = R(false, RecordType::AeadAlgorithm, "000f");
const Bytes Cookie1 = R(false, RecordType::NewCookie, "c001c001");
const Bytes Cookie2 = R(false, RecordType::NewCookie, "c002c002c002");

// What a parse came to, as one comparable text.
QString Outcome(const std::variant<KeResponse, ResponseFailure> &parsed)
{
    if (const auto *failure = std::get_if<ResponseFailure>(&parsed))
        return QStringLiteral("fault %1 code %2 record %3")
            .arg(int(failure->fault))
            .arg(failure->errorCode)
            .arg(failure->recordType);
    const KeResponse &response = std::get<KeResponse>(parsed);
    QStringList cookies;
    for (const Bytes &cookie : response.cookies)
        cookies << QString::fromLatin1(Hex(cookie));
    return QStringLiteral("protocol %1 aead %2 cookies [%3] server %4 port %5")
        .arg(response.nextProtocol)
        .arg(response.aead)
        .arg(cookies.join(QLatin1Char(' ')),
             response.ntpServer ? QString::fromStdString(*response.ntpServer) : QStringLiteral("-"),
             response.ntpPort ? QString::number(*response.ntpPort) : QStringLiteral("-"));
}

QString Fault(ResponseFault fault, int record = 0, int code = 0)
{
    return QStringLiteral("fault %1 code %2 record %3").arg(int(fault)).arg(code).arg(record);
}
} // namespace

void TestKeRecords::buildKeRequest_isCriticalNextProtocolAeadAndEnd()
{
    // 8001 0002 0000: critical Next Protocol, NTPv4; 8004 0002 000f: critical
    // AEAD, AES-SIV-CMAC-256; 8000 0000: critical End of Message.
    QCOMPARE(Hex(BuildKeRequest()), QByteArray("800100020000" "80040002000f" "80000000"));
}

void TestKeRecords::encodeRecord_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bodyHex");
    QTest::addColumn<QByteArray>("expectedHex");
    QTest::newRow("critical bit is the top bit") << true << 7 << QByteArray("007b") << QByteArray("80070002007b");
    QTest::newRow("not critical") << false << 5 << QByteArray("aabbcc") << QByteArray("00050003aabbcc");
    QTest::newRow("empty body") << true << 0 << QByteArray() << QByteArray("80000000");
    QTest::newRow("type's own top bit does not leak") << false << 0x8005 << QByteArray() << QByteArray("00050000");
}

void TestKeRecords::encodeRecord()
{
    QFETCH(bool, critical);
    QFETCH(int, type);
    QFETCH(QByteArray, bodyHex);
    QFETCH(QByteArray, expectedHex);
    QCOMPARE(Hex(EncodeRecord({critical, std::uint16_t(type), FromHex(bodyHex.constData())})), expectedHex);
}

void TestKeRecords::frameResponse_data()
{
    QTest::addColumn<QByteArray>("streamHex");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("length");
    const auto hex = [](const Bytes &bytes) { return Hex(bytes); };
    const Bytes response = Join({Ntpv4, Siv, Cookie1, End});
    QTest::newRow("nothing yet") << QByteArray() << int(Framing::State::Incomplete) << 0;
    QTest::newRow("half a record header") << QByteArray("8001") << int(Framing::State::Incomplete) << 0;
    QTest::newRow("a record's body not all in") << QByteArray("80010002") << int(Framing::State::Incomplete) << 0;
    QTest::newRow("records but no End of Message") << hex(Join({Ntpv4, Siv})) << int(Framing::State::Incomplete) << 0;
    QTest::newRow("whole response") << hex(response) << int(Framing::State::Complete) << int(response.size());
    QTest::newRow("bytes after End of Message are not part of it")
        << hex(Join({response, Ntpv4})) << int(Framing::State::Complete) << int(response.size());
    QTest::newRow("End of Message without its critical bit still ends it")
        << hex(Join({Ntpv4, R(false, RecordType::EndOfMessage, "")})) << int(Framing::State::Complete) << 10;
}

void TestKeRecords::frameResponse()
{
    QFETCH(QByteArray, streamHex);
    QFETCH(int, state);
    QFETCH(int, length);
    const QByteArray raw = QByteArray::fromHex(streamHex);
    const Framing framing = FrameResponse(ByteView(reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size()));
    QCOMPARE(int(framing.state), state);
    QCOMPARE(int(framing.length), length);
}

void TestKeRecords::frameResponse_everyPrefixOfAResponseIsIncomplete()
{
    const Bytes response = Join({Ntpv4, Siv, Cookie1, Cookie2, End});
    for (std::size_t cut = 0; cut < response.size(); ++cut)
        QCOMPARE(int(FrameResponse(ByteView(response).first(cut)).state), int(Framing::State::Incomplete));
    QCOMPARE(FrameResponse(response).length, response.size());
}

void TestKeRecords::parseKeResponse_accepts_data()
{
    QTest::addColumn<QByteArray>("responseHex");
    QTest::addColumn<QString>("outcome");
    const QString plain = QStringLiteral("protocol 0 aead 15 cookies [c001c001 c002c002c002] server - port -");
    QTest::newRow("protocol, AEAD, two cookies") << Hex(Join({Ntpv4, Siv, Cookie1, Cookie2, End})) << plain;
    QTest::newRow("records in another order") << Hex(Join({Cookie1, Siv, Cookie2, Ntpv4, End})) << plain;
    QTest::newRow("AEAD marked critical") << Hex(Join({Ntpv4, R(true, RecordType::AeadAlgorithm, "000f"), Cookie1,
                                                       Cookie2, End}))
                                          << plain;
    QTest::newRow("unknown record not critical is skipped")
        << Hex(Join({Ntpv4, Unknown(false, 0x4000), Siv, Cookie1, Cookie2, End})) << plain;
    QTest::newRow("server and port named")
        << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, "6e74702e6578616d706c65"),
                     R(true, RecordType::NtpPort, "007b"), Cookie1, End}))
        << QStringLiteral("protocol 0 aead 15 cookies [c001c001] server ntp.example port 123");
    QTest::newRow("IPv6 literal as server")
        << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, "3a3a31"), Cookie1, End}))
        << QStringLiteral("protocol 0 aead 15 cookies [c001c001] server ::1 port -");
    const QByteArray largestCookie(int(MaxCookieSize) * 2, 'a');
    QTest::newRow("cookie of exactly MaxCookieSize")
        << Hex(Join({Ntpv4, Siv})) + "0005" + QByteArray::number(int(MaxCookieSize), 16).rightJustified(4, '0')
               + largestCookie + Hex(End)
        << QStringLiteral("protocol 0 aead 15 cookies [%1] server - port -")
               .arg(QString::fromLatin1(largestCookie));
}

void TestKeRecords::parseKeResponse_accepts()
{
    QFETCH(QByteArray, responseHex);
    QFETCH(QString, outcome);
    QCOMPARE(Outcome(ParseKeResponse(FromHex(responseHex.constData()))), outcome);
}

void TestKeRecords::parseKeResponse_refuses_data()
{
    QTest::addColumn<QByteArray>("responseHex");
    QTest::addColumn<QString>("outcome");
    const Bytes good = Join({Ntpv4, Siv, Cookie1, End});
    const auto without = [&](const Bytes &dropped) {
        Bytes rest;
        for (const Bytes &record : {Ntpv4, Siv, Cookie1, End}) {
            if (record != dropped)
                Append(rest, record);
        }
        return Hex(rest);
    };
    QTest::newRow("empty") << QByteArray() << Fault(ResponseFault::MissingEndOfMessage);
    QTest::newRow("record header cut short") << Hex(good).left(Hex(good).size() - 2)
                                              << Fault(ResponseFault::TruncatedRecord);
    QTest::newRow("cookie body cut short") << Hex(Join({Ntpv4, Siv})) + "00050004c001"
                                            << Fault(ResponseFault::TruncatedRecord, 5);
    QTest::newRow("no End of Message") << without(End) << Fault(ResponseFault::MissingEndOfMessage);
    QTest::newRow("bytes after End of Message") << Hex(Join({good, Cookie2}))
                                                << Fault(ResponseFault::DataAfterEndOfMessage);
    QTest::newRow("End of Message with a body")
        << Hex(Join({Ntpv4, Siv, Cookie1, R(true, RecordType::EndOfMessage, "00")}))
        << Fault(ResponseFault::MalformedRecord, 0);
    QTest::newRow("unknown critical record") << Hex(Join({Ntpv4, Unknown(true, 0x4000), Siv, Cookie1, End}))
                                             << Fault(ResponseFault::UnknownCriticalRecord, 0x4000);
    QTest::newRow("no Next Protocol") << without(Ntpv4) << Fault(ResponseFault::NoNextProtocol);
    QTest::newRow("Next Protocol twice") << Hex(Join({Ntpv4, Ntpv4, Siv, Cookie1, End}))
                                         << Fault(ResponseFault::DuplicateRecord, 1);
    QTest::newRow("Next Protocol empty: none of ours")
        << Hex(Join({R(true, RecordType::NextProtocol, ""), Siv, Cookie1, End}))
        << Fault(ResponseFault::ProtocolNotNtpv4, 1);
    QTest::newRow("Next Protocol not NTPv4") << Hex(Join({R(true, RecordType::NextProtocol, "8001"), Siv, Cookie1,
                                                          End}))
                                             << Fault(ResponseFault::ProtocolNotNtpv4, 1);
    QTest::newRow("Next Protocol with two ids") << Hex(Join({R(true, RecordType::NextProtocol, "00000001"), Siv,
                                                             Cookie1, End}))
                                                << Fault(ResponseFault::MalformedRecord, 1);
    QTest::newRow("Next Protocol odd length") << Hex(Join({R(true, RecordType::NextProtocol, "00"), Siv, Cookie1,
                                                           End}))
                                              << Fault(ResponseFault::MalformedRecord, 1);
    QTest::newRow("no AEAD") << without(Siv) << Fault(ResponseFault::AeadNotSupported);
    QTest::newRow("AEAD not 15") << Hex(Join({Ntpv4, R(false, RecordType::AeadAlgorithm, "0010"), Cookie1, End}))
                                 << Fault(ResponseFault::AeadNotSupported, 4);
    QTest::newRow("AEAD empty") << Hex(Join({Ntpv4, R(false, RecordType::AeadAlgorithm, ""), Cookie1, End}))
                                << Fault(ResponseFault::AeadNotSupported, 4);
    QTest::newRow("AEAD twice") << Hex(Join({Ntpv4, Siv, Siv, Cookie1, End})) << Fault(ResponseFault::DuplicateRecord, 4);
    QTest::newRow("no cookie") << without(Cookie1) << Fault(ResponseFault::NoCookie);
    QTest::newRow("empty cookie") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NewCookie, ""), End}))
                                  << Fault(ResponseFault::MalformedRecord, 5);
    const QByteArray oversizedCookie = QByteArray("0005") + QByteArray::number(int(MaxCookieSize) + 1, 16).rightJustified(4, '0')
        + QByteArray(int(MaxCookieSize + 1) * 2, 'a');
    QTest::newRow("cookie above MaxCookieSize") << Hex(Join({Ntpv4, Siv})) + oversizedCookie + Hex(End)
                                                << Fault(ResponseFault::MalformedRecord, 5);
    QTest::newRow("Error record with its code") << Hex(Join({R(true, RecordType::Error, "0001"), End}))
                                                << Fault(ResponseFault::ServerError, 2, 1);
    QTest::newRow("Error wins over what else is missing")
        << Hex(Join({Ntpv4, R(true, RecordType::Error, "0002"), End})) << Fault(ResponseFault::ServerError, 2, 2);
    QTest::newRow("Error without a code") << Hex(Join({R(true, RecordType::Error, ""), End}))
                                          << Fault(ResponseFault::MalformedRecord, 2);
    // No warning code is defined, so any one is a code the client does not know.
    QTest::newRow("Warning record with its code")
        << Hex(Join({Ntpv4, Siv, R(true, RecordType::Warning, "0007"), Cookie1, End}))
        << Fault(ResponseFault::ServerWarning, 3, 7);
    QTest::newRow("Warning not marked critical")
        << Hex(Join({Ntpv4, Siv, Cookie1, R(false, RecordType::Warning, "0000"), End}))
        << Fault(ResponseFault::ServerWarning, 3, 0);
    QTest::newRow("Warning with three bytes") << Hex(Join({Ntpv4, Siv, R(true, RecordType::Warning, "000100"),
                                                           Cookie1, End}))
                                              << Fault(ResponseFault::MalformedRecord, 3);
    QTest::newRow("port of one byte") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpPort, "7b"), Cookie1, End}))
                                      << Fault(ResponseFault::MalformedRecord, 7);
    QTest::newRow("port zero") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpPort, "0000"), Cookie1, End}))
                               << Fault(ResponseFault::MalformedRecord, 7);
    QTest::newRow("port twice") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpPort, "007b"),
                                             R(false, RecordType::NtpPort, "007b"), Cookie1, End}))
                                << Fault(ResponseFault::DuplicateRecord, 7);
    QTest::newRow("server empty") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, ""), Cookie1, End}))
                                  << Fault(ResponseFault::MalformedRecord, 6);
    QTest::newRow("server with a control character")
        << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, "61 0a 62"), Cookie1, End}))
        << Fault(ResponseFault::MalformedRecord, 6);
    QTest::newRow("server with a space") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, "612062"), Cookie1,
                                                      End}))
                                         << Fault(ResponseFault::MalformedRecord, 6);
    QTest::newRow("server twice") << Hex(Join({Ntpv4, Siv, R(false, RecordType::NtpServer, "61"),
                                               R(false, RecordType::NtpServer, "62"), Cookie1, End}))
                                  << Fault(ResponseFault::DuplicateRecord, 6);
    const QByteArray longName = QByteArray("0006") + QByteArray::number(int(MaxServerNameSize) + 1, 16).rightJustified(4, '0')
        + QByteArray(int(MaxServerNameSize + 1), 'a').toHex();
    QTest::newRow("server name above MaxServerNameSize") << Hex(Join({Ntpv4, Siv})) + longName + Hex(Join({Cookie1, End}))
                                                         << Fault(ResponseFault::MalformedRecord, 6);
}

void TestKeRecords::parseKeResponse_refuses()
{
    QFETCH(QByteArray, responseHex);
    QFETCH(QString, outcome);
    QCOMPARE(Outcome(ParseKeResponse(FromHex(responseHex.constData()))), outcome);
}

void TestKeRecords::parseKeResponse_keepsAtMostMaxCookies()
{
    Bytes response = Join({Ntpv4, Siv});
    for (std::size_t i = 0; i < MaxCookies + 3; ++i)
        Append(response, EncodeRecord({false, std::uint16_t(RecordType::NewCookie), Bytes(4, std::uint8_t(i))}));
    Append(response, End);
    const auto parsed = ParseKeResponse(response);
    QVERIFY(std::holds_alternative<KeResponse>(parsed));
    const std::vector<Bytes> &cookies = std::get<KeResponse>(parsed).cookies;
    QCOMPARE(cookies.size(), MaxCookies);
    QCOMPARE(cookies.back(), Bytes(4, std::uint8_t(MaxCookies - 1)));
}

QTEST_GUILESS_MAIN(TestKeRecords)
#include "tst_kerecords.moc"
