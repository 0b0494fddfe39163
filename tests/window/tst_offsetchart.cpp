#include "entrycheck.h"

#include <support/fakesntpserver.h>
#include <support/waits.h>

#include <exchange/precise.h>
#include <window/chartplot.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

using namespace EntryCheck;

namespace {
// The reply's transmit timestamp `ns` nanoseconds after its receive timestamp.
QByteArray WithServerTime(QByteArray reply, std::uint32_t fraction)
{
    const auto read = [&reply](int at) {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | std::uint8_t(reply[at + i]);
        return value;
    };
    const std::uint64_t transmit = read(32) + fraction; // the fraction's carry runs into the seconds
    for (int i = 0; i < 8; ++i)
        reply[40 + i] = char(transmit >> (56 - 8 * i));
    return reply;
}
} // namespace

// The chart window as the user reaches it from the main window, fed by real
// checks against the fake server.
class TestOffsetChart : public QObject {
    Q_OBJECT

private slots:
    void replies_chartHoldsThePreciseFigures();
    void logMenu_opensTheChart();
    void autoCheck_pressesLikeTheUserUntilStopped();
    void ctrlG_keepsTheOpenChartAndItsAutoCheck();
};

void TestOffsetChart::replies_chartHoldsThePreciseFigures()
{
    FakeSntpServer server;
    sntpfrm window;
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(server.Port()));
    // The server spends a different time on each request, so that the round
    // trip less its time differs from the log's round trip.
    int replies = 0;
    server.Answer = [&](const QByteArray &request) {
        ++replies;
        return WithServerTime(FakeSntpServer::ReplyTo(request, 0.25), std::uint32_t(42950) * replies); // 10 µs each
    };
    QList<Reply> answered;
    connect(&window.Runner, &CheckRunner::Replied, this, [&](const Reply &reply) { answered << reply; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);

    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(window.Chart());
    QTRY_VERIFY_WITH_TIMEOUT(window.Chart()->isVisible(), GenerousWaitMs);

    constexpr int checks = 5;
    for (int i = 0; i < checks; ++i) {
        const int before = window.List1->Count();
        window.Command1->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.List1->Count() > before + 3 && Log(window).last().isEmpty(), GenerousWaitMs);
    }
    QCOMPARE(answered.size(), checks);

    const QString name = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    ChartPlot *plot = window.Chart()->Plot();
    QTRY_COMPARE_WITH_TIMEOUT(plot->PointsOf(name).size(), std::size_t(checks), 60000);
    const std::vector<ChartPlot::Point> points = plot->PointsOf(name);
    for (int i = 0; i < checks; ++i) {
        const Reply &r = answered[i];
        const PreciseComparison exact = ComparePrecisely(r.t1.UnixNs(), r.t2.UnixNs(), r.t3.UnixNs(), r.t4.UnixNs());
        const ChartPlot::Point &point = points[std::size_t(i)];
        QCOMPARE(point.offset, InSeconds(exact.offset));
        QCOMPARE(point.roundTrip, InSeconds(exact.delay));
        QCOMPARE(point.time, Base2000OfUnixNs(r.t4.UnixNs()));
        // About a quarter second ahead (off by at most half the round trip, which load
        // lengthens), and the server's own time taken off the round trip.
        QVERIFY2(std::abs(point.offset - 0.25) < 0.01 + point.roundTrip,
                 qPrintable(QStringLiteral("%1 s, round trip %2 s").arg(point.offset).arg(point.roundTrip)));
        QCOMPARE(exact.delay, exact.roundTrip - (r.t3.UnixNs() - r.t2.UnixNs()));
        QVERIFY(r.t3.UnixNs() - r.t2.UnixNs() >= 10'000 * (i + 1) - 1);
    }
}

void TestOffsetChart::logMenu_opensTheChart()
{
    sntpfrm window;
    QAction *graph = nullptr;
    for (QAction *action : window.List1->actions()) {
        if (action->text() == u"グラフ...")
            graph = action;
    }
    QVERIFY(graph);
    QCOMPARE(window.List1->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(!window.Chart());
    graph->trigger();
    QVERIFY(window.Chart());
    QCOMPARE(window.Chart()->windowTitle(), QStringLiteral("オフセットの推移"));
    QVERIFY(window.Chart()->isVisible());
}

void TestOffsetChart::autoCheck_pressesLikeTheUserUntilStopped()
{
    FakeSntpServer server;
    auto window = std::make_unique<sntpfrm>();
    window->Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window->Text1->setText(QString::number(server.Port()));
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
    window->ShowChart();
    ChartWindow *chart = window->Chart();
    chart->findChild<QSpinBox *>(QStringLiteral("autoCheckInterval"))->setValue(1);
    QPushButton *startStop = chart->findChild<QPushButton *>(QStringLiteral("autoCheck"));

    // Each tick is a press: the same lines as the user's.
    startStop->click();
    QVERIFY(chart->AutoCheckRunning());
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 2, 20000);
    startStop->click();
    QVERIFY(!chart->AutoCheckRunning());
    QTRY_VERIFY_WITH_TIMEOUT(Log(*window).last().isEmpty(), GenerousWaitMs);
    const QStringList log = Log(*window);
    QCOMPARE(log.count(QStringLiteral("Udp1.Send...")), 2);
    QCOMPARE(log.count(QStringLiteral("■ メッセージを受信しました")), 2);
    const qsizetype stoppedAt = server.requests.size();
    QTest::qWait(1500); // longer than the interval: a tick would have come by now
    QCOMPARE(server.requests.size(), stoppedAt);

    // Closing the main window ends the repetition too.
    startStop->click();
    QVERIFY(chart->AutoCheckRunning());
    window->close();
    QVERIFY(!chart->AutoCheckRunning());
    QVERIFY(!chart->isVisible());
}

void TestOffsetChart::ctrlG_keepsTheOpenChartAndItsAutoCheck()
{
    sntpfrm window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    const QPointer<ChartWindow> chart = window.Chart();
    QVERIFY(chart);
    chart->SetAutoCheckSeconds(60); // no tick during the test
    chart->StartAutoCheck();

    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    // The same window, not a new one at the same address, still repeating.
    QVERIFY(chart);
    QCOMPARE(window.Chart(), chart.data());
    QVERIFY(chart->isVisible());
    QVERIFY(chart->AutoCheckRunning());
    QCOMPARE(chart->AutoCheckSeconds(), 60);
}

QTEST_MAIN(TestOffsetChart)
#include "tst_offsetchart.moc"
