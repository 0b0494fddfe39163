#include <platform/clock.h>

#include <QtTest>

#include <chrono>
#include <thread>

// The clocks are only checked for sanity: sensible fields and agreement with
// the standard library's clocks, never for how fast anything runs.

class TestClock : public QObject {
    Q_OBJECT

private slots:
    void systemTimeFieldsAreInRange();
    void systemTimeAgreesWithSystemClock();
    void tickCountAdvancesWithTime();
};

namespace {
std::chrono::sys_time<std::chrono::milliseconds> ToSysTime(const SYSTEMTIME &t)
{
    using namespace std::chrono;
    const sys_days day{year{t.wYear} / month{t.wMonth} / std::chrono::day{t.wDay}};
    return day + hours{t.wHour} + minutes{t.wMinute} + seconds{t.wSecond}
        + milliseconds{t.wMilliseconds};
}
} // namespace

void TestClock::systemTimeFieldsAreInRange()
{
    using namespace std::chrono;
    const SYSTEMTIME t = GetSystemTime();
    QVERIFY(t.wYear >= 2020);
    QVERIFY(t.wMonth >= 1 && t.wMonth <= 12);
    const year_month_day_last lastDay{year{t.wYear} / month{t.wMonth} / last};
    QVERIFY(t.wDay >= 1 && t.wDay <= unsigned(lastDay.day()));
    QVERIFY(t.wHour < 24);
    QVERIFY(t.wMinute < 60);
    QVERIFY(t.wSecond < 60);
    QVERIFY(t.wMilliseconds < 1000);
    QVERIFY(t.wDayOfWeek < 7);
}

void TestClock::systemTimeAgreesWithSystemClock()
{
    using namespace std::chrono;
    const auto before = floor<milliseconds>(system_clock::now());
    const SYSTEMTIME t = GetSystemTime();
    const auto after = floor<milliseconds>(system_clock::now());

    const auto reading = ToSysTime(t);
    QVERIFY2(reading >= before - seconds{1} && reading <= after + seconds{1},
             qPrintable(QStringLiteral("GetSystemTime is %1 ms away from system_clock")
                            .arg((reading - before).count())));
    QCOMPARE(unsigned(t.wDayOfWeek), weekday{floor<days>(reading)}.c_encoding());
}

void TestClock::tickCountAdvancesWithTime()
{
    constexpr std::uint32_t sleptMs = 5;
    const std::uint32_t first = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds{sleptMs});
    const std::uint32_t second = GetTickCount();

    // Unsigned difference, so a wrap of the counter in between does no harm.
    const std::uint32_t elapsed = second - first;
    QVERIFY2(elapsed >= sleptMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 60'000, qPrintable(QString::number(elapsed)));
}

QTEST_APPLESS_MAIN(TestClock)
#include "tst_clock.moc"
