#include <exchange/samples.h>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {
std::int64_t Ns(double seconds)
{
    return std::llround(seconds * 1e9);
}

Sample SampleWith(double offset, double roundTrip, std::int64_t receiveNs = 0)
{
    Sample sample;
    sample.receiveNs = receiveNs;
    sample.server = "127.0.0.1";
    sample.address = "127.0.0.1";
    sample.port = 123;
    sample.offsetNs = Ns(offset);
    sample.delayNs = Ns(roundTrip);
    return sample;
}

SampleList ListOf(const std::vector<double> &offsets, const std::vector<double> &roundTrips)
{
    SampleList list;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        list.Add(SampleWith(offsets[i], roundTrips[i]));
    return list;
}

// The spread by the book: sort, then read the ends and the middle.
Spread SortedSpread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // The nearest rank: the value a twentieth of the way along, and nineteen twentieths.
    const auto rank = [n](double fraction) { return std::size_t(std::lround(fraction * double(n - 1))); };
    return {values.front(), median, values.back(), values[rank(0.05)], values[rank(0.95)]};
}

QString Text(const Spread &s)
{
    return QStringLiteral("%1 / %2 / %3 / %4 / %5")
        .arg(s.min, 0, 'g', 17)
        .arg(s.p5, 0, 'g', 17)
        .arg(s.median, 0, 'g', 17)
        .arg(s.p95, 0, 'g', 17)
        .arg(s.max, 0, 'g', 17);
}
} // namespace

using Values = std::vector<double>;
Q_DECLARE_METATYPE(Values)

class TestSamples : public QObject {
    Q_OBJECT

private slots:
    void listKeepsTheLatestOldestFirst_data();
    void listKeepsTheLatestOldestFirst();
    void listRejectsZeroCapacity();
    void batchIsAsAddedOneByOne_data();
    void batchIsAsAddedOneByOne();
    void statistics_data();
    void statistics();
    void statisticsFollowTheListAsItWraps_data();
    void statisticsFollowTheListAsItWraps();
    void spreadOfValues();
    void perServer_followsTheListAsItWraps();
    void losses_countedPerServerAndKeptToCapacity();
    void statisticsText_data();
    void statisticsText();
    void unitFor_data();
    void unitFor();
    void nanosecondsAsSeconds_data();
    void nanosecondsAsSeconds();
};

void TestSamples::listKeepsTheLatestOldestFirst_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("added");

    QTest::newRow("empty") << 3 << 0;
    QTest::newRow("below capacity") << 3 << 2;
    QTest::newRow("exactly full") << 3 << 3;
    QTest::newRow("one past full drops the oldest") << 3 << 4;
    QTest::newRow("many times over") << 3 << 10;
    QTest::newRow("capacity one") << 1 << 5;
}

void TestSamples::listKeepsTheLatestOldestFirst()
{
    QFETCH(int, capacity);
    QFETCH(int, added);

    SampleList list{std::size_t(capacity)};
    for (int i = 0; i < added; ++i)
        list.Add(SampleWith(0, 0, i));

    const int held = std::min(capacity, added);
    QCOMPARE(list.Capacity(), std::size_t(capacity));
    QCOMPARE(list.Size(), std::size_t(held));
    QCOMPARE(list.Empty(), held == 0);
    QCOMPARE(list.EndSerial(), std::uint64_t(added));
    QCOMPARE(list.FirstSerial(), std::uint64_t(added - held));
    // The sample with serial s was added s-th, so its receive time is s.
    for (int i = 0; i < held; ++i)
        QCOMPARE(list[std::size_t(i)].receiveNs, std::int64_t(list.FirstSerial()) + i);
    int visited = 0;
    for (const Sample &sample : list)
        QCOMPARE(sample.receiveNs, std::int64_t(list.FirstSerial()) + visited++);
    QCOMPARE(visited, held);
    if (held > 0)
        QCOMPARE(list.Latest().receiveNs, std::int64_t(added - 1));
}

void TestSamples::listRejectsZeroCapacity()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SampleList(0));
    QCOMPARE(SampleList().Capacity(), std::size_t(100000));
}

void TestSamples::batchIsAsAddedOneByOne_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("before"); // added one by one first
    QTest::addColumn<int>("batch");

    QTest::newRow("an empty batch") << 10 << 4 << 0;
    QTest::newRow("into an empty list") << 10 << 0 << 7;
    QTest::newRow("filling it exactly") << 10 << 3 << 7;
    QTest::newRow("past the capacity") << 10 << 6 << 9;
    QTest::newRow("many times the capacity") << 9 << 20 << 100;
    QTest::newRow("capacity one") << 1 << 1 << 3;
}

void TestSamples::batchIsAsAddedOneByOne()
{
    QFETCH(int, capacity);
    QFETCH(int, before);
    QFETCH(int, batch);

    std::mt19937 random(9);
    std::uniform_int_distribution<std::int64_t> value(-50, 50); // repeats among them
    std::vector<Sample> made;
    for (int i = 0; i < before + batch + 20; ++i)
        made.push_back(SampleWith(InSeconds(value(random) * 1000 + 1), InSeconds(value(random) * 7), i));

    SampleList one{std::size_t(capacity)};
    SampleList batched{std::size_t(capacity)};
    for (int i = 0; i < before; ++i) {
        one.Add(made[std::size_t(i)]);
        batched.Add(made[std::size_t(i)]);
    }
    batched.AddAll(std::span(made).subspan(std::size_t(before), std::size_t(batch)));
    // And the spreads go on following the list after it.
    for (int i = before; i < int(made.size()); ++i) {
        one.Add(made[std::size_t(i)]);
        if (i >= before + batch)
            batched.Add(made[std::size_t(i)]);
        if (i < before + batch - 1)
            continue;
        QCOMPARE(batched.FirstSerial(), one.FirstSerial());
        QCOMPARE(batched.EndSerial(), one.EndSerial());
        QVERIFY(std::equal(batched.begin(), batched.end(), one.begin(), one.end()));
        QCOMPARE(Text(batched.Offsets().Get()), Text(one.Offsets().Get()));
        QCOMPARE(Text(batched.Delays().Get()), Text(one.Delays().Get()));
    }
}

void TestSamples::statistics_data()
{
    QTest::addColumn<Values>("offsets");
    QTest::addColumn<Values>("roundTrips");
    QTest::addColumn<Values>("offsetSpread");    // min, median, max
    QTest::addColumn<Values>("roundTripSpread"); // min, median, max

    QTest::newRow("none") << Values{} << Values{} << Values{0, 0, 0} << Values{0, 0, 0};
    QTest::newRow("one sample")
        << Values{0.25} << Values{0.5} << Values{0.25, 0.25, 0.25} << Values{0.5, 0.5, 0.5};
    QTest::newRow("odd count, unsorted")
        << Values{0.3, -0.1, 0.2, 0.0, 0.1} << Values{0.004, 0.001, 0.003, 0.002, 0.005}
        << Values{-0.1, 0.1, 0.3} << Values{0.001, 0.003, 0.005};
    QTest::newRow("even count: mean of the middle two")
        << Values{4, 1, 3, 2} << Values{0.5, 0.25, 1, 0.75}
        << Values{1, 2.5, 4} << Values{0.25, 0.625, 1};
    QTest::newRow("all negative, even")
        << Values{-0.5, -2, -1, -4} << Values{0, 0, 0, 0}
        << Values{-4, -1.5, -0.5} << Values{0, 0, 0};
    QTest::newRow("repeated middle values")
        << Values{1, 1, 1, 5, 0, 1} << Values{2, 2, 2, 2, 2, 2}
        << Values{0, 1, 5} << Values{2, 2, 2};
    QTest::newRow("two samples")
        << Values{-1, 1} << Values{0.002, 0.001}
        << Values{-1, 0, 1} << Values{0.001, 0.0015, 0.002};
}

void TestSamples::statistics()
{
    QFETCH(Values, offsets);
    QFETCH(Values, roundTrips);
    QFETCH(Values, offsetSpread);
    QFETCH(Values, roundTripSpread);

    const SampleStatistics s = ComputeStatistics(ListOf(offsets, roundTrips));
    QCOMPARE(s.n, offsets.size());
    QCOMPARE((Values{s.offset.min, s.offset.median, s.offset.max}), offsetSpread);
    QCOMPARE((Values{s.roundTrip.min, s.roundTrip.median, s.roundTrip.max}), roundTripSpread);
}

void TestSamples::statisticsFollowTheListAsItWraps_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("distinct"); // values drawn from this many, so that many repeat
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("capacity one") << 1 << 50 << 1000 << 1u;
    QTest::newRow("capacity two, few values") << 2 << 200 << 3 << 2u;
    QTest::newRow("odd capacity, many repeats") << 7 << 500 << 4 << 3u;
    QTest::newRow("even capacity, all distinct") << 64 << 2000 << 1000000 << 4u;
    QTest::newRow("never full") << 5000 << 300 << 50 << 5u;
    QTest::newRow("wraps many times") << 100 << 5000 << 20 << 6u;
}

void TestSamples::statisticsFollowTheListAsItWraps()
{
    QFETCH(int, capacity);
    QFETCH(int, added);
    QFETCH(int, distinct);
    QFETCH(unsigned, seed);

    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> value(-distinct / 2, distinct - distinct / 2 - 1);
    SampleList list{std::size_t(capacity)};
    for (int i = 0; i < added; ++i) {
        Sample sample;
        sample.offsetNs = value(random) * 1000 + 1; // odd sums: medians of half a nanosecond
        sample.delayNs = value(random) * 7;
        list.Add(sample);

        Values offsets, delays;
        for (const Sample &held : list) {
            offsets.push_back(InSeconds(held.offsetNs));
            delays.push_back(InSeconds(held.delayNs));
        }
        const SampleStatistics statistics = ComputeStatistics(list);
        QCOMPARE(statistics.n, list.Size());
        // Exactly: both read the same doubles and take the same mean.
        QCOMPARE(Text(statistics.offset), Text(SortedSpread(offsets)));
        QCOMPARE(Text(statistics.roundTrip), Text(SortedSpread(delays)));
        if (QTest::currentTestFailed())
            return;
    }
}

// Two servers' samples interleaved, unevenly, through a list that drops
// the oldest: each server's figures are those of its samples still held.
void TestSamples::perServer_followsTheListAsItWraps()
{
    SampleList list{25};
    std::vector<Sample> added;
    for (int i = 0; i < 60; ++i) {
        Sample sample = SampleWith(InSeconds((i % 4) * 1000 + i), InSeconds(100 + i), std::int64_t(i) * 10'000'000'000);
        if (i % 3 == 0)
            sample.port = 1123; // another server by its port
        list.Add(sample);
        added.push_back(sample);
        const std::vector<ServerStatistics> servers = list.PerServer();
        QVERIFY(servers.size() <= 2);
        std::size_t total = 0;
        for (const ServerStatistics &server : servers) {
            Values offsets, delays;
            for (const Sample &held : list) {
                if (held.port == server.port) {
                    offsets.push_back(InSeconds(held.offsetNs));
                    delays.push_back(InSeconds(held.delayNs));
                }
            }
            QCOMPARE(server.statistics.n, offsets.size());
            QCOMPARE(Text(server.statistics.offset), Text(SortedSpread(offsets)));
            QCOMPARE(Text(server.statistics.roundTrip), Text(SortedSpread(delays)));
            total += server.statistics.n;
        }
        QCOMPARE(total, list.Size());
    }
    // Read at once, the same.
    SampleList batched{25};
    batched.AddAll(added);
    const auto one = list.PerServer();
    const auto all = batched.PerServer();
    QCOMPARE(all.size(), one.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        QCOMPARE(all[k].statistics.n, one[k].statistics.n);
        QCOMPARE(Text(all[k].statistics.offset), Text(one[k].statistics.offset));
        QCOMPARE(all[k].drift.has_value(), one[k].drift.has_value());
        if (all[k].drift)
            QVERIFY(std::abs(all[k].drift->ppm - one[k].drift->ppm) < 1e-6);
    }
}

void TestSamples::losses_countedPerServerAndKeptToCapacity()
{
    SampleList list{3};
    QCOMPARE(StatisticsText(ComputeStatistics(list)), std::string("サンプルはまだありません"));
    // A silent server: losses alone.
    for (int i = 0; i < 4; ++i)
        list.AddLoss({i * 1'000'000'000LL, "192.0.2.1", 123});
    QCOMPARE(list.LossCount(), std::size_t(3));
    QCOMPARE(list.FirstLossSerial(), std::uint64_t(1));
    QCOMPARE(list.LossAt(0).atNs, 1'000'000'000LL);
    QCOMPARE(StatisticsText(ComputeStatistics(list)), std::string("n = 0  欠損 = 3"));
    list.Add(SampleWith(0.001, 0.002));
    std::vector<ServerStatistics> servers = list.PerServer();
    QCOMPARE(servers.size(), std::size_t(2));
    QCOMPARE(servers[0].server, std::string("127.0.0.1"));
    QCOMPARE(servers[0].statistics.n, std::size_t(1));
    QCOMPARE(servers[0].statistics.lost, std::size_t(0));
    QCOMPARE(servers[1].statistics.n, std::size_t(0));
    QCOMPARE(servers[1].statistics.lost, std::size_t(3));
    QVERIFY(QString::fromStdString(StatisticsText(servers[0].statistics)).startsWith("n = 1  オフセット: "));
    QVERIFY(QString::fromStdString(StatisticsText(ComputeStatistics(list))).startsWith("n = 1  欠損 = 3  オフセット: "));
    // The silent server's losses pushed out by another's: it leaves the list.
    for (int i = 0; i < 3; ++i)
        list.AddLoss({10'000'000'000LL + i, "127.0.0.1", 123});
    servers = list.PerServer();
    QCOMPARE(servers.size(), std::size_t(1));
    QCOMPARE(servers[0].statistics.lost, std::size_t(3));
}

void TestSamples::spreadOfValues()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-5, 5);
    for (std::size_t n : {0, 1, 2, 3, 10, 101}) {
        Values values;
        for (std::size_t i = 0; i < n; ++i)
            values.push_back(value(random));
        QCOMPARE(Text(SpreadOf(values)), Text(SortedSpread(values)));
    }
}

void TestSamples::statisticsText_data()
{
    QTest::addColumn<Values>("offsets");
    QTest::addColumn<Values>("roundTrips");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no samples") << Values{} << Values{} << "サンプルはまだありません";
    QTest::newRow("every value below a millisecond: microseconds")
        << Values{0.000002, 0.000005, 0.000011} << Values{0.000072, 0.00009, 0.000163}
        << "n = 3  オフセット: 最小 2 / p5 2 / 中央値 5 / p95 11 / 最大 11 µs"
           "  往復: 最小 72 / p5 72 / 中央値 90 / p95 163 / 最大 163 µs";
    QTest::newRow("nanoseconds are the third decimal of a microsecond")
        << Values{-0.000000412, 0.000000001} << Values{0.000999999, 0.000999999}
        << "n = 2  オフセット: 最小 -0.412 / p5 -0.412 / 中央値 -0.206 / p95 0.001 / 最大 0.001 µs"
           "  往復: 最小 999.999 / p5 999.999 / 中央値 999.999 / p95 999.999 / 最大 999.999 µs";
    QTest::newRow("one value of a millisecond: milliseconds, each spread its own unit")
        << Values{-0.0004, 0.0001, 0.001} << Values{0.000072, 0.00009, 0.000163}
        << "n = 3  オフセット: 最小 -0.4 / p5 -0.4 / 中央値 0.1 / p95 1 / 最大 1 ms"
           "  往復: 最小 72 / p5 72 / 中央値 90 / p95 163 / 最大 163 µs";
    QTest::newRow("a second and more: seconds, at most three decimals")
        << Values{-12.34567, 2} << Values{1.5, 0.0004}
        << "n = 2  オフセット: 最小 -12.346 / p5 -12.346 / 中央値 -5.173 / p95 2 / 最大 2 s"
           "  往復: 最小 0 / p5 0 / 中央値 0.75 / p95 1.5 / 最大 1.5 s";
    // 1 to 21 µs: the second and the twentieth of 21 values, one outlier at each end.
    Values offsets, roundTrips;
    for (int i = 1; i <= 21; ++i) {
        offsets.push_back(i == 1 ? -0.000050 : i == 21 ? 0.000090 : i * 1e-6);
        roundTrips.push_back(0.0001);
    }
    QTest::newRow("21 values: the percentiles leave an outlier out at each end")
        << offsets << roundTrips
        << "n = 21  オフセット: 最小 -50 / p5 2 / 中央値 11 / p95 20 / 最大 90 µs"
           "  往復: 最小 100 / p5 100 / 中央値 100 / p95 100 / 最大 100 µs";
}

void TestSamples::statisticsText()
{
    QFETCH(Values, offsets);
    QFETCH(Values, roundTrips);
    QFETCH(QString, expected);

    const std::string text = StatisticsText(ComputeStatistics(ListOf(offsets, roundTrips)));
    QCOMPARE(QString::fromStdString(text), expected);
}

void TestSamples::unitFor_data()
{
    QTest::addColumn<double>("magnitude");
    QTest::addColumn<QString>("symbol");

    QTest::newRow("zero") << 0.0 << "µs";
    QTest::newRow("just below a millisecond") << 0.000999999 << "µs";
    QTest::newRow("a millisecond") << 0.001 << "ms";
    QTest::newRow("just below a second") << 0.999999 << "ms";
    QTest::newRow("a second") << 1.0 << "s";
    QTest::newRow("a year") << 86400.0 * 365 << "s";
}

void TestSamples::unitFor()
{
    QFETCH(double, magnitude);
    QFETCH(QString, symbol);
    QCOMPARE(QString::fromUtf8(UnitFor(magnitude).symbol), symbol);
    QCOMPARE(QString::fromStdString(DurationText(-magnitude)).endsWith(u' ' + symbol), true);
}

void TestSamples::nanosecondsAsSeconds_data()
{
    QTest::addColumn<qint64>("ns");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0.000000000";
    QTest::newRow("one nanosecond below zero") << qint64(-1) << "-0.000000001";
    QTest::newRow("a second") << qint64(1'000'000'000) << "1.000000000";
    QTest::newRow("negative fraction") << qint64(-412'500) << "-0.000412500";
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << "-9223372036.854775808";
}

void TestSamples::nanosecondsAsSeconds()
{
    QFETCH(qint64, ns);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(NanosecondsAsSeconds(ns)), expected);
}

QTEST_APPLESS_MAIN(TestSamples)
#include "tst_samples.moc"
