#include <platform/calendar.h>

#include <QtTest>

class TestCalendar : public QObject {
    Q_OBJECT

private slots:
    void knownDates_data();
    void knownDates();
    void timeOfDay_data();
    void timeOfDay();
    void leapDay_data();
    void leapDay();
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

    QCOMPARE(qint64(SecondsAt(year, unsigned(month), unsigned(day))), days * 86400);
    const CivilTime time = CivilTimeAt(days * 86400);
    QCOMPARE(time.year, year);
    QCOMPARE(time.month, unsigned(month));
    QCOMPARE(time.day, unsigned(day));
    QCOMPARE(time.hour, 0);
    // 1970-01-01 was a Thursday.
    QCOMPARE(time.weekday, unsigned(((days + 4) % 7 + 7) % 7));
}

void TestCalendar::timeOfDay_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("last second before 1970 is the day before") << qint64(-1) << "1969-12-31 23:59:59";
    QTest::newRow("one day and a second before 1970") << qint64(-86401) << "1969-12-30 23:59:59";
    QTest::newRow("noon") << qint64(43200) << "1970-01-01 12:00:00";
    QTest::newRow("2036 era boundary") << qint64(2085978496) << "2036-02-07 06:28:16";
    QTest::newRow("1900 start of NTP") << qint64(-2208988800) << "1900-01-01 00:00:00";
}

void TestCalendar::timeOfDay()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);

    const CivilTime t = CivilTimeAt(seconds);
    QCOMPARE(QString::asprintf("%04d-%02u-%02u %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second),
             expected);
    QCOMPARE(qint64(SecondsAt(t.year, t.month, t.day, t.hour, t.minute, t.second)), seconds);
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

    const CivilTime next = CivilTimeAt(SecondsAt(year, 2, 28) + 86400);
    QCOMPARE(next.year, year);
    QCOMPARE(next.month, leap ? 2u : 3u);
    QCOMPARE(next.day, leap ? 29u : 1u);
    QCOMPARE(qint64(SecondsAt(year, 3, 1) - SecondsAt(year, 1, 1)), qint64(leap ? 60 : 59) * 86400);
}

QTEST_APPLESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
