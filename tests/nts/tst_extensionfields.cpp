#include <nts/extensionfields.h>
#include <nts/kerecords.h>

#include <support/fakentsreply.h>

#include <QtTest>

#include <cstring>

using namespace Nts;

// The NTS extension fields: the request's layout byte for byte, and each
// reason a reply is not taken as the authentic answer to our request.
class TestExtensionFields : public QObject {
    Q_OBJECT

private slots:
    void encodeField_data();
    void encodeField();
    void splitFields_refuses_data();
    void splitFields_refuses();
    void buildRequest_layout();
    void buildRequest_withoutPlaceholders();
    void placeholdersThatFit_keepTheRequestWithinItsLimit_data();
    void placeholdersThatFit_keepTheRequestWithinItsLimit();
    void verifyReply_data();
    void verifyReply();
    void isNtsNak_data();
    void isNtsNak();
    void randomBytes_differ();
};

namespace {
QByteArray Raw(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

Bytes FromRaw(const QByteArray &raw)
{
    return Bytes(raw.begin(), raw.end());
}

Bytes Sequence(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(first + i);
    return bytes;
}

const SessionKey ServerKey(Sequence(KeySize, 0x40));
const SessionKey OtherKey(Sequence(KeySize, 0x41));
const Bytes OurUid = Sequence(UniqueIdSize, 0x01);
const Bytes CookieA = Sequence(64, 0xA0);
const Bytes CookieB = Sequence(64, 0xB0);

Bytes Header(std::uint8_t stratum = 2, const char *referenceId = "GPS\0")
{
    Bytes header(NtpHeaderSize, 0);
    header[0] = 0x24; // version 4, server
    header[1] = stratum;
    std::memcpy(header.data() + 12, referenceId, 4);
    return header;
}

Bytes Uid(const Bytes &uid = OurUid)
{
    return EncodeField(FieldType::UniqueIdentifier, uid);
}

FakeNtsReply Authentic()
{
    FakeNtsReply reply;
    reply.header = Header();
    reply.clear = {Uid()};
    reply.encrypted = FakeNtsReply::CookieFields({CookieA, CookieB});
    return reply;
}

Bytes Built(const FakeNtsReply &reply, const SessionKey &key = ServerKey)
{
    return reply.Build(AesSivCmac256(key));
}

Bytes Concat(Bytes first, const Bytes &second)
{
    Append(first, second);
    return first;
}

QString Outcome(const std::variant<VerifiedReply, ReplyRejection> &verified)
{
    if (const auto *rejection = std::get_if<ReplyRejection>(&verified))
        return QStringLiteral("rejected %1").arg(int(*rejection));
    QStringList cookies;
    for (const Bytes &cookie : std::get<VerifiedReply>(verified).cookies)
        cookies << QString::fromLatin1(Raw(cookie).toHex().left(4));
    const std::size_t oversized = std::get<VerifiedReply>(verified).oversizedCookies;
    return QStringLiteral("cookies [%1]").arg(cookies.join(QLatin1Char(' ')))
        + (oversized ? QStringLiteral(", %1 oversized").arg(oversized) : QString());
}

QString Rejected(ReplyRejection rejection)
{
    return QStringLiteral("rejected %1").arg(int(rejection));
}
} // namespace

void TestExtensionFields::encodeField_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("fieldSize");
    QTest::newRow("empty body padded to RFC 7822's 16 bytes") << 0 << 16;
    QTest::newRow("12 bytes fill the minimum exactly") << 12 << 16;
    QTest::newRow("13 bytes pad to the next word") << 13 << 20;
    QTest::newRow("unique identifier") << 32 << 36;
    QTest::newRow("odd cookie pads to a word") << 101 << 108;
}

void TestExtensionFields::encodeField()
{
    QFETCH(int, bodySize);
    QFETCH(int, fieldSize);
    const Bytes body(std::size_t(bodySize), 0xEE);
    const Bytes field = EncodeField(FieldType::Cookie, body);
    QCOMPARE(int(field.size()), fieldSize);
    QCOMPARE(ReadBe16(field, 0), std::uint16_t(0x0204));
    QCOMPARE(int(ReadBe16(field, 2)), fieldSize);
    QVERIFY(std::equal(body.begin(), body.end(), field.begin() + 4));
    QVERIFY(std::all_of(field.begin() + 4 + bodySize, field.end(), [](std::uint8_t b) { return b == 0; }));
    const auto split = SplitFields(field);
    QVERIFY(split && split->size() == 1);
    QCOMPARE(int(split->front().body.size()), fieldSize - 4);
}

void TestExtensionFields::splitFields_refuses_data()
{
    QTest::addColumn<QByteArray>("fields");
    const QByteArray good = Raw(EncodeField(FieldType::UniqueIdentifier, OurUid));
    QTest::newRow("a field's header cut short") << good + QByteArray::fromHex("0104");
    QTest::newRow("length beyond the bytes") << good.left(good.size() - 4);
    QTest::newRow("length below 16") << QByteArray::fromHex("0104000c" "0000000000000000");
    QTest::newRow("length not a multiple of 4") << QByteArray::fromHex("01040011") + QByteArray(13, '\0');
    QTest::newRow("length zero") << QByteArray::fromHex("01040000") + QByteArray(12, '\0');
}

void TestExtensionFields::splitFields_refuses()
{
    QFETCH(QByteArray, fields);
    QVERIFY(!SplitFields(FromRaw(fields)));
}

void TestExtensionFields::buildRequest_layout()
{
    Bytes header(NtpHeaderSize, 0);
    header[0] = 0x23;
    header[40] = 0x12; // the tick token in the transmit seconds
    header[43] = 0x34;
    const Bytes cookie = Sequence(101, 0x80);
    const Bytes nonce = Sequence(NonceSize, 0xC0);
    const SessionKey clientKey(Sequence(KeySize, 0x10));
    const Bytes request = BuildRequest(header, OurUid, cookie, 2, AesSivCmac256(clientKey), nonce);

    // Header, Unique Identifier (4 + 32), Cookie and two placeholders (4 + 104 each), Authenticator (4 + 4 + 16 + 16).
    constexpr std::size_t UidAt = 48, CookieAt = UidAt + 36, PlaceholdersAt = CookieAt + 108;
    constexpr std::size_t AuthenticatorAt = PlaceholdersAt + 2 * 108;
    QCOMPARE(request.size(), AuthenticatorAt + 40);
    QCOMPARE(Raw(request).left(48), Raw(header));

    const ByteView bytes(request);
    QCOMPARE(Raw(Bytes(bytes.begin() + UidAt, bytes.begin() + UidAt + 4)).toHex(), QByteArray("01040024"));
    QCOMPARE(Raw(Bytes(bytes.begin() + UidAt + 4, bytes.begin() + CookieAt)), Raw(OurUid));
    QCOMPARE(Raw(Bytes(bytes.begin() + CookieAt, bytes.begin() + CookieAt + 4)).toHex(), QByteArray("0204006c"));
    QCOMPARE(Raw(Bytes(bytes.begin() + CookieAt + 4, bytes.begin() + CookieAt + 105)), Raw(cookie));
    QCOMPARE(Raw(Bytes(bytes.begin() + CookieAt + 105, bytes.begin() + PlaceholdersAt)), QByteArray(3, '\0'));
    for (std::size_t at = PlaceholdersAt; at < AuthenticatorAt; at += 108) {
        QCOMPARE(Raw(Bytes(bytes.begin() + at, bytes.begin() + at + 4)).toHex(), QByteArray("0304006c"));
        QCOMPARE(Raw(Bytes(bytes.begin() + at + 4, bytes.begin() + at + 108)), QByteArray(104, '\0'));
    }
    // Authenticator last: nonce length 16, ciphertext length 16 (the tag of nothing), nonce, ciphertext.
    QCOMPARE(Raw(Bytes(bytes.begin() + AuthenticatorAt, bytes.begin() + AuthenticatorAt + 8)).toHex(),
             QByteArray("0404002800100010"));
    QCOMPARE(Raw(Bytes(bytes.begin() + AuthenticatorAt + 8, bytes.begin() + AuthenticatorAt + 24)), Raw(nonce));
    // The server opens it with the associated data being everything before the Authenticator.
    const Bytes ciphertext(bytes.begin() + AuthenticatorAt + 24, bytes.end());
    const std::optional<Bytes> opened =
        AesSivCmac256(clientKey).OpenComponents({bytes.first(AuthenticatorAt), nonce}, ciphertext);
    QVERIFY(opened);
    QVERIFY(opened->empty());
    QVERIFY(!AesSivCmac256(clientKey).OpenComponents({bytes.first(AuthenticatorAt - 4), nonce}, ciphertext));
}

void TestExtensionFields::buildRequest_withoutPlaceholders()
{
    const Bytes request = BuildRequest(Bytes(NtpHeaderSize, 0), OurUid, CookieA, 0,
                                       AesSivCmac256(SessionKey(Sequence(KeySize, 0))), Sequence(NonceSize, 0));
    const auto fields = SplitFields(ByteView(request).subspan(NtpHeaderSize));
    QVERIFY(fields);
    QCOMPARE(fields->size(), std::size_t(3));
    QCOMPARE((*fields)[0].type, std::uint16_t(FieldType::UniqueIdentifier));
    QCOMPARE((*fields)[1].type, std::uint16_t(FieldType::Cookie));
    QCOMPARE((*fields)[2].type, std::uint16_t(FieldType::Authenticator));
}

void TestExtensionFields::placeholdersThatFit_keepTheRequestWithinItsLimit_data()
{
    QTest::addColumn<int>("cookieSize");
    QTest::addColumn<int>("placeholders");
    // 48 + 36 + 40 bytes around the cookie's field, then as many of its size as fit.
    QTest::newRow("a one-byte cookie: 16-byte fields") << 1 << 71;
    QTest::newRow("chronyd's 100-byte cookie") << 100 << 10;
    QTest::newRow("a cookie just too long for two") << 520 << 1;
    QTest::newRow("the longest cookie: none") << int(MaxCookieSize) << 0;
}

void TestExtensionFields::placeholdersThatFit_keepTheRequestWithinItsLimit()
{
    QFETCH(int, cookieSize);
    QFETCH(int, placeholders);
    QCOMPARE(int(PlaceholdersThatFit(std::size_t(cookieSize))), placeholders);
    const auto built = [&](std::size_t count) {
        return BuildRequest(Bytes(NtpHeaderSize, 0), OurUid, Bytes(std::size_t(cookieSize), 0xC0), count,
                            AesSivCmac256(SessionKey(Sequence(KeySize, 0))), Sequence(NonceSize, 0))
            .size();
    };
    // As many as fit, and not one more.
    QVERIFY(built(std::size_t(placeholders)) <= MaxRequestSize);
    QVERIFY(built(std::size_t(placeholders) + 1) > MaxRequestSize);
}

void TestExtensionFields::verifyReply_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("outcome");
    const auto row = [](const char *name, const Bytes &datagram, const QString &outcome) {
        QTest::newRow(name) << Raw(datagram) << outcome;
    };
    const Bytes authentic = Built(Authentic());
    row("authentic reply with two cookies", authentic, QStringLiteral("cookies [a0a1 b0b1]"));
    FakeNtsReply noCookies = Authentic();
    noCookies.encrypted.clear();
    row("authentic reply without cookies", Built(noCookies), QStringLiteral("cookies []"));
    FakeNtsReply otherEncrypted = Authentic();
    otherEncrypted.encrypted = Concat(EncodeField(FieldType::CookiePlaceholder, Bytes(12, 0)),
                                      FakeNtsReply::CookieFields({CookieB}));
    row("unknown encrypted fields are skipped", Built(otherEncrypted), QStringLiteral("cookies [b0b1]"));
    FakeNtsReply largeCookies = Authentic();
    largeCookies.encrypted = FakeNtsReply::CookieFields({CookieA, Bytes(MaxCookieSize + 1, 0xDD),
                                                         Bytes(MaxCookieSize, 0xCC), Bytes(60000, 0xEE)});
    row("cookies over MaxCookieSize are left out and counted", Built(largeCookies),
        QStringLiteral("cookies [a0a1 cccc], 2 oversized"));
    FakeNtsReply clearBeforeUid = Authentic();
    clearBeforeUid.clear.insert(clearBeforeUid.clear.begin(), EncodeField(FieldType::CookiePlaceholder, Bytes(12)));
    row("other authenticated fields before the Unique Identifier", Built(clearBeforeUid),
        QStringLiteral("cookies [a0a1 b0b1]"));

    row("shorter than a header", Bytes(NtpHeaderSize - 1, 0), Rejected(ReplyRejection::TooShort));
    row("plain header", Header(), Rejected(ReplyRejection::NoExtensionFields));
    row("bytes after the last field", Concat(authentic, Bytes(4, 0)), Rejected(ReplyRejection::MalformedFields));
    row("last field cut short", Bytes(authentic.begin(), authentic.end() - 4), Rejected(ReplyRejection::MalformedFields));
    FakeNtsReply twoUids = Authentic();
    twoUids.clear.push_back(Uid());
    row("Unique Identifier twice", Built(twoUids), Rejected(ReplyRejection::MalformedFields));
    FakeNtsReply twoAuthenticators = Authentic();
    twoAuthenticators.clear.push_back(EncodeField(FieldType::Authenticator, AuthenticatorBody(Bytes(16), Bytes(16))));
    row("Authenticator twice", Built(twoAuthenticators), Rejected(ReplyRejection::MalformedFields));
    FakeNtsReply noUid = Authentic();
    noUid.clear.clear();
    row("no Unique Identifier", Built(noUid), Rejected(ReplyRejection::UniqueIdMissing));
    FakeNtsReply otherUid = Authentic();
    otherUid.clear = {Uid(Sequence(UniqueIdSize, 0x02))};
    row("another request's Unique Identifier", Built(otherUid), Rejected(ReplyRejection::UniqueIdMismatch));
    row("no Authenticator", Concat(Header(), Uid()), Rejected(ReplyRejection::AuthenticatorMissing));
    row("NTSN Kiss-o'-Death echoing our identifier", Concat(Header(0, "NTSN"), Uid()),
        Rejected(ReplyRejection::NtsNak));
    row("NTSN Kiss-o'-Death for another request", Concat(Header(0, "NTSN"), Uid(Sequence(UniqueIdSize, 9))),
        Rejected(ReplyRejection::UniqueIdMismatch));
    FakeNtsReply fieldAfter = Authentic();
    fieldAfter.after = {EncodeField(FieldType::Cookie, CookieB)};
    row("a field after the Authenticator", Built(fieldAfter), Rejected(ReplyRejection::AuthenticatorNotLast));
    const auto withAuthenticatorBody = [](const Bytes &body) {
        return Concat(Concat(Header(), Uid()), EncodeField(FieldType::Authenticator, body));
    };
    row("ciphertext longer than the field", withAuthenticatorBody(Concat(Bytes{0, 16, 0, 40}, Bytes(32, 0))),
        Rejected(ReplyRejection::MalformedAuthenticator));
    row("nonce length zero", withAuthenticatorBody(Concat(Bytes{0, 0, 0, 16}, Bytes(16, 0))),
        Rejected(ReplyRejection::MalformedAuthenticator));
    row("ciphertext shorter than a tag", withAuthenticatorBody(Concat(Bytes{0, 16, 0, 15}, Bytes(32, 0))),
        Rejected(ReplyRejection::MalformedAuthenticator));
    FakeNtsReply oddCiphertext = Authentic();
    oddCiphertext.encrypted.push_back(0); // a ciphertext that ends with padding
    Bytes paddingChanged = Built(oddCiphertext);
    paddingChanged.back() = 0x01;
    row("padding after the ciphertext not zero", paddingChanged, Rejected(ReplyRejection::MalformedAuthenticator));
    const Bytes nonceOf13 = Concat(Bytes{0, 13, 0, 16}, Concat(Bytes(13, 0x77), Bytes(3 + 16, 0)));
    Bytes noncePadding = withAuthenticatorBody(Concat(nonceOf13, Bytes(4, 0)));
    noncePadding[NtpHeaderSize + 36 + 4 + 4 + 13] = 0x01;
    row("padding after the nonce not zero", noncePadding, Rejected(ReplyRejection::MalformedAuthenticator));
    row("sealed with another key", Built(Authentic(), OtherKey), Rejected(ReplyRejection::AuthenticationFailed));
    Bytes headerChanged = authentic;
    headerChanged[40] ^= 0x80;
    row("header changed after sealing", headerChanged, Rejected(ReplyRejection::AuthenticationFailed));
    Bytes ciphertextChanged = authentic;
    ciphertextChanged.back() ^= 0x01;
    row("ciphertext changed", ciphertextChanged, Rejected(ReplyRejection::AuthenticationFailed));
    FakeNtsReply brokenEncrypted = Authentic();
    brokenEncrypted.encrypted = {0x02, 0x04, 0x00};
    row("encrypted fields that do not fill the plaintext", Built(brokenEncrypted),
        Rejected(ReplyRejection::MalformedFields));
}

void TestExtensionFields::verifyReply()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, outcome);
    QCOMPARE(Outcome(VerifyReply(FromRaw(datagram), OurUid, AesSivCmac256(ServerKey))), outcome);
}

void TestExtensionFields::isNtsNak_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("nak");
    QTest::newRow("stratum 0, NTSN, our identifier") << Raw(Concat(Header(0, "NTSN"), Uid())) << true;
    QTest::newRow("another identifier") << Raw(Concat(Header(0, "NTSN"), Uid(Sequence(UniqueIdSize, 7)))) << false;
    QTest::newRow("no identifier") << Raw(Header(0, "NTSN")) << false;
    QTest::newRow("another Kiss-o'-Death code") << Raw(Concat(Header(0, "RATE"), Uid())) << false;
    QTest::newRow("NTSN above stratum 0") << Raw(Concat(Header(1, "NTSN"), Uid())) << false;
    FakeNtsReply authenticated = Authentic();
    authenticated.header = Header(0, "NTSN");
    QTest::newRow("with an Authenticator it is a reply to verify") << Raw(Built(authenticated)) << false;
}

void TestExtensionFields::isNtsNak()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, nak);
    QCOMPARE(IsNtsNak(FromRaw(datagram), OurUid), nak);
}

void TestExtensionFields::randomBytes_differ()
{
    const Bytes first = RandomBytes(UniqueIdSize);
    QCOMPARE(first.size(), UniqueIdSize);
    QVERIFY(first != RandomBytes(UniqueIdSize));
}

QTEST_GUILESS_MAIN(TestExtensionFields)
#include "tst_extensionfields.moc"
