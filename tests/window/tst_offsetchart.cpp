#include "entrycheck.h"

#include <support/fakeclock.h>
#include <support/fakesntpserver.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QtCharts/QChart>

using namespace EntryCheck;

namespace {
// The verdict line's figure, signed as the chart's offset: positive when the local clock is behind.
double VerdictOffset(const QString &line)
{
    static const QRegularExpression figure(QStringLiteral("から([0-9.]+)秒(遅れています|進んでいます)"));
    const QRegularExpressionMatch match = figure.match(line);
    if (!match.hasMatch())
        return 0; // "一致しています"
    const double value = match.captured(1).toDouble();
    return match.captured(2) == u"遅れています" ? value : -value;
}

QList<QPointF> PointsOf(QChart *chart, const QString &name)
{
    QList<QPointF> points;
    for (QAbstractSeries *series : chart->series()) {
        if (series->name() == name)
            points += qobject_cast<QLineSeries *>(series)->points();
    }
    return points;
}
} // namespace

// The chart window as the user reaches it from the main window, fed by real
// checks against the fake server.
class tst_OffsetChart : public QObject {
    Q_OBJECT

private slots:
    void replies_chartHoldsTheLogsValues();
    void logMenu_opensTheChart();
    void autoCheck_pressesLikeTheUserUntilStopped();
};

void tst_OffsetChart::replies_chartHoldsTheLogsValues()
{
    FakeClock clock;
    FakeSntpServer server;
    sntpfrm window;
    window.Runner.SetClock(clock.Source());
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(server.Port()));
    int replies = 0;
    // Each reply the server's clock is a little further ahead, and the round trip a little longer.
    server.Answer = [&](const QByteArray &request) {
        ++replies;
        clock.AdvanceMs(10 * replies);
        return FakeSntpServer::ReplyTo(request, 0); // uses the real clock: offsets differ from zero
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.Command1->isEnabled());

    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(window.Chart());
    QTRY_VERIFY(window.Chart()->isVisible());

    constexpr int checks = 5;
    QList<double> logged;
    for (int i = 0; i < checks; ++i) {
        const int before = window.List1->Count();
        window.Command1->click();
        QTRY_VERIFY(window.List1->Count() > before + 3 && Log(window).last().isEmpty());
        const QStringList entry = Log(window).mid(before);
        const auto verdict = std::find_if(entry.begin(), entry.end(), [](const QString &line) {
            return line.startsWith(u"\tローカル時刻は");
        });
        QVERIFY(verdict != entry.end());
        logged << VerdictOffset(*verdict);
        clock.AdvanceMs(1000);
    }

    const QString name = QStringLiteral("127.0.0.1:%1 オフセット").arg(server.Port());
    QTRY_COMPARE_WITH_TIMEOUT(PointsOf(window.Chart()->Chart(), name).size(), checks, 60000);
    const QList<QPointF> offsets = PointsOf(window.Chart()->Chart(), name);
    const QString roundTripName = QStringLiteral("127.0.0.1:%1 往復").arg(server.Port());
    QTRY_COMPARE_WITH_TIMEOUT(PointsOf(window.Chart()->Chart(), roundTripName).size(), checks, 60000);
    const QList<QPointF> roundTrips = PointsOf(window.Chart()->Chart(), roundTripName);
    for (int i = 0; i < checks; ++i) {
        QVERIFY2(qAbs(offsets[i].y() - logged[i]) <= 0.00005,
                 qPrintable(QStringLiteral("point %1: %2 against the log's %3").arg(i).arg(offsets[i].y()).arg(logged[i])));
        QCOMPARE(roundTrips[i].y(), 0.01 * (i + 1)); // the log's 往復の所用時間, to the millisecond
        // A second plus this round trip after the one before.
        if (i > 0)
            QVERIFY(qAbs(offsets[i].x() - offsets[i - 1].x() - (1.0 + 0.01 * (i + 1))) < 1e-6);
    }
}

void tst_OffsetChart::logMenu_opensTheChart()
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

void tst_OffsetChart::autoCheck_pressesLikeTheUserUntilStopped()
{
    FakeSntpServer server;
    auto window = std::make_unique<sntpfrm>();
    window->Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window->Text1->setText(QString::number(server.Port()));
    window->show();
    QTRY_VERIFY(window->Command1->isEnabled());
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
    QTRY_VERIFY(Log(*window).last().isEmpty());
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

QTEST_MAIN(tst_OffsetChart)
#include "tst_offsetchart.moc"
