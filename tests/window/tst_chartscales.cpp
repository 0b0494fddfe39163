#include <window/chartscales.h>

#include <QtTest>

#include <cmath>

namespace {
// Base-2000 seconds of 2026-12-20 16:16:22.123 in UTC+9 (07:16:22.123 UTC),
// worked out with Python's datetime.
constexpr double Dec20At161622 = 851098582.123;
} // namespace

class TestChartScales : public QObject {
    Q_OBJECT

private slots:
    void timeAxisLayout_data();
    void timeAxisLayout();
    void timeAxisWithin_data();
    void timeAxisWithin();
    void pointTime_data();
    void pointTime();
    void valueAxisLayout_data();
    void valueAxisLayout();
    void valueAxisKeepsTheDataInside_data();
    void valueAxisKeepsTheDataInside();
    void axisFromZero_data();
    void axisFromZero();
    void axisUnit_data();
    void axisUnit();
};

void TestChartScales::timeAxisLayout_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("title");

    QTest::newRow("hours") << Dec20At161622 << Dec20At161622 + 3 * 3600 << 3600.0
                           << QStringList{"16:00", "17:00", "18:00", "19:00"} << "受信時刻 2026/12/20 (UTC+9)";
    QTest::newRow("minutes") << Dec20At161622 << Dec20At161622 + 200 << 60.0
                             << QStringList{"16:16", "16:17", "16:18", "16:19", "16:20"}
                             << "受信時刻 2026/12/20 (UTC+9)";
    QTest::newRow("a day and a half: eight-hour steps")
        << Dec20At161622 << Dec20At161622 + 36 * 3600 << 28800.0
        << QStringList{"12/20 16:00", "12/21 0:00", "12/21 8:00", "12/21 16:00", "12/22 0:00"}
        << "受信時刻 (UTC+9)";
    QTest::newRow("days begin at UTC+9 midnight")
        << Dec20At161622 << Dec20At161622 + 3 * 86400 << 86400.0
        << QStringList{"2026/12/21", "2026/12/22", "2026/12/23", "2026/12/24"} << "受信時刻 (UTC+9)";
    QTest::newRow("before 2000") << -30.0 << -1.0 << 10.0
                                 << QStringList{"12/31 23:59:30", "12/31 23:59:40", "12/31 23:59:50",
                                                "01/01 0:00:00"}
                                 << "受信時刻 (UTC+9)";
}

void TestChartScales::timeAxisLayout()
{
    QFETCH(double, first);
    QFETCH(double, last);
    QFETCH(double, step);
    QFETCH(QStringList, labels);
    QFETCH(QString, title);

    const TimeAxisLayout layout = LayOutTimeAxis(first, last);
    QCOMPARE(layout.step, step);
    QStringList shown;
    for (const TimeTick &tick : layout.ticks)
        shown << QString::fromStdString(tick.label);
    QCOMPARE(shown, labels);
    QCOMPARE(QString::fromStdString(layout.title), title);
    // Clear of the data each side by enough for a marker, and by less than half a step.
    for (const double margin : {first - layout.min, layout.max - last})
        QVERIFY2(margin >= layout.step / 12 && margin < layout.step / 2, qPrintable(QString::number(margin)));
}

void TestChartScales::valueAxisLayout_data()
{
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("greatest");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");

    QTest::newRow("sub-millisecond offsets, widened") << -0.0004 << 0.0008 << -0.001 << 0.0015 << 0.0005;
    QTest::newRow("whole seconds") << -12.5 << 2.0 << -15.0 << 5.0 << 5.0;
    QTest::newRow("round trips") << 0.0012 << 0.0231 << 0.0 << 0.03 << 0.01;
}

void TestChartScales::valueAxisLayout()
{
    QFETCH(double, least);
    QFETCH(double, greatest);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);

    const ValueAxisLayout layout = LayOutValueAxis(least, greatest, 0.002);
    QCOMPARE(layout.min, min);
    QCOMPARE(layout.max, max);
    QCOMPARE(layout.step, step);
}

void TestChartScales::valueAxisKeepsTheDataInside_data()
{
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("greatest");

    QTest::newRow("one value") << 0.001 << 0.001;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("negative only") << -3.7 << -0.2;
    QTest::newRow("on step boundaries") << -0.002 << 0.002;
    QTest::newRow("a stepped clock") << -86400.0 * 365 << 0.001;
    QTest::newRow("microseconds") << 0.000001 << 0.000004;
}

void TestChartScales::valueAxisKeepsTheDataInside()
{
    QFETCH(double, least);
    QFETCH(double, greatest);
    const double minSpan = 0.002;
    const int maxTicks = 6;

    const ValueAxisLayout layout = LayOutValueAxis(least, greatest, minSpan, maxTicks);
    QVERIFY2(layout.min < least && greatest < layout.max,
             qPrintable(QString("%1..%2").arg(layout.min).arg(layout.max)));
    QVERIFY(layout.max - layout.min >= minSpan);
    QVERIFY(std::llround((layout.max - layout.min) / layout.step) <= maxTicks);
    const double mantissa = layout.step / std::pow(10.0, std::floor(std::log10(layout.step)));
    QVERIFY2(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9,
             qPrintable(QString::number(layout.step)));
}

void TestChartScales::timeAxisWithin_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("a zoomed half minute, ticks inside the range only")
        << Dec20At161622 << Dec20At161622 + 30 << 10.0 << QStringList{"16:16:30", "16:16:40", "16:16:50"};
    QTest::newRow("ends on ticks: both kept") << 851098560.0 << 851098560.0 + 600 << 120.0
        << QStringList{"16:16", "16:18", "16:20", "16:22", "16:24", "16:26"};
}

void TestChartScales::timeAxisWithin()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(QStringList, labels);

    const TimeAxisLayout layout = TimeAxisWithin(min, max);
    QCOMPARE(layout.min, min);
    QCOMPARE(layout.max, max);
    QCOMPARE(layout.step, step);
    QStringList shown;
    for (const TimeTick &tick : layout.ticks) {
        QVERIFY(tick.value >= min && tick.value <= max);
        shown << QString::fromStdString(tick.label);
    }
    QCOMPARE(shown, labels);
    QCOMPARE(QString::fromStdString(layout.title), QString("受信時刻 2026/12/20 (UTC+9)"));
}

void TestChartScales::pointTime_data()
{
    QTest::addColumn<double>("base2000");
    QTest::addColumn<QString>("expected");

    QTest::newRow("milliseconds kept") << Dec20At161622 << "2026/12/20 16:16:22.123";
    QTest::newRow("rounds into the next day") << 851126399.9996 << "2026/12/21 0:00:00.000";
    QTest::newRow("before 2000") << -0.25 << "1999/12/31 23:59:59.750";
}

void TestChartScales::pointTime()
{
    QFETCH(double, base2000);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(PointTimeText(base2000)), expected);
}

void TestChartScales::axisFromZero_data()
{
    QTest::addColumn<double>("least");
    QTest::addColumn<double>("greatest");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    QTest::newRow("loopback round trips, five steps") << 0.000031 << 0.000163 << 5 << 0.0 << 0.00025;
    QTest::newRow("the top on a tick gets one more step") << 0.00001 << 0.0002 << 4 << 0.0 << 0.0004;
    QTest::newRow("all zero: the narrowest span") << 0.0 << 0.0 << 4 << 0.0 << 0.000002;
    QTest::newRow("a value below zero takes a step under it") << -0.00002 << 0.00007 << 5 << -0.00002 << 0.00008;
    QTest::newRow("two steps at least") << 0.001 << 0.003 << 1 << 0.0 << 0.004;
}

void TestChartScales::axisFromZero()
{
    QFETCH(double, least);
    QFETCH(double, greatest);
    QFETCH(int, intervals);
    QFETCH(double, min);
    QFETCH(double, max);

    const ValueAxisLayout layout = LayOutAxisFromZero(least, greatest, 1e-6, intervals);
    QCOMPARE(layout.min, min);
    QCOMPARE(layout.max, max);
    QCOMPARE(layout.Intervals(), std::max(intervals, 2));
    QVERIFY(layout.min <= least && greatest < layout.max);
    QCOMPARE(layout.Tick(0), layout.min);
    QCOMPARE(layout.Tick(layout.Intervals()), layout.max);
}

void TestChartScales::axisUnit_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("labels"); // min, first step, max

    QTest::newRow("microseconds, whole") << -10e-6 << 15e-6 << 5e-6 << QStringList{"-10 µs", "-5 µs", "15 µs"};
    QTest::newRow("microseconds, tenths") << 0.0 << 1e-6 << 0.2e-6 << QStringList{"0.0 µs", "0.2 µs", "1.0 µs"};
    QTest::newRow("a millisecond reached: milliseconds")
        << -0.001 << 0.0015 << 0.0005 << QStringList{"-1.0 ms", "-0.5 ms", "1.5 ms"};
    QTest::newRow("too fine a step for three decimals of ms: microseconds")
        << 0.0009996 << 0.0010004 << 0.0000002 << QStringList{"999.6 µs", "999.8 µs", "1000.4 µs"};
    QTest::newRow("seconds") << -15.0 << 5.0 << 5.0 << QStringList{"-15 s", "-10 s", "5 s"};
    QTest::newRow("seconds to the millisecond")
        << 1.0 << 1.004 << 0.001 << QStringList{"1.000 s", "1.001 s", "1.004 s"};
    QTest::newRow("seconds too fine: milliseconds") << 1.0 << 1.0004 << 0.0001
                                                    << QStringList{"1000.0 ms", "1000.1 ms", "1000.4 ms"};
}

void TestChartScales::axisUnit()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(QStringList, labels);

    const ValueAxisLayout layout{min, max, step};
    const AxisUnit unit = UnitForAxis(layout);
    QVERIFY(unit.decimals <= 3);
    const QStringList shown = {QString::fromStdString(AxisLabel(layout.Tick(0), unit)),
                               QString::fromStdString(AxisLabel(layout.Tick(1), unit)),
                               QString::fromStdString(AxisLabel(layout.Tick(layout.Intervals()), unit))};
    QCOMPARE(shown, labels);
}

QTEST_APPLESS_MAIN(TestChartScales)
#include "tst_chartscales.moc"
