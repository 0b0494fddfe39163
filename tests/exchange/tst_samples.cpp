#include <exchange/samples.h>

#include <QtTest>

#include <stdexcept>
#include <vector>

namespace {
Sample SampleWith(double offset, double roundTrip, double receiveTime = 0)
{
    Sample sample;
    sample.receiveTime = receiveTime;
    sample.server = "127.0.0.1";
    sample.address = "127.0.0.1";
    sample.port = 123;
    sample.offset = offset;
    sample.roundTrip = roundTrip;
    return sample;
}

SampleList ListOf(const std::vector<double> &offsets, const std::vector<double> &roundTrips)
{
    SampleList list;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        list.Add(SampleWith(offsets[i], roundTrips[i]));
    return list;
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
    void statistics_data();
    void statistics();
    void statisticsText_data();
    void statisticsText();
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
        list.Add(SampleWith(0, 0, double(i)));

    const int held = std::min(capacity, added);
    QCOMPARE(list.Capacity(), std::size_t(capacity));
    QCOMPARE(list.Size(), std::size_t(held));
    QCOMPARE(list.Empty(), held == 0);
    QCOMPARE(list.EndSerial(), std::uint64_t(added));
    QCOMPARE(list.FirstSerial(), std::uint64_t(added - held));
    // The sample with serial s was added s-th, so its receive time is s.
    for (int i = 0; i < held; ++i)
        QCOMPARE(list[std::size_t(i)].receiveTime, double(list.FirstSerial()) + i);
    int visited = 0;
    for (const Sample &sample : list)
        QCOMPARE(sample.receiveTime, double(list.FirstSerial()) + visited++);
    QCOMPARE(visited, held);
}

void TestSamples::listRejectsZeroCapacity()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SampleList(0));
    QCOMPARE(SampleList().Capacity(), std::size_t(100000));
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

void TestSamples::statisticsText_data()
{
    QTest::addColumn<Values>("offsets");
    QTest::addColumn<Values>("roundTrips");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no samples") << Values{} << Values{} << "サンプルはまだありません";
    QTest::newRow("negative, zero and rounded figures")
        << Values{-0.0004, 0.0001, 0.0008} << Values{0.0, 0.0, 0.001}
        << "n = 3  オフセット: 最小 -0.0004 / 中央値 0.0001 / 最大 0.0008 秒"
           "  往復: 最小 0.0 / 中央値 0.0 / 最大 0.001 秒";
    QTest::newRow("four decimals at most, whole seconds")
        << Values{-12.34567, 2} << Values{1.5, 0.00004}
        << "n = 2  オフセット: 最小 -12.3457 / 中央値 -5.1728 / 最大 2.0 秒"
           "  往復: 最小 0.0 / 中央値 0.75 / 最大 1.5 秒";
}

void TestSamples::statisticsText()
{
    QFETCH(Values, offsets);
    QFETCH(Values, roundTrips);
    QFETCH(QString, expected);

    const std::string text = StatisticsText(ComputeStatistics(ListOf(offsets, roundTrips)));
    QCOMPARE(QString::fromStdString(text), expected);
}

QTEST_APPLESS_MAIN(TestSamples)
#include "tst_samples.moc"
