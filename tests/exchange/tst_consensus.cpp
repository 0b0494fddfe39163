/*
 * Checks how servers' offsets and error bounds are combined into an agreed range, and how the
 * bound itself is worked out. FindConsensus gets a list of intervals, each offset plus or minus
 * bound, and yields either nothing or a range with one flag per interval. SelectionDistance is
 * tested separately, from delays and dispersion to a distance in seconds.
 */
#include <exchange/consensus.h>

#include <QtTest>

// The intersection of correctness intervals, as a table: who agrees, on what.
class TestConsensus : public QObject {
    Q_OBJECT

private slots:
    void findConsensus_data();
    void findConsensus();
    void selectionDistance_data();
    void selectionDistance();
};

using Intervals = std::vector<CorrectnessInterval>;
// Lets the vector travel through a test table column and QFETCH, which store values as Qt
// metatypes.
Q_DECLARE_METATYPE(Intervals)

void TestConsensus::findConsensus_data()
{
    QTest::addColumn<Intervals>("intervals"); // offset, bound
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<QString>("truechimers"); // T or F per interval
    // The first three span -0.01 to 0.01, -0.008 to 0.012 and -0.011 to 0.009. The range is the
    // highest low end and the lowest high end.
    QTest::newRow("three agree, one 2 s ahead")
        << Intervals{{0, 0.01}, {0.002, 0.01}, {-0.001, 0.01}, {2, 0.001}} << true << -0.008 << 0.009 << "TTTF";
    QTest::newRow("two that overlap around both offsets: their overlap")
        << Intervals{{0, 1}, {0.5, 1}} << true << -0.5 << 1.0 << "TT";
    // Each offset lies outside what the two share: neither can vouch for the other.
    QTest::newRow("two that barely overlap") << Intervals{{0, 1}, {1.5, 1}} << false << 0.0 << 0.0 << "";
    QTest::newRow("two that disagree: no majority") << Intervals{{0, 0.1}, {1, 0.1}} << false << 0.0 << 0.0 << "";
    // Three of five are a majority, so one stray on each side is tolerated.
    QTest::newRow("five, one off each way") << Intervals{{0, 0.1}, {0.05, 0.1}, {-0.05, 0.1}, {3, 0.1}, {-3, 0.1}}
                                           << true << -0.05 << 0.05 << "TTTFF";
    QTest::newRow("three apart: no majority") << Intervals{{0, 0.1}, {1, 0.1}, {2, 0.1}} << false << 0.0 << 0.0 << "";
    // The wide one's midpoint lies outside the others' overlap, so one falseticker
    // is allowed for, and the interval widens to what two share.
    QTest::newRow("a wide interval around two narrow ones")
        << Intervals{{0, 10}, {1, 0.1}, {1.05, 0.1}} << true << 0.9 << 1.15 << "TTT";
    // The intervals meet at 1, but the offsets 0 and 2 both lie outside that point.
    QTest::newRow("two touching at one point: each midpoint outside")
        << Intervals{{0, 1}, {2, 1}} << false << 0.0 << 0.0 << "";
    QTest::newRow("one server agrees with itself") << Intervals{{0.5, 0.1}} << true << 0.4 << 0.6 << "T";
    QTest::newRow("the same point from three, no bound") << Intervals{{0.25, 0}, {0.25, 0}, {0.25, 0}}
                                                        << true << 0.25 << 0.25 << "TTT";
    // Empty input yields no consensus.
    QTest::newRow("none") << Intervals{} << false << 0.0 << 0.0 << "";
}

void TestConsensus::findConsensus()
{
    QFETCH(Intervals, intervals);
    QFETCH(bool, agreed);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(QString, truechimers);
    const auto consensus = FindConsensus(intervals);
    QCOMPARE(consensus.has_value(), agreed);
    if (!consensus)
        return;
    // QCOMPARE on doubles allows a small relative error, which suits these nonzero limits. Rows
    // without agreement have returned already, as their limits are mere fillers.
    QCOMPARE(consensus->low, low);
    QCOMPARE(consensus->high, high);
    QString shown;
    // A T does not require the offset to lie in the range: the wide interval around 0 gets one
    // although the range is 0.9 to 1.15.
    for (const bool truechimer : consensus->truechimer)
        shown += truechimer ? u'T' : u'F';
    QCOMPARE(shown, truechimers);
}

void TestConsensus::selectionDistance_data()
{
    QTest::addColumn<double>("delay");
    QTest::addColumn<double>("rootDelay");
    QTest::addColumn<double>("rootDispersion");
    QTest::addColumn<double>("distance");
    QTest::newRow("loopback: the 10 ms floor") << 0.00002 << 0.0 << 0.0 << 0.005;
    // The floor applies to the sum of both delays: 0.003 is raised to 0.01, halved to 0.005, and
    // 0.25 is added.
    QTest::newRow("the floor, then the root dispersion") << 0.001 << 0.002 << 0.25 << 0.255;
    // (0.03 + 0.01) / 2 + 0.001 = 0.021.
    QTest::newRow("past the floor: half the delays") << 0.03 << 0.01 << 0.001 << 0.021;
}

void TestConsensus::selectionDistance()
{
    QFETCH(double, delay);
    QFETCH(double, rootDelay);
    QFETCH(double, rootDispersion);
    QFETCH(double, distance);
    QCOMPARE(SelectionDistance(delay, rootDelay, rootDispersion), distance);
}

QTEST_APPLESS_MAIN(TestConsensus)
#include "tst_consensus.moc"
