#include <exchange/bytes.h>
#include <exchange/message.h>

#include <QtTest>

#include <cstdint>

namespace {
QByteArray ToQByteArray(ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

ByteString FromHex(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return ByteString(raw.begin(), raw.end());
}
} // namespace

class TestMessage : public QObject {
    Q_OBJECT

private slots:
    void longToBytes_data();
    void longToBytes();
    void bytesToInteger_data();
    void bytesToInteger();
    void readUInt16_data();
    void readUInt16();
    void readUInt32_data();
    void readUInt32();
    void buildRequest_data();
    void buildRequest();
};

void TestMessage::longToBytes_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QByteArray>("expectedHex");

    QTest::newRow("zero") << qint32(0) << QByteArray("00000000");
    QTest::newRow("one in the last byte") << qint32(1) << QByteArray("00000001");
    QTest::newRow("byte order most significant first")
        << qint32(0x12345678) << QByteArray("12345678");
    QTest::newRow("minus one keeps all bits") << qint32(-1) << QByteArray("ffffffff");
    QTest::newRow("most negative") << qint32(INT32_MIN) << QByteArray("80000000");
    QTest::newRow("largest positive") << qint32(INT32_MAX) << QByteArray("7fffffff");
    QTest::newRow("version 3 request word") << Message::RequestWordVersion3 << QByteArray("1b000000");
    QTest::newRow("version 4 request word") << Message::RequestWordVersion4 << QByteArray("23000000");
}

void TestMessage::longToBytes()
{
    QFETCH(qint32, value);
    QFETCH(QByteArray, expectedHex);
    const auto bytes = LongToBytes(value);
    QCOMPARE(ToQByteArray(bytes).toHex(), expectedHex);
}

void TestMessage::bytesToInteger_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("expected");

    QTest::newRow("zero") << QByteArray("0000") << 0;
    QTest::newRow("byte order most significant first") << QByteArray("0102") << 258;
    QTest::newRow("largest positive") << QByteArray("7fff") << 32767;
    QTest::newRow("sign bit alone is most negative") << QByteArray("8000") << -32768;
    QTest::newRow("all bits set is minus one") << QByteArray("ffff") << -1;
    QTest::newRow("bytes past the second ignored") << QByteArray("0102ff") << 258;
}

void TestMessage::bytesToInteger()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, expected);
    QCOMPARE(int(BytesToInteger(FromHex(hex))), expected);
}

void TestMessage::readUInt16_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("expected");

    QTest::newRow("byte order most significant first") << QByteArray("0102") << 258;
    QTest::newRow("sign bit is just a bit") << QByteArray("8000") << 32768;
    QTest::newRow("all bits set") << QByteArray("ffff") << 65535;
}

void TestMessage::readUInt16()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, expected);
    QCOMPARE(int(ReadUInt16(FromHex(hex))), expected);
}

void TestMessage::readUInt32_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<double>("expected");

    QTest::newRow("zero") << QByteArray("00000000") << 0.0;
    QTest::newRow("byte order most significant first") << QByteArray("12345678") << 305419896.0;
    QTest::newRow("top bit set stays positive") << QByteArray("80000001") << 2147483649.0;
    QTest::newRow("all bits set") << QByteArray("ffffffff") << 4294967295.0;
    QTest::newRow("bytes past the fourth ignored") << QByteArray("00000001ff") << 1.0;
}

void TestMessage::readUInt32()
{
    QFETCH(QByteArray, hex);
    QFETCH(double, expected);
    const double value = ReadUInt32(FromHex(hex));
    QVERIFY2(value == expected, qPrintable(QString::number(value, 'g', 17)));
}

void TestMessage::buildRequest_data()
{
    QTest::addColumn<bool>("version3");
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<quint32>("fraction");
    QTest::addColumn<QByteArray>("expectedHex");

    const QByteArray zeros39(78, '0');
    QTest::newRow("version 3 request")
        << true << quint32(0x01020304) << quint32(0xA1B2C3D4) << "1b" + zeros39 + "01020304" + "a1b2c3d4";
    QTest::newRow("version 4 request")
        << false << quint32(0x01020304) << quint32(0x00000001) << "23" + zeros39 + "01020304" + "00000001";
    QTest::newRow("seconds with the top bit set")
        << true << quint32(2147483649u) << quint32(0) << "1b" + zeros39 + "80000001" + "00000000";
    QTest::newRow("largest timestamp") << false << quint32(0xFFFFFFFFu) << quint32(0xFFFFFFFFu)
                                       << "23" + zeros39 + "ffffffff" + "ffffffff";
    QTest::newRow("zero") << true << quint32(0) << quint32(0) << "1b" + zeros39 + "00000000" + "00000000";
}

void TestMessage::buildRequest()
{
    QFETCH(bool, version3);
    QFETCH(quint32, seconds);
    QFETCH(quint32, fraction);
    QFETCH(QByteArray, expectedHex);

    const NtpTimestamp transmit{seconds, fraction};
    const ByteString request = BuildRequest(version3, transmit);
    QCOMPARE(request.size(), Message::Size);
    QCOMPARE(ToQByteArray(request).toHex(), expectedHex);
    // All 64 bits read back whole, however large, which the reply check relies on.
    QVERIFY(NtpTimestamp::Read(request, Message::TransmitOffset) == transmit);
}

QTEST_APPLESS_MAIN(TestMessage)
#include "tst_message.moc"
