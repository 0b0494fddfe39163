#include <window/extentpyramid.h>
#include <window/pointseries.h>

#include <QtTest>

#include <algorithm>
#include <deque>
#include <random>

namespace {
Extent Brute(const std::deque<double> &values, std::size_t from, std::size_t to)
{
    const auto [least, greatest] = std::minmax_element(values.begin() + std::ptrdiff_t(from),
                                                       values.begin() + std::ptrdiff_t(to));
    return {*least, *greatest};
}
} // namespace

class TestPointSeries : public QObject {
    Q_OBJECT

private slots:
    void extentOfEveryRun_data();
    void extentOfEveryRun();
    void columnsKeepEveryExtreme_data();
    void columnsKeepEveryExtreme();
    void spanHoldingIsTheColumnsSpan();
    void columnsCostFollowTheColumns();
};

void TestPointSeries::extentOfEveryRun_data()
{
    QTest::addColumn<int>("capacity"); // values held before the oldest goes
    QTest::addColumn<int>("added");
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("never full") << 1000 << 700 << 1u;
    QTest::newRow("one value at a time") << 1 << 40 << 2u;
    QTest::newRow("a power of two, wrapping") << 64 << 1000 << 3u;
    QTest::newRow("odd capacity, wrapping past many blocks") << 777 << 5000 << 4u;
}

void TestPointSeries::extentOfEveryRun()
{
    QFETCH(int, capacity);
    QFETCH(int, added);
    QFETCH(unsigned, seed);

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1, 1);
    ExtentPyramid pyramid;
    std::deque<double> plain;
    for (int i = 0; i < added; ++i) {
        if (int(plain.size()) == capacity) {
            pyramid.PopFront();
            plain.pop_front();
        }
        plain.push_back(value(random));
        pyramid.PushBack(plain.back());
        QCOMPARE(pyramid.Size(), plain.size());
        // A few runs each time, and the whole.
        for (int run = 0; run < 8; ++run) {
            std::uniform_int_distribution<std::size_t> at(0, plain.size() - 1);
            std::size_t from = at(random);
            std::size_t to = at(random);
            if (from > to)
                std::swap(from, to);
            ++to;
            if (run == 0) {
                from = 0;
                to = plain.size();
            }
            const Extent got = pyramid.Over(from, to);
            const Extent expected = Brute(plain, from, to);
            QCOMPARE(got.min, expected.min);
            QCOMPARE(got.max, expected.max);
        }
        if (QTest::currentTestFailed())
            return;
    }
}

void TestPointSeries::columnsKeepEveryExtreme_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("first"); // the first column asked for
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("origin");
    QTest::addColumn<double>("width");
    QTest::addColumn<unsigned>("seed");

    // Points a second apart on average, some at the same time.
    QTest::newRow("many points a column") << 20000 << 0 << 300 << 100.0 << 40.0 << 1u;
    QTest::newRow("fewer points than columns") << 50 << 0 << 900 << 0.0 << 0.1 << 2u;
    QTest::newRow("view inside the data") << 5000 << 0 << 97 << 1500.0 << 7.3 << 3u;
    QTest::newRow("view past the data's end") << 3000 << 0 << 200 << 2800.0 << 5.0 << 4u;
    QTest::newRow("view before the data") << 3000 << 0 << 200 << -500.0 << 3.0 << 5u;
    // A partial repaint's columns: their boundaries still counted from the origin.
    QTest::newRow("columns from the middle of the view") << 5000 << 137 << 20 << 100.0 << 0.7 << 6u;
    QTest::newRow("columns left of the origin") << 3000 << -40 << 60 << 500.0 << 3.3 << 7u;
}

void TestPointSeries::columnsKeepEveryExtreme()
{
    QFETCH(int, points);
    QFETCH(int, first);
    QFETCH(int, columns);
    QFETCH(double, origin);
    QFETCH(double, width);
    QFETCH(unsigned, seed);

    std::mt19937 random(seed);
    std::uniform_real_distribution<double> step(0, 2);
    std::normal_distribution<double> offset(0, 1e-5);
    std::exponential_distribution<double> roundTrip(1e4);
    PointSeries series;
    double time = 0;
    std::vector<double> times, offsets, roundTrips;
    for (int i = 0; i < points; ++i) {
        time += i % 5 == 0 ? 0 : step(random);
        times.push_back(time);
        offsets.push_back(offset(random));
        roundTrips.push_back(roundTrip(random));
        series.Append(time, offsets.back(), roundTrips.back());
    }

    // By hand: every point in the columns, and the extremes of each column.
    std::map<std::int64_t, std::vector<std::size_t>> expected;
    for (std::size_t i = 0; i < times.size(); ++i) {
        for (int c = first; c < first + columns; ++c) {
            if (times[i] >= origin + c * width && times[i] < origin + (c + 1) * width)
                expected[c].push_back(i);
        }
    }
    const std::vector<ColumnSpan> spans = SpansByColumn(series, ColumnGrid{origin, width}, first, first + columns);
    QCOMPARE(spans.size(), expected.size());
    auto column = expected.begin();
    for (const ColumnSpan &span : spans) {
        QCOMPARE(span.column, column->first);
        const std::vector<std::size_t> &in = column->second;
        QCOMPARE(span.from, in.front());
        QCOMPARE(span.to, in.back() + 1);
        const auto [leastOffset, greatestOffset] =
            std::minmax_element(offsets.begin() + std::ptrdiff_t(span.from), offsets.begin() + std::ptrdiff_t(span.to));
        const auto [leastTrip, greatestTrip] = std::minmax_element(
            roundTrips.begin() + std::ptrdiff_t(span.from), roundTrips.begin() + std::ptrdiff_t(span.to));
        const Extent o = series.Offsets().Over(span.from, span.to);
        const Extent r = series.RoundTrips().Over(span.from, span.to);
        QCOMPARE(o.min, *leastOffset);
        QCOMPARE(o.max, *greatestOffset);
        QCOMPARE(r.min, *leastTrip);
        QCOMPARE(r.max, *greatestTrip);
        ++column;
    }
}

void TestPointSeries::spanHoldingIsTheColumnsSpan()
{
    // Clusters of points and gaps, some of them left of the origin.
    PointSeries series;
    std::mt19937 random(8);
    std::uniform_real_distribution<double> step(0, 1);
    double time = -300;
    for (int i = 0; i < 4000; ++i) {
        time += i % 50 == 0 ? 40 * step(random) : 0.05 * step(random);
        series.Append(time, 0, 0);
    }
    const ColumnGrid grid{0, 0.37};
    const std::int64_t first = grid.ColumnOf(series.FirstTime());
    const std::vector<ColumnSpan> spans = SpansByColumn(series, grid, first, grid.ColumnOf(series.LastTime()) + 1);
    std::size_t covered = 0;
    for (const ColumnSpan &span : spans) {
        QCOMPARE(span.from, covered);
        for (std::size_t i : {span.from, (span.from + span.to) / 2, span.to - 1}) {
            const ColumnSpan holding = SpanHolding(series, grid, i);
            QCOMPARE(holding.column, span.column);
            QCOMPARE(holding.from, span.from);
            QCOMPARE(holding.to, span.to);
        }
        covered = span.to;
    }
    QCOMPARE(covered, series.Size());
}

void TestPointSeries::columnsCostFollowTheColumns()
{
    // 100,000 points in 10 columns: ten spans, however many points each holds.
    PointSeries series;
    for (int i = 0; i < 100000; ++i)
        series.Append(i, 0, 0);
    const std::vector<ColumnSpan> spans = SpansByColumn(series, ColumnGrid{0, 10000}, 0, 10);
    QCOMPARE(spans.size(), std::size_t(10));
    for (int c = 0; c < 10; ++c) {
        QCOMPARE(spans[std::size_t(c)].from, std::size_t(c) * 10000);
        QCOMPARE(spans[std::size_t(c)].to, std::size_t(c + 1) * 10000);
    }
}

QTEST_APPLESS_MAIN(TestPointSeries)
#include "tst_pointseries.moc"
