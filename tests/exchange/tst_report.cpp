#include "exchangetestsupport.h"

#include <exchange/header.h>
#include <exchange/report.h>

#include <QtTest>

#include <string>
#include <utility>
#include <vector>

namespace {
enum Field { Leap, Version, Mode, Stratum, ReferenceId, Poll, Precision, RootDelay, RootDispersion };
constexpr int FieldCount = 9;

// The default reply header with the given bytes replaced, e.g. {{1, "01"}, {12, "47505300"}}.
ByteString Header(std::initializer_list<std::pair<std::size_t, const char *>> replacements = {})
{
    ByteString header = ReplyBuilder::DefaultHeader();
    for (const auto &[offset, hex] : replacements) {
        const ByteString bytes = HexBytes(hex);
        std::copy(bytes.begin(), bytes.end(), header.begin() + std::ptrdiff_t(offset));
    }
    return header;
}

ByteString Packet(const ByteString &header)
{
    ByteString packet = header;
    packet.resize(48, 0);
    return packet;
}

// The field lines of ReportHeader's output, after checking what comes before them.
QStringList FieldLines(ByteView data)
{
    LogLines log;
    ReportHeader(data, DecodeHeader(data), log);
    const QStringList lines = Lines(log);
    const qsizetype dumpLines = qsizetype((data.size() + 15) / 16);
    if (lines.size() != 1 + dumpLines + FieldCount || lines.front() != "受信データ...")
        return {};
    return lines.mid(1 + dumpLines);
}

// An exact decimal expansion of 2^n, worked out digit by digit so that the
// expected texts do not come from the conversions under test.
struct DecimalDigits {
    std::string digits; // no sign, no point
    int point;          // digits before the decimal point
};

void MultiplyBy(std::string &digits, int factor)
{
    int carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        const int product = (*it - '0') * factor + carry;
        *it = char('0' + product % 10);
        carry = product / 10;
    }
    while (carry > 0) {
        digits.insert(digits.begin(), char('0' + carry % 10));
        carry /= 10;
    }
}

DecimalDigits PowerOfTwo(int n)
{
    std::string digits = "1";
    if (n >= 0) {
        for (int i = 0; i < n; ++i)
            MultiplyBy(digits, 2);
        return {digits, int(digits.size())};
    }
    // 2^-k = 5^k / 10^k
    for (int i = 0; i < -n; ++i)
        MultiplyBy(digits, 5);
    digits.insert(0, std::size_t(-n) - digits.size(), '0');
    return {"0" + digits, 1};
}

// Keeps the first `keep` digits, rounding halves away from zero.
void RoundToDigits(DecimalDigits &value, std::size_t keep)
{
    if (value.digits.size() <= keep) {
        value.digits.append(keep - value.digits.size(), '0');
        return;
    }
    const bool up = value.digits[keep] >= '5';
    value.digits.resize(keep);
    if (!up)
        return;
    for (auto it = value.digits.rbegin(); it != value.digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    value.digits.insert(value.digits.begin(), '1');
    ++value.point;
}

// 2^n in the "0.0" followed by (decimals - 1) "#" form: read with 15
// significant digits, then rounded at the last decimal.
std::string PowerOfTwoFixed(int n, int decimals)
{
    DecimalDigits value = PowerOfTwo(n);
    RoundToDigits(value, value.digits.find_first_not_of('0') + 15);
    RoundToDigits(value, std::size_t(value.point + decimals));
    std::string integer = value.digits.substr(0, std::size_t(value.point));
    std::string fraction = value.digits.substr(std::size_t(value.point));
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    return integer + "." + fraction;
}

// 2^n with up to 15 significant digits, exponent form below 1E-4 and from 1E+15.
std::string PowerOfTwoGeneral(int n)
{
    DecimalDigits value = PowerOfTwo(n);
    const std::size_t first = value.digits.find_first_not_of('0');
    RoundToDigits(value, first + 15);
    const std::size_t lead = value.digits.find_first_not_of('0');
    std::string significant = value.digits.substr(lead);
    while (significant.size() > 1 && significant.back() == '0')
        significant.pop_back();
    const int exponent = value.point - int(lead) - 1;

    if (exponent < -4 || exponent >= 15) {
        std::string text(1, significant[0]);
        if (significant.size() > 1) {
            text += '.';
            text.append(significant, 1);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        text += exponent < 0 ? "E-" : "E+";
        if (magnitude < 10)
            text += '0';
        text += std::to_string(magnitude);
        return text;
    }
    if (exponent < 0)
        return "0." + std::string(std::size_t(-exponent - 1), '0') + significant;
    if (significant.size() <= std::size_t(exponent) + 1)
        return significant + std::string(std::size_t(exponent) + 1 - significant.size(), '0');
    return significant.substr(0, std::size_t(exponent) + 1) + "."
        + significant.substr(std::size_t(exponent) + 1);
}
} // namespace

class TestReport : public QObject {
    Q_OBJECT

private slots:
    void headerField_data();
    void headerField();
    void everyPollAndPrecisionByte();
    void dumpBytes_data();
    void dumpBytes();
    void dumpLayout_data();
    void dumpLayout();
};

void TestReport::headerField_data()
{
    QTest::addColumn<ByteString>("header");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name, const ByteString &header, Field field, const char *expected) {
        QTest::newRow(name) << header << int(field) << QString::fromUtf8(expected);
    };

    // Byte 0: the other two fields set around each one, to catch wrong masks.
    row("leap 0 with version and mode bits all set", Header({{0, "3f"}}), Leap, "\t閏秒指示 = 0 (警告なし)");
    row("leap 1", Header({{0, "5c"}}), Leap, "\t閏秒指示 = 1 (最後の1分が61秒)");
    row("leap 2", Header({{0, "9c"}}), Leap, "\t閏秒指示 = 2 (最後の1分が59秒)");
    row("leap 3 with version and mode zero", Header({{0, "c0"}}), Leap, "\t閏秒指示 = 3 (時計が同期していない)");
    row("version 3", Header({{0, "1c"}}), Version, "\tバージョン番号 = 3");
    row("version 4", Header({{0, "24"}}), Version, "\tバージョン番号 = 4");
    row("version bits all set", Header({{0, "38"}}), Version, "\tバージョン番号 = 7");
    row("version 0 with leap and mode bits all set", Header({{0, "c7"}}), Version, "\tバージョン番号 = 0");
    row("mode 3", Header({{0, "1b"}}), Mode, "\tMode = 3 (クライアント)");
    row("mode 4", Header({{0, "1c"}}), Mode, "\tMode = 4 (サーバー)");
    row("mode 5", Header({{0, "1d"}}), Mode, "\tMode = 5 (ブロードキャスト)");
    row("mode 0 has no name", Header({{0, "18"}}), Mode, "\tMode = 0");
    row("mode 1 has no name", Header({{0, "19"}}), Mode, "\tMode = 1");
    row("mode 6 has no name", Header({{0, "1e"}}), Mode, "\tMode = 6");
    row("mode 7 with leap and version bits all set", Header({{0, "ff"}}), Mode, "\tMode = 7");

    row("stratum 0 with a Kiss-o'-Death code", Header({{1, "00"}, {12, "52415445"}}), Stratum, "\t階層 = 0 (不明)");
    row("stratum 0 with reference 0.0.0.0", Header({{1, "00"}, {12, "00000000"}}), Stratum, "\t階層 = 0 (未指定)");
    row("stratum 1", Header({{1, "01"}}), Stratum, "\t階層 = 1 (1次参照)");
    row("stratum 2 lowest secondary", Header({{1, "02"}}), Stratum, "\t階層 = 2 (2次参照)");
    row("stratum 15 highest secondary", Header({{1, "0f"}}), Stratum, "\t階層 = 15 (2次参照)");
    row("stratum 16 lowest reserved", Header({{1, "10"}}), Stratum, "\t階層 = 16 (予約)");
    row("stratum 255", Header({{1, "ff"}}), Stratum, "\t階層 = 255 (予約)");

    row("stratum 1 code with trailing zero byte", Header({{1, "01"}, {12, "47505300"}}), ReferenceId,
        "\t参照先識別子(コード) = GPS");
    row("stratum 1 code drops zero bytes anywhere", Header({{1, "01"}, {12, "00470053"}}), ReferenceId,
        "\t参照先識別子(コード) = GS");
    row("stratum 1 code keeps blanks and printable ends", Header({{1, "01"}, {12, "207e2141"}}), ReferenceId,
        "\t参照先識別子(コード) =  ~!A");
    row("stratum 1 code shows unprintable bytes as dots", Header({{1, "01"}, {12, "1f7f80ff"}}), ReferenceId,
        "\t参照先識別子(コード) = ....");
    row("stratum 1 code of zeros is empty", Header({{1, "01"}, {12, "00000000"}}), ReferenceId,
        "\t参照先識別子(コード) = ");
    row("stratum 0 uses the address form", Header({{1, "00"}, {12, "494e4954"}}), ReferenceId,
        "\t参照先識別子(IPアドレス) = 73.78.73.84");
    row("stratum 2 address", Header({{1, "02"}, {12, "c0a801fe"}}), ReferenceId,
        "\t参照先識別子(IPアドレス) = 192.168.1.254");
    row("address bytes are unsigned", Header({{1, "02"}, {12, "ff80ff80"}}), ReferenceId,
        "\t参照先識別子(IPアドレス) = 255.128.255.128");
    row("reserved stratum uses the address form", Header({{1, "10"}, {12, "7f000001"}}), ReferenceId,
        "\t参照先識別子(IPアドレス) = 127.0.0.1");

    row("poll 10", Header({{2, "0a"}}), Poll, "\tポーリング間隔 = 10 (1024秒)");
    row("poll -6 is signed", Header({{2, "fa"}}), Poll, "\tポーリング間隔 = -6 (0.015625秒)");
    row("poll 0", Header({{2, "00"}}), Poll, "\tポーリング間隔 = 0 (1秒)");
    row("poll -1", Header({{2, "ff"}}), Poll, "\tポーリング間隔 = -1 (0.5秒)");
    row("poll 49 last fixed form", Header({{2, "31"}}), Poll, "\tポーリング間隔 = 49 (562949953421312秒)");
    row("poll 50 exponent form", Header({{2, "32"}}), Poll, "\tポーリング間隔 = 50 (1.12589990684262E+15秒)");
    row("poll -13 last fixed form", Header({{2, "f3"}}), Poll, "\tポーリング間隔 = -13 (0.0001220703125秒)");
    row("poll -14 exponent form", Header({{2, "f2"}}), Poll, "\tポーリング間隔 = -14 (6.103515625E-05秒)");
    row("poll 127 largest", Header({{2, "7f"}}), Poll, "\tポーリング間隔 = 127 (1.70141183460469E+38秒)");
    row("poll -128 smallest", Header({{2, "80"}}), Poll, "\tポーリング間隔 = -128 (2.93873587705572E-39秒)");

    row("precision -20", Header({{3, "ec"}}), Precision, "\t精度 = -20 (0.00000095秒)");
    row("precision 0", Header({{3, "00"}}), Precision, "\t精度 = 0 (1.0秒)");
    row("precision 1", Header({{3, "01"}}), Precision, "\t精度 = 1 (2.0秒)");
    row("precision -23 rounds up", Header({{3, "e9"}}), Precision, "\t精度 = -23 (0.00000012秒)");
    row("precision -27 last visible digit", Header({{3, "e5"}}), Precision, "\t精度 = -27 (0.00000001秒)");
    row("precision -28 rounds to zero", Header({{3, "e4"}}), Precision, "\t精度 = -28 (0.0秒)");
    // 2^-9 = 0.001953125 is an exact half at the eighth decimal.
    row("precision -9 half rounds up", Header({{3, "f7"}}), Precision, "\t精度 = -9 (0.00195313秒)");
    row("precision 127 reads as zeros beyond fifteen digits", Header({{3, "7f"}}), Precision,
        "\t精度 = 127 (170141183460469000000000000000000000000.0秒)");
    row("precision -128 smallest", Header({{3, "80"}}), Precision, "\t精度 = -128 (0.0秒)");

    row("root delay half", Header({{4, "00008000"}}), RootDelay, "\tルート遅延 = 0.5秒");
    row("root delay zero", Header({{4, "00000000"}}), RootDelay, "\tルート遅延 = 0.0秒");
    row("root delay minus one", Header({{4, "ffff0000"}}), RootDelay, "\tルート遅延 = -1.0秒");
    row("root delay minus half", Header({{4, "ffff8000"}}), RootDelay, "\tルート遅延 = -0.5秒");
    row("root delay smallest step", Header({{4, "00000001"}}), RootDelay, "\tルート遅延 = 0.0000153秒");
    row("root delay one step below zero", Header({{4, "ffffffff"}}), RootDelay, "\tルート遅延 = -0.0000153秒");
    row("root delay largest", Header({{4, "7fffffff"}}), RootDelay, "\tルート遅延 = 32767.9999847秒");
    row("root delay most negative", Header({{4, "80000000"}}), RootDelay, "\tルート遅延 = -32768.0秒");

    row("root dispersion top bit is unsigned", Header({{8, "80000000"}}), RootDispersion, "\tルート分散 = 32768.0秒");
    row("root dispersion one", Header({{8, "00010000"}}), RootDispersion, "\tルート分散 = 1.0秒");
    row("root dispersion quarter", Header({{8, "00004000"}}), RootDispersion, "\tルート分散 = 0.25秒");
    row("root dispersion largest", Header({{8, "ffffffff"}}), RootDispersion, "\tルート分散 = 65535.9999847秒");
}

void TestReport::headerField()
{
    QFETCH(ByteString, header);
    QFETCH(int, field);
    QFETCH(QString, expected);

    const QStringList fields = FieldLines(Packet(header));
    QCOMPARE(fields.size(), FieldCount);
    QCOMPARE(fields.at(field), expected);
}

void TestReport::everyPollAndPrecisionByte()
{
    for (int byte = 0; byte < 256; ++byte) {
        const int exponent = byte < 128 ? byte : byte - 256;
        const QString hex = QString::asprintf("%02x", byte);
        const ByteString packet = Packet(Header({{2, qPrintable(hex)}, {3, qPrintable(hex)}}));

        const QStringList fields = FieldLines(packet);
        QCOMPARE(fields.size(), FieldCount);
        QCOMPARE(fields.at(Poll),
                 QString::fromStdString("\tポーリング間隔 = " + std::to_string(exponent) + " ("
                                        + PowerOfTwoGeneral(exponent) + "秒)"));
        QCOMPARE(fields.at(Precision),
                 QString::fromStdString("\t精度 = " + std::to_string(exponent) + " ("
                                        + PowerOfTwoFixed(exponent, 8) + "秒)"));
    }
}

void TestReport::dumpBytes_data()
{
    QTest::addColumn<ByteString>("data");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no bytes give no line") << ByteString{} << QStringList{};
    QTest::newRow("one byte pads the whole hex column")
        << HexBytes("41") << QStringList{"41                                               A"};
    QTest::newRow("hex digits are upper case")
        << HexBytes("abcdef")
        << QStringList{"AB CD EF                                         ..."};
    QTest::newRow("control, blank, tilde, DEL and high bytes")
        << HexBytes("001f2021417e7f80ff")
        << QStringList{"00 1F 20 21 41 7E 7F 80 FF                       .. !A~..."};
    QTest::newRow("sixteen bytes make one unpadded line")
        << HexBytes("303132333435363738393a3b3c3d3e3f")
        << QStringList{"30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?"};
    QTest::newRow("twenty bytes give a full and a padded line")
        << HexBytes("303132333435363738393a3b3c3d3e3f40414243")
        << QStringList{"30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?",
                       "40 41 42 43                                      @ABC"};
}

void TestReport::dumpBytes()
{
    QFETCH(ByteString, data);
    QFETCH(QStringList, expected);

    LogLines log;
    DumpBytes(data, log);
    QCOMPARE(Lines(log), expected);
}

void TestReport::dumpLayout_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("one byte") << 1;
    QTest::newRow("one short of a line") << 15;
    QTest::newRow("exactly one line") << 16;
    QTest::newRow("one past a line") << 17;
    QTest::newRow("one short of two lines") << 31;
    QTest::newRow("full SNTP message") << 48;
    QTest::newRow("message with key and digest") << 68;
}

void TestReport::dumpLayout()
{
    QFETCH(int, size);

    ByteString data(std::size_t(size), 0);
    for (int i = 0; i < size; ++i)
        data[std::size_t(i)] = std::uint8_t(0x41 + i % 26); // letters, so each byte is traceable

    LogLines log;
    DumpBytes(data, log);
    const QStringList lines = Lines(log);
    QCOMPARE(lines.size(), (size + 15) / 16);
    for (int line = 0; line < lines.size(); ++line) {
        const QString text = lines.at(line);
        const int count = std::min(16, size - line * 16);
        QString hex;
        QString chars;
        for (int i = line * 16; i < line * 16 + count; ++i) {
            hex += QString::asprintf("%02X ", 0x41 + i % 26);
            chars += QChar(0x41 + i % 26);
        }
        // The character column starts at column 49 on every line.
        QCOMPARE(text.left(48), hex.leftJustified(48));
        QCOMPARE(text.mid(48, 1), QString(" "));
        QCOMPARE(text.mid(49), chars);
    }
}

QTEST_APPLESS_MAIN(TestReport)
#include "tst_report.moc"
