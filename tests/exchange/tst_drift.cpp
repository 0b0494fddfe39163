/*
 * Builds clock offsets with a known drift and demands that the fit gives that drift back, first as
 * bare numbers and last through a whole session. Run supplies the synthetic series, which FitDrift
 * takes in one go and DriftFit point by point, so that the two can be held against one another.
 * The text cases put a given Drift into words without fitting anything. The session case feeds
 * scripted replies, stamped by At, through press, resolve, send and receive in that order, and
 * reads the drift from the samples collected.
 */
#include "exchangetestsupport.h"

#include <exchange/drift.h>
#include <exchange/samples.h>
#include <exchange/session.h>

#include <QtTest>

#include <cmath>
#include <vector>

namespace {
// Offsets every `spacing` seconds, drifting by `ppm` (the local clock's rate
// against the server's), plus `noise` seconds alternately up and down.
std::vector<TimedOffset> Run(int count, double spacing, double ppm, double noise = 0)
{
    std::vector<TimedOffset> points;
    for (int i = 0; i < count; ++i) {
        // The large start also tries the fit's arithmetic: the square of such a time is about
        // 7e17, past the 2^53 up to which a double holds whole numbers exactly.
        const double t = 851098582 + i * spacing; // a real clock's base-2000 seconds
        // A fast local clock makes the offset fall, hence the minus: at 10 ppm it goes from 2 ms
        // to 1 ms within 100 s.
        points.push_back({t, 0.002 - ppm * 1e-6 * (t - 851098582) + (i % 2 == 0 ? noise : -noise)});
    }
    return points;
}

// 2004-10-03 16:30:00 UTC plus `ms`, the tick counter at 1000 + `ms`.
Instant At(std::int64_t ms)
{
    Instant instant;
    instant.tick = std::uint32_t(1000 + ms);
    instant.realtimeNs = (1096821000000 + ms) * 1'000'000;
    const int seconds = int(ms / 1000);
    // The minutes are added to 30 without a carry into the hour, so `ms` must stay below
    // 1,800,000. The latest instant used is 180,002 ms, which gives 16:33:00.002.
    instant.utc = Utc(2004, 10, 3, 16 + seconds / 3600, 30 + seconds / 60 % 60, seconds % 60, int(ms % 1000));
    return instant;
}
} // namespace

class TestDrift : public QObject {
    Q_OBJECT

private slots:
    void fit_slopeAndError_data();
    void fit_slopeAndError();
    void fit_oldestLeavingIsTheFitOfTheRest();
    void texts_data();
    void texts();
    void scriptedServer_fiftyPpmFast();
};

void TestDrift::fit_slopeAndError_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<double>("ppm");
    QTest::addColumn<double>("noise");
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<double>("maxError"); // ppm

    QTest::newRow("a clock 10 ppm fast, exactly") << 30 << 10.0 << 10.0 << 0.0 << true << 1e-6;
    QTest::newRow("a clock 50 ppm slow, exactly") << 30 << 10.0 << -50.0 << 0.0 << true << 1e-6;
    QTest::newRow("in step") << 30 << 10.0 << 0.0 << 0.0 << true << 1e-6;
    QTest::newRow("jitter of 100 µs widens the error") << 60 << 10.0 << 10.0 << 100e-6 << true << 1.0;
    // Ten samples have nine gaps, so a spacing of 120 / 9 s spans the 2 minutes; the 100 samples
    // below have 99 gaps and span 119 s.
    QTest::newRow("the least: 10 samples over 2 minutes") << 10 << 120.0 / 9 << 10.0 << 0.0 << true << 1e-6;
    QTest::newRow("9 samples are too few") << 9 << 60.0 << 10.0 << 0.0 << false << 0.0;
    QTest::newRow("just under 2 minutes is too short") << 100 << 119.0 / 99 << 10.0 << 0.0 << false << 0.0;
    // With no spread in time there is no slope to find, however many samples there are.
    QTest::newRow("all at one time") << 20 << 0.0 << 10.0 << 0.0 << false << 0.0;
}

void TestDrift::fit_slopeAndError()
{
    QFETCH(int, count);
    QFETCH(double, spacing);
    QFETCH(double, ppm);
    QFETCH(double, noise);
    QFETCH(bool, fitted);
    QFETCH(double, maxError);

    const std::optional<Drift> drift = FitDrift(Run(count, spacing, ppm, noise));
    QCOMPARE(drift.has_value(), fitted);
    if (!fitted)
        return;
    // The slope may miss by three of its own standard errors, but the next check caps that error
    // at maxError, so a fit can't pass by claiming a huge uncertainty.
    QVERIFY2(std::abs(drift->ppm - ppm) <= std::max(maxError, 3 * drift->ppmError), qPrintable(QString::number(drift->ppm)));
    QVERIFY2(drift->ppmError <= maxError, qPrintable(QString::number(drift->ppmError)));
    if (noise > 0)
        QVERIFY(drift->ppmError > 0);
}

void TestDrift::fit_oldestLeavingIsTheFitOfTheRest()
{
    const std::vector<TimedOffset> points = Run(40, 7, 12.5, 30e-6);
    DriftFit fit;
    for (const TimedOffset &point : points)
        fit.PushBack(point);
    for (int i = 0; i < 15; ++i)
        fit.PopFront();
    const std::optional<Drift> running = fit.Get();
    // Fifteen of the 40 points were popped, so the same 25 remain in both fits. They are compared
    // within a tolerance because pushing and popping may round differently.
    const std::optional<Drift> fresh = FitDrift(std::span(points).subspan(15));
    QVERIFY(running && fresh);
    QVERIFY2(std::abs(running->ppm - fresh->ppm) < 1e-6, qPrintable(QString::number(running->ppm - fresh->ppm)));
    QVERIFY(std::abs(running->ppmError - fresh->ppmError) < 1e-6);
    // Emptied and filled again, it starts afresh.
    while (fit.Size() > 0)
        fit.PopFront();
    QVERIFY(!fit.Get());
    // Twelve samples 20 s apart span 220 s, enough for a fit, so Get() below holds a value.
    for (const TimedOffset &point : Run(12, 20, -3))
        fit.PushBack(point);
    QVERIFY(std::abs(fit.Get()->ppm + 3) < 1e-6);
}

void TestDrift::texts_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<double>("error");
    QTest::addColumn<QString>("ppmText");
    QTest::addColumn<QString>("perDay");

    // A day has 86400 s: 10 ppm of it is 0.864 s, and the error of 0.6 ppm is 0.052 s.
    QTest::newRow("fast") << 10.0 << 0.6 << "+10.0 ppm (±0.6)" << "この時計は1日に約0.86秒進みます (±0.05)";
    // The sign moves into the verb, so the seconds are printed without it. An error of 0.25 is a
    // tie and must round up to 0.3.
    QTest::newRow("slow") << -50.0 << 0.25 << "-50.0 ppm (±0.3)" << "この時計は1日に約4.32秒遅れます (±0.02)";
}

void TestDrift::texts()
{
    QFETCH(double, ppm);
    QFETCH(double, error);
    QFETCH(QString, ppmText);
    QFETCH(QString, perDay);
    const Drift drift{ppm, error};
    QCOMPARE(QString::fromStdString(DriftPpmText(drift)), ppmText);
    QCOMPARE(QString::fromStdString(DriftPerDayText(drift)), perDay);
    SampleStatistics statistics{1, 0, {}, {}};
    QVERIFY(QString::fromStdString(StatisticsText(statistics, drift)).endsWith("  ドリフト: " + ppmText + "  " + perDay));
}

// A server whose clock runs 50 ppm fast, checked every 10 s for 3 minutes
// through the session: the local clock is found 50 ppm slow against it.
void TestDrift::scriptedServer_fiftyPpmFast()
{
    Session session;
    session.Load();
    session.Ready();
    const std::int64_t serverAheadNs = 1'500'000; // at the first check
    for (std::int64_t check = 0; check < 19; ++check) {
        const std::int64_t sentMs = check * 10'000;
        QVERIFY(session.Press("127.0.0.1", "123", false, At(sentMs).tick).lookup);
        const Effects sent = session.Resolved({Address("127.0.0.1", 0)}, true, At(sentMs));
        QVERIFY(sent.send);
        session.Sent();
        // The server's clock: 50 µs more for every second of the client's, 1 ms halfway through a 2 ms trip.
        const std::int64_t clientNs = At(sentMs + 1).realtimeNs;
        // Multiplying before dividing keeps whole nanoseconds: at the second check 10.001 s have
        // passed, which adds 500,050 ns to the 1,500,000.
        const std::int64_t serverNs = clientNs + serverAheadNs + (clientNs - At(0).realtimeNs) * 50 / 1'000'000;
        const ByteString reply = MakeReply(sent.send->payload, ServerTime::UnixNs(serverNs), ServerTime::UnixNs(serverNs));
        QVERIFY(session.Received(Address("127.0.0.1", 123), reply, At(sentMs + 2)).reply);
    }
    const std::vector<ServerStatistics> servers = session.Samples().PerServer();
    QCOMPARE(servers.size(), std::size_t(1));
    QCOMPARE(servers[0].statistics.n, std::size_t(19));
    QVERIFY(servers[0].drift);
    // The local clock loses against the server, so the drift is negative and adding 50 should
    // leave about zero.
    QVERIFY2(std::abs(servers[0].drift->ppm + 50) <= 1, qPrintable(QString::fromStdString(DriftPpmText(*servers[0].drift))));
    QVERIFY(QString::fromStdString(DriftPerDayText(*servers[0].drift)).contains(u"遅れます"));
}

QTEST_APPLESS_MAIN(TestDrift)
#include "tst_drift.moc"
