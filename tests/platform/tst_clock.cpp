#include <platform/clock.h>

#include <QtTest>

#include <chrono>
#include <thread>

// The conversions are checked with fixed instants; the real clocks only for
// sanity (sensible fields, agreement with the standard library's clocks),
// never for how fast anything runs.

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void systemTimeAt_roundsToTheNearestMillisecond_data();
    void systemTimeAt_roundsToTheNearestMillisecond();
    void tickCountAt_wholeMillisecondsWrapping_data();
    void tickCountAt_wholeMillisecondsWrapping();
    void systemTimeAgreesWithSystemClock();
    void tickCountAdvancesWithTime();
};

namespace {
using namespace std::chrono;

sys_time<milliseconds> ToSysTime(const SYSTEMTIME &t)
{
    const sys_days day{year{t.wYear} / month{t.wMonth} / std::chrono::day{t.wDay}};
    return day + hours{t.wHour} + minutes{t.wMinute} + seconds{t.wSecond}
        + milliseconds{t.wMilliseconds};
}

QString Text(const SYSTEMTIME &t)
{
    return QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u.%03u wd%u", t.wYear, t.wMonth, t.wDay,
                             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
}
} // namespace

void TestClock::systemTimeAt_roundsToTheNearestMillisecond_data()
{
    QTest::addColumn<qint64>("realtimeNs");
    QTest::addColumn<QString>("fields");
    constexpr qint64 s2004 = 1096821015; // 2004-10-03 16:30:15 UTC, a Sunday
    QTest::newRow("exact millisecond") << s2004 * 1'000'000'000 + 250'000'000
                                       << "2004-10-03 16:30:15.250 wd0";
    QTest::newRow("just below half a millisecond rounds down")
        << s2004 * 1'000'000'000 + 250'499'999 << "2004-10-03 16:30:15.250 wd0";
    QTest::newRow("half a millisecond rounds up") << s2004 * 1'000'000'000 + 250'500'000
                                                  << "2004-10-03 16:30:15.251 wd0";
    QTest::newRow("carry into the next second") << s2004 * 1'000'000'000 + 999'600'000
                                                << "2004-10-03 16:30:16.000 wd0";
    QTest::newRow("carry into the next year and weekday")
        << qint64(1767225599) * 1'000'000'000 + 999'999'999 << "2026-01-01 00:00:00.000 wd4";
    QTest::newRow("epoch") << qint64(0) << "1970-01-01 00:00:00.000 wd4";
    QTest::newRow("before the epoch") << qint64(-1) << "1970-01-01 00:00:00.000 wd4";
    QTest::newRow("a millisecond before the epoch") << qint64(-600'000)
                                                    << "1969-12-31 23:59:59.999 wd3";
}

void TestClock::systemTimeAt_roundsToTheNearestMillisecond()
{
    QFETCH(qint64, realtimeNs);
    QFETCH(QString, fields);
    QCOMPARE(Text(SystemTimeAt(realtimeNs)), fields);
}

void TestClock::tickCountAt_wholeMillisecondsWrapping_data()
{
    QTest::addColumn<qint64>("monotonicNs");
    QTest::addColumn<quint32>("tick");
    QTest::newRow("zero") << qint64(0) << quint32(0);
    QTest::newRow("just below a millisecond counts none") << qint64(999'999) << quint32(0);
    QTest::newRow("1.9999 ms counts one") << qint64(1'999'900) << quint32(1);
    QTest::newRow("last tick before the wrap") << qint64(4294967295) * 1'000'000
                                               << quint32(4294967295u);
    QTest::newRow("the wrap") << qint64(4294967296) * 1'000'000 << quint32(0);
    QTest::newRow("after the wrap") << qint64(4294967296 + 1234) * 1'000'000 << quint32(1234);
}

void TestClock::tickCountAt_wholeMillisecondsWrapping()
{
    QFETCH(qint64, monotonicNs);
    QFETCH(quint32, tick);
    QCOMPARE(TickCountAt(monotonicNs), tick);
}

void TestClock::systemTimeAgreesWithSystemClock()
{
    const auto before = floor<milliseconds>(system_clock::now());
    const SYSTEMTIME t = GetSystemTime();
    const auto after = ceil<milliseconds>(system_clock::now());

    const auto reading = ToSysTime(t);
    QVERIFY2(reading >= before && reading <= after,
             qPrintable(QStringLiteral("GetSystemTime is %1 ms away from system_clock")
                            .arg((reading - before).count())));
    QCOMPARE(unsigned(t.wDayOfWeek), weekday{floor<days>(reading)}.c_encoding());
}

void TestClock::tickCountAdvancesWithTime()
{
    constexpr std::uint32_t sleptMs = 5;
    const std::uint32_t first = GetTickCount();
    std::this_thread::sleep_for(milliseconds{sleptMs});
    const std::uint32_t second = GetTickCount();
    // Unsigned difference, so a wrap of the counter in between does no harm.
    QVERIFY2(second - first >= sleptMs, qPrintable(QString::number(second - first)));
}

QTEST_APPLESS_MAIN(TestClock)
#include "tst_clock.moc"
