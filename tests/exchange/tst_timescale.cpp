#include "exchangetestsupport.h"

#include <exchange/ntptimestamp.h>
#include <exchange/timescale.h>

#include <QtTest>

// Expected values were worked out with Python's datetime, independently of
// the calendar code used here.

class TestTimescale : public QObject {
    Q_OBJECT

private slots:
    void epochOffset();
    void timestampBothViews_data();
    void timestampBothViews();
    void timestampUsesTheGivenEpochOffset();
    void timestampFromUnixNs_data();
    void timestampFromUnixNs();
    void systemTimeToBase2000_data();
    void systemTimeToBase2000();
    void dateTimeText_data();
    void dateTimeText();
    void base2000Instants_data();
    void base2000Instants();
};

void TestTimescale::epochOffset()
{
    QCOMPARE(Exact(ComputeEpochOffset()), Exact(3155641200.0));
}

void TestTimescale::timestampBothViews_data()
{
    QTest::addColumn<QByteArray>("timestampHex");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<qint64>("unixNs");

    QTest::newRow("base-2000 origin")
        << QByteArray("bc174370" "00000000") << 0.0 << "2000/01/01 0:00:00" << qint64(946652400000000000LL);
    QTest::newRow("fraction top bit is half a second")
        << QByteArray("bc174370" "80000000") << 0.5 << "2000/01/01 0:00:01" << qint64(946652400500000000LL);
    // The nanosecond view rounds to the nearest nanosecond, here the next second.
    QTest::newRow("largest fraction stays below the next second")
        << QByteArray("bc174370" "ffffffff") << 4294967295.0 / 4294967296.0 << "2000/01/01 0:00:01" << qint64(946652401000000000LL);
    QTest::newRow("quarter second in 2004")
        << QByteArray("c50aa797" "40000000") << 150168615.25 << "2004/10/04 1:30:15" << qint64(1096821015250000000LL);
    QTest::newRow("seconds one below the origin")
        << QByteArray("bc17436f" "00000000") << -1.0 << "1999/12/31 23:59:59" << qint64(946652399000000000LL);
    QTest::newRow("top bit set at 2^31 stays in era 0")
        << QByteArray("80000000" "00000000") << -1008157552.0 << "1968/01/20 12:14:08" << qint64(-61505152000000000LL);
    QTest::newRow("just below 2^31 belongs to era 1")
        << QByteArray("7fffffff" "00000000") << 3286809743.0 << "2104/02/26 18:42:23" << qint64(4233462143000000000LL);
    QTest::newRow("seconds zero is the start of era 1")
        << QByteArray("00000000" "00000000") << 1139326096.0 << "2036/02/07 15:28:16" << qint64(2085978496000000000LL);
    QTest::newRow("largest seconds end era 0")
        << QByteArray("ffffffff" "00000000") << 1139326095.0 << "2036/02/07 15:28:15" << qint64(2085978495000000000LL);
}

void TestTimescale::timestampBothViews()
{
    QFETCH(QByteArray, timestampHex);
    QFETCH(double, expected);
    QFETCH(QString, expectedText);
    QFETCH(qint64, unixNs);

    // Surrounded by other bytes, so reading from the wrong place shows.
    ByteString packet(48, 0xAA);
    const ByteString timestamp = HexBytes(timestampHex.constData());
    std::copy(timestamp.begin(), timestamp.end(), packet.begin() + 32);

    const NtpTimestamp read = NtpTimestamp::Read(packet, 32);
    const double value = read.Base2000(3155641200.0);
    QCOMPARE(Exact(value), Exact(expected));
    QCOMPARE(QString::fromStdString(DateTimeText(value)), expectedText);
    QCOMPARE(qint64(read.UnixNs()), unixNs);
}

void TestTimescale::timestampUsesTheGivenEpochOffset()
{
    const ByteString packet = HexBytes("c50aa797" "40000000");
    QCOMPARE(Exact(NtpTimestamp::Read(packet, 0).Base2000(3305809815.0)), Exact(0.25));
}

void TestTimescale::timestampFromUnixNs_data()
{
    QTest::addColumn<qint64>("unixNs");
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<quint32>("fraction");

    QTest::newRow("Unix epoch") << qint64(0) << 2208988800u << 0u;
    QTest::newRow("half a second") << qint64(500'000'000) << 2208988800u << 0x80000000u;
    QTest::newRow("one nanosecond rounds to the nearest unit") << qint64(1) << 2208988800u << 4u;
    QTest::newRow("last nanosecond of a second") << qint64(999'999'999) << 2208988800u << 4294967292u;
    QTest::newRow("before 1970") << qint64(-1) << 2208988799u << 4294967292u;
    QTest::newRow("first second of era 1") << qint64(2085978496) * 1'000'000'000 << 0u << 0u;
}

void TestTimescale::timestampFromUnixNs()
{
    QFETCH(qint64, unixNs);
    QFETCH(quint32, seconds);
    QFETCH(quint32, fraction);

    const NtpTimestamp timestamp = NtpTimestamp::FromUnixNs(unixNs);
    QCOMPARE(timestamp.seconds, seconds);
    QCOMPARE(timestamp.fraction, fraction);
    // Exactly back to the nanosecond, which the JSON's t1 and t4 rely on.
    QCOMPARE(qint64(timestamp.UnixNs()), unixNs);
}

void TestTimescale::systemTimeToBase2000_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("millisecond");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("15:00 UTC on the last day of 1999 is the origin")
        << 1999 << 12 << 31 << 15 << 0 << 0 << 0 << 0.0 << "2000/01/01 0:00:00";
    QTest::newRow("milliseconds become the fraction")
        << 2004 << 10 << 3 << 16 << 30 << 15 << 250 << 150168615.25 << "2004/10/04 1:30:15";
    QTest::newRow("just before 15:00 UTC stays on the UTC day")
        << 2004 << 10 << 3 << 14 << 59 << 59 << 0 << 150163199.0 << "2004/10/03 23:59:59";
    QTest::newRow("15:00 UTC starts the next day")
        << 2004 << 10 << 3 << 15 << 0 << 0 << 0 << 150163200.0 << "2004/10/04 0:00:00";
    QTest::newRow("next day carries into the next month")
        << 2004 << 10 << 31 << 15 << 0 << 0 << 0 << 152582400.0 << "2004/11/01 0:00:00";
    QTest::newRow("next day is a leap day")
        << 2024 << 2 << 28 << 20 << 0 << 0 << 0 << 762498000.0 << "2024/02/29 5:00:00";
    QTest::newRow("next day skips to March in a common year")
        << 2023 << 2 << 28 << 15 << 0 << 0 << 0 << 730944000.0 << "2023/03/01 0:00:00";
    QTest::newRow("2100 has no leap day")
        << 2100 << 2 << 28 << 15 << 0 << 0 << 0 << 3160857600.0 << "2100/03/01 0:00:00";
    QTest::newRow("next day carries into the next year before 2000")
        << 1998 << 12 << 31 << 23 << 59 << 59 << 0 << -31503601.0 << "1999/01/01 8:59:59";
    QTest::newRow("start of the SNTP era")
        << 1900 << 1 << 1 << 0 << 0 << 0 << 0 << -3155641200.0 << "1900/01/01 9:00:00";
}

void TestTimescale::systemTimeToBase2000()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, millisecond);
    QFETCH(double, expected);
    QFETCH(QString, expectedText);

    const double value = SystemTimeToBase2000(Utc(year, month, day, hour, minute, second, millisecond));
    QCOMPARE(Exact(value), Exact(expected));
    QCOMPARE(QString::fromStdString(DateTimeText(value)), expectedText);
}

void TestTimescale::dateTimeText_data()
{
    QTest::addColumn<double>("base2000");
    QTest::addColumn<QString>("expected");

    QTest::newRow("origin") << 0.0 << "2000/01/01 0:00:00";
    QTest::newRow("under half a second rounds down") << 0.4 << "2000/01/01 0:00:00";
    QTest::newRow("over half a second rounds up") << 0.6 << "2000/01/01 0:00:01";
    QTest::newRow("half a second rounds up") << 0.5 << "2000/01/01 0:00:01";
    QTest::newRow("half a second before 2000 rounds up too") << -0.5 << "2000/01/01 0:00:00";
    QTest::newRow("negative under half a second rounds to the origin")
        << -0.4 << "2000/01/01 0:00:00";
    QTest::newRow("negative over half a second rounds into 1999")
        << -0.6 << "1999/12/31 23:59:59";
    QTest::newRow("rounding up carries into the next day") << 86399.6 << "2000/01/02 0:00:00";
    QTest::newRow("two digit hour") << 36000.0 << "2000/01/01 10:00:00";
    QTest::newRow("leap day 2000") << 59.0 * 86400 << "2000/02/29 0:00:00";
    QTest::newRow("last second of leap year 2000") << 366.0 * 86400 - 1 << "2000/12/31 23:59:59";
    QTest::newRow("first second of 2001") << 366.0 * 86400 << "2001/01/01 0:00:00";
    QTest::newRow("a day before the origin") << -86400.0 << "1999/12/31 0:00:00";
}

void TestTimescale::dateTimeText()
{
    QFETCH(double, base2000);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(DateTimeText(base2000)), expected);
}

// 2026-12-20 07:16:22 UTC (16:16:22 in UTC+9) is Unix second 1797750982 and
// base-2000 second 851098582, both worked out with Python's datetime.
void TestTimescale::base2000Instants_data()
{
    QTest::addColumn<qint64>("unixNs");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("nanoseconds");

    QTest::newRow("2026-12-20 16:16:22.123456789 in UTC+9")
        << qint64(qint64(1797750982) * 1'000'000'000 + 123'456'789) << qint64(851098582) << qint64(123'456'789);
    QTest::newRow("the base-2000 origin, 1999-12-31 15:00 UTC")
        << qint64(946'652'400) * 1'000'000'000 << qint64(0) << qint64(0);
    QTest::newRow("a nanosecond before the Unix epoch counts from the second below")
        << qint64(-1) << qint64(-946'652'401) << qint64(999'999'999);
}

void TestTimescale::base2000Instants()
{
    QFETCH(qint64, unixNs);
    QFETCH(qint64, seconds);
    QFETCH(qint64, nanoseconds);

    const Base2000Instant instant = Base2000InstantOf(unixNs);
    QCOMPARE(instant.seconds, seconds);
    QCOMPARE(instant.nanoseconds, nanoseconds);
    QCOMPARE(UnixNsOf(instant), unixNs);
    QCOMPARE(Base2000OfUnixNs(unixNs), double(seconds) + double(nanoseconds) / 1e9);
}

QTEST_APPLESS_MAIN(TestTimescale)
#include "tst_timescale.moc"
