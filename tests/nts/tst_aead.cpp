#include <nts/aead.h>

#include <QtTest>

using namespace Nts;

// AES-SIV-CMAC-256 through OpenSSL: RFC 5297's known answers, the order in
// which NTS passes associated data and nonce, and every tamper refused.
class TestAead : public QObject {
    Q_OBJECT

private slots:
    void sealComponents_knownAnswers_data();
    void sealComponents_knownAnswers();
    void seal_isAssociatedDataThenNonce();
    void seal_roundTrips_data();
    void seal_roundTrips();
    void s2v_matchesOpenSslsTags_data();
    void s2v_matchesOpenSslsTags();
    void seal_refusesEmptyAssociatedData();
    void open_refusesTampering_data();
    void open_refusesTampering();
};

namespace {
Bytes FromHex(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return Bytes(raw.begin(), raw.end());
}

QByteArray Hex(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex();
}

// RFC 5297 appendix A.2's key, associated data and nonce.
const Bytes NonceKey = FromHex("7f7e7d7c7b7a79787776757473727170404142434445464748494a4b4c4d4e4f");
const Bytes NonceAd1 = FromHex("00112233445566778899aabbccddeeffdeaddadadeaddadaffeeddccbbaa99887766554433221100");
const Bytes NonceAd2 = FromHex("102030405060708090a0");
const Bytes Nonce = FromHex("09f911029d74e35bd84156c5635688c0");
} // namespace

void TestAead::sealComponents_knownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QList<QByteArray>>("components");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("sealed");
    QTest::newRow("A.1 deterministic, one associated datum")
        << QByteArray("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
        << QList<QByteArray>{"101112131415161718191a1b1c1d1e1f2021222324252627"}
        << QByteArray("112233445566778899aabbccddee")
        << QByteArray("85632d07c6e8f37f950acd320a2ecc93" "40c02b9690c4dc04daef7f6afe5c");
    QTest::newRow("A.2 two associated data, then the nonce as the last component")
        << Hex(NonceKey) << QList<QByteArray>{Hex(NonceAd1), Hex(NonceAd2), Hex(Nonce)}
        << QByteArray("7468697320697320736f6d6520706c61696e7465787420746f20656e6372797074207573696e67205349562d414553")
        << QByteArray("7bdb6e3b432667eb06f4d14bff2fbd0f"
                      "cb900f2fddbe404326601965c889bf17dba77ceb094fa663b7a3f748ba8af829ea64ad544a272e9c485b62a3fd5c0d");
}

void TestAead::sealComponents_knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QList<QByteArray>, components);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, sealed);
    std::vector<Bytes> parts;
    for (const QByteArray &component : components)
        parts.push_back(FromHex(component));
    const std::vector<ByteView> views(parts.begin(), parts.end());
    const AesSivCmac256 siv{SessionKey(FromHex(key))};
    QCOMPARE(Hex(siv.SealComponents(views, FromHex(plaintext))), sealed);
    const std::optional<Bytes> opened = siv.OpenComponents(views, FromHex(sealed));
    QVERIFY(opened);
    QCOMPARE(Hex(*opened), plaintext);
}

void TestAead::seal_isAssociatedDataThenNonce()
{
    // NTS authenticates the packet before the Authenticator as one datum, with the nonce after it.
    const AesSivCmac256 siv{SessionKey(NonceKey)};
    const Bytes plaintext = FromHex("00010203");
    QCOMPARE(Hex(siv.Seal(Nonce, plaintext, NonceAd1)), Hex(siv.SealComponents({NonceAd1, Nonce}, plaintext)));
    QVERIFY(siv.Seal(Nonce, plaintext, NonceAd1) != siv.SealComponents({Nonce, NonceAd1}, plaintext));
}

void TestAead::seal_roundTrips_data()
{
    QTest::addColumn<int>("plaintextSize");
    QTest::addColumn<int>("associatedSize");
    QTest::newRow("nothing to encrypt, as in a request") << 0 << 48;
    QTest::newRow("a tag's worth") << 16 << 48;
    QTest::newRow("one block") << 16 << 100;
    QTest::newRow("a reply's cookies") << 8 * 104 << 84;
}

void TestAead::seal_roundTrips()
{
    QFETCH(int, plaintextSize);
    QFETCH(int, associatedSize);
    const AesSivCmac256 siv{SessionKey(NonceKey)};
    const Bytes plaintext(std::size_t(plaintextSize), 0xA5);
    const Bytes associated(std::size_t(associatedSize), 0x3C);
    const Bytes sealed = siv.Seal(Nonce, plaintext, associated);
    QCOMPARE(sealed.size(), SivTagSize + plaintext.size());
    const std::optional<Bytes> opened = siv.Open(Nonce, sealed, associated);
    QVERIFY(opened);
    QCOMPARE(*opened, plaintext);
}

void TestAead::s2v_matchesOpenSslsTags_data()
{
    QTest::addColumn<int>("plaintextSize");
    QTest::newRow("shorter than a block: padded") << 14;
    QTest::newRow("one block: xorend") << 16;
    QTest::newRow("longer than a block") << 47;
}

void TestAead::s2v_matchesOpenSslsTags()
{
    // The empty plaintext's tag comes from S2v alone, so S2v must be what OpenSSL computes elsewhere.
    QFETCH(int, plaintextSize);
    const SessionKey key(NonceKey);
    const Bytes plaintext(std::size_t(plaintextSize), 0x61);
    const Bytes sealed = AesSivCmac256(key).SealComponents({NonceAd1, NonceAd2, Nonce}, plaintext);
    QCOMPARE(Hex(S2v(key, {NonceAd1, NonceAd2, Nonce}, plaintext)), Hex(sealed).left(2 * int(SivTagSize)));
}

void TestAead::seal_refusesEmptyAssociatedData()
{
    // OpenSSL would leave an empty component out of S2V: better no ciphertext than a wrong one.
    const AesSivCmac256 siv{SessionKey(NonceKey)};
    QVERIFY(siv.Seal(Nonce, Bytes(20, 1), {}).empty());
    QVERIFY(!siv.Open(Nonce, Bytes(36, 1), {}));
}

void TestAead::open_refusesTampering_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("at");
    QTest::newRow("tag's first bit") << "ciphertext" << 0;
    QTest::newRow("tag's last byte") << "ciphertext" << 15;
    QTest::newRow("encrypted byte") << "ciphertext" << 16;
    QTest::newRow("associated data") << "associated" << 47;
    QTest::newRow("nonce") << "nonce" << 0;
    QTest::newRow("other key") << "key" << 31;
    QTest::newRow("empty plaintext, tag changed") << "empty" << 3;
}

void TestAead::open_refusesTampering()
{
    QFETCH(QString, part);
    QFETCH(int, at);
    const Bytes plaintext(part == "empty" ? 0 : 24, 0x11);
    Bytes associated(48, 0x22);
    Bytes nonce = Nonce;
    Bytes key = NonceKey;
    Bytes sealed = AesSivCmac256(SessionKey(key)).Seal(nonce, plaintext, associated);
    Bytes &changed = part == "ciphertext" || part == "empty" ? sealed : part == "associated" ? associated : part == "nonce" ? nonce : key;
    changed[std::size_t(at)] ^= 0x01;
    QVERIFY(!AesSivCmac256(SessionKey(key)).Open(nonce, sealed, associated));
}

QTEST_GUILESS_MAIN(TestAead)
#include "tst_aead.moc"
