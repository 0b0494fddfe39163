#include <platform/calendar.h>

#include <QtTest>

#include <chrono>

class TestCalendar : public QObject {
    Q_OBJECT

private slots:
    void knownDates_data();
    void knownDates();
    void leapDay_data();
    void leapDay();
    void agreesWithStdChronoOverSixCenturies();
    void floorDivRoundsTowardsMinusInfinity_data();
    void floorDivRoundsTowardsMinusInfinity();
};

void TestCalendar::knownDates_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<qint64>("days");

    // Day counts from Python's datetime.date, an independent reckoning.
    QTest::newRow("1970-01-01 is day zero") << 1970 << 1 << 1 << qint64(0);
    QTest::newRow("day before 1970 is minus one") << 1969 << 12 << 31 << qint64(-1);
    QTest::newRow("2000-01-01") << 2000 << 1 << 1 << qint64(10957);
    QTest::newRow("leap day 2000") << 2000 << 2 << 29 << qint64(11016);
    QTest::newRow("day after leap day 2000") << 2000 << 3 << 1 << qint64(11017);
    QTest::newRow("1900-01-01 before 1970") << 1900 << 1 << 1 << qint64(-25567);
    QTest::newRow("1900-02-28 is followed by March") << 1900 << 2 << 28 << qint64(-25509);
    QTest::newRow("1900-03-01") << 1900 << 3 << 1 << qint64(-25508);
    QTest::newRow("2100-02-28 is followed by March") << 2100 << 2 << 28 << qint64(47540);
    QTest::newRow("2100-03-01") << 2100 << 3 << 1 << qint64(47541);
    QTest::newRow("era start 1600-03-01") << 1600 << 3 << 1 << qint64(-135080);
    QTest::newRow("leap day 2400") << 2400 << 2 << 29 << qint64(157113);
    QTest::newRow("year one") << 1 << 1 << 1 << qint64(-719162);
    QTest::newRow("year 9999 last day") << 9999 << 12 << 31 << qint64(2932896);
}

void TestCalendar::knownDates()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(qint64, days);

    QCOMPARE(qint64(DaysFromCivil(year, unsigned(month), unsigned(day))), days);
    const CivilDate date = CivilFromDays(days);
    QCOMPARE(date.year, year);
    QCOMPARE(date.month, unsigned(month));
    QCOMPARE(date.day, unsigned(day));
}

void TestCalendar::leapDay_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<bool>("leap");

    QTest::newRow("1900 divisible by 100 is not leap") << 1900 << false;
    QTest::newRow("2000 divisible by 400 is leap") << 2000 << true;
    QTest::newRow("2004 divisible by 4 is leap") << 2004 << true;
    QTest::newRow("2023 is not leap") << 2023 << false;
    QTest::newRow("2100 is not leap") << 2100 << false;
    QTest::newRow("1968 before 1970 is leap") << 1968 << true;
    QTest::newRow("1600 is leap") << 1600 << true;
    QTest::newRow("1700 is not leap") << 1700 << false;
}

void TestCalendar::leapDay()
{
    QFETCH(int, year);
    QFETCH(bool, leap);

    const CivilDate next = CivilFromDays(DaysFromCivil(year, 2, 28) + 1);
    QCOMPARE(next.year, year);
    QCOMPARE(next.month, leap ? 2u : 3u);
    QCOMPARE(next.day, leap ? 29u : 1u);
    QCOMPARE(qint64(DaysFromCivil(year, 3, 1) - DaysFromCivil(year, 1, 1)), qint64(leap ? 60 : 59));
}

void TestCalendar::agreesWithStdChronoOverSixCenturies()
{
    using namespace std::chrono;
    const sys_days first = sys_days{year{1600} / January / 1};
    const sys_days last = sys_days{year{2400} / December / 31};
    for (sys_days d = first; d <= last; d += days{1}) {
        const year_month_day ymd{d};
        const std::int64_t count = d.time_since_epoch().count();
        const int y = int(ymd.year());
        const unsigned m = unsigned(ymd.month());
        const unsigned dd = unsigned(ymd.day());

        if (DaysFromCivil(y, m, dd) != count)
            QFAIL(qPrintable(QStringLiteral("DaysFromCivil(%1-%2-%3) = %4, expected %5")
                                 .arg(y).arg(m).arg(dd)
                                 .arg(DaysFromCivil(y, m, dd)).arg(count)));
        const CivilDate date = CivilFromDays(count);
        if (date.year != y || date.month != m || date.day != dd)
            QFAIL(qPrintable(QStringLiteral("CivilFromDays(%1) = %2-%3-%4, expected %5-%6-%7")
                                 .arg(count).arg(date.year).arg(date.month).arg(date.day)
                                 .arg(y).arg(m).arg(dd)));
    }
}

void TestCalendar::floorDivRoundsTowardsMinusInfinity_data()
{
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("exact positive") << qint64(86400) << qint64(86400) << qint64(1);
    QTest::newRow("positive remainder") << qint64(86399) << qint64(86400) << qint64(0);
    QTest::newRow("zero") << qint64(0) << qint64(86400) << qint64(0);
    QTest::newRow("just below zero") << qint64(-1) << qint64(86400) << qint64(-1);
    QTest::newRow("exact negative") << qint64(-86400) << qint64(86400) << qint64(-1);
    QTest::newRow("one past exact negative") << qint64(-86401) << qint64(86400) << qint64(-2);
    QTest::newRow("negative divisor") << qint64(7) << qint64(-2) << qint64(-4);
}

void TestCalendar::floorDivRoundsTowardsMinusInfinity()
{
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, expected);
    QCOMPARE(qint64(FloorDiv(a, b)), expected);
}

QTEST_APPLESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
