#include <window/chartscales.h>
#include <window/chartwindow.h>
#include <window/samplecsv.h>

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QFileDialog>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <map>

namespace {
// Base-2000 seconds of 2026-12-20 16:16:22.123 in UTC+9 (07:16:22.123 UTC),
// and of 23:59:58 the same day, worked out with Python's datetime.
constexpr double Dec20At161622 = 851098582.123;
constexpr double Dec20At235958 = 851126398.0;

struct Server {
    std::string host;
    std::uint16_t port;
    QString label; // as the legend names it
};

const Server Servers[] = {
    {"127.0.0.1", 123, "127.0.0.1"},
    {"::1", 12345, "[::1]:12345"},
    {"ntp.test", 1123, "ntp.test:1123"},
};

Sample SampleAt(double receiveTime, const Server &server, double offset, double roundTrip)
{
    Sample sample;
    sample.receiveTime = receiveTime;
    sample.server = server.host;
    sample.address = server.host == "ntp.test" ? "127.0.0.1" : server.host;
    sample.port = server.port;
    sample.offset = offset;
    sample.roundTrip = roundTrip;
    return sample;
}

// Sample i of a run against `servers` servers in turn, with values no two alike.
Sample RunSample(int i, int servers)
{
    return SampleAt(Dec20At161622 + 1.5 * i + 0.001 * (i % 7), Servers[i % servers],
                    (i % 11 - 5) * 0.0001 + i * 1e-7, 0.001 + (i % 5) * 0.0003 + i * 1e-8);
}

using Points = QList<QPair<double, double>>;
using Lines = std::map<QString, Points>; // series name to its points, exactly

// The lines the list should show: per server an offset and a round-trip line.
Lines ExpectedLines(const SampleList &samples)
{
    Lines lines;
    for (const Sample &s : samples) {
        for (const Server &server : Servers) {
            if (server.host == s.server && server.port == s.port) {
                lines[server.label + " オフセット"].append({s.receiveTime, s.offset});
                lines[server.label + " 往復"].append({s.receiveTime, s.roundTrip});
            }
        }
    }
    return lines;
}

// The lines the chart shows. A line may be split over several series of one
// name; each after the first begins with the last point of the one before,
// which is counted once. `faults` lists any series that does not.
struct Shown {
    Lines lines;
    QStringList faults;
};

Shown ShownLines(QChart *chart)
{
    Shown shown;
    for (QAbstractSeries *abstract : chart->series()) {
        auto *series = qobject_cast<QLineSeries *>(abstract);
        if (!series) {
            shown.faults << "not a line series: " + abstract->name();
            continue;
        }
        Points &points = shown.lines[series->name()];
        const QList<QPointF> own = series->points();
        qsizetype from = 0;
        if (!points.isEmpty()) {
            if (own.isEmpty() || own.first().x() != points.last().first || own.first().y() != points.last().second)
                shown.faults << "a continuation of " + series->name() + " does not start at its last point";
            from = 1;
        }
        for (qsizetype i = from; i < own.size(); ++i)
            points.append({own[i].x(), own[i].y()});
    }
    return shown;
}

QStringList Names(const Lines &lines)
{
    QStringList names;
    for (const auto &[name, points] : lines)
        names << name;
    return names;
}

QStringList LegendNames(QChart *chart)
{
    QStringList names;
    for (QLegendMarker *marker : chart->legend()->markers()) {
        if (marker->isVisible())
            names << marker->label();
    }
    names.sort();
    return names;
}

QString StatisticsLine(const ChartWindow &window)
{
    return window.findChild<QLabel *>("statistics")->text();
}

QString ExpectedStatisticsLine(const SampleList &samples)
{
    return QString::fromStdString(StatisticsText(ComputeStatistics(samples)));
}

// Waits for the window to catch up with the list, then checks that it shows
// every sample, exactly, in one named line per server and measure.
void VerifyShowsAll(const ChartWindow &window, const SampleList &samples)
{
    const Lines expected = ExpectedLines(samples);
    // A timeout shows in the comparisons below.
    [[maybe_unused]] const bool caughtUp =
        QTest::qWaitFor([&] { return ShownLines(window.Chart()).lines == expected; }, 60000);
    const Shown shown = ShownLines(window.Chart());
    QCOMPARE(shown.faults, QStringList());
    QCOMPARE(Names(shown.lines), Names(expected));
    for (const auto &[name, points] : expected) {
        QCOMPARE(shown.lines.at(name).size(), points.size());
        QCOMPARE(shown.lines.at(name), points);
    }
    // The legend is laid out after the series change.
    QTRY_COMPARE_WITH_TIMEOUT(LegendNames(window.Chart()), Names(expected), 60000);
    QCOMPARE(StatisticsLine(window), ExpectedStatisticsLine(samples));
}

// Sets the machine's time zone for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const QByteArray &zone)
        : saved(qgetenv("TZ"))
        , wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        if (wasSet)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    QByteArray saved;
    bool wasSet;
};
// Answers the modal dialogs as they come up while it lives: a file dialog
// with `path`, a message box by noting its text; anything else is closed.
class ModalAnswers {
public:
    explicit ModalAnswers(const QString &path)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, path] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                seen << "file dialog";
                files->selectFile(path);
                static_cast<QDialog *>(files)->accept(); // QFileDialog hides the slot
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << "message box";
                message = box->text();
                box->accept();
            } else if (modal) {
                seen << modal->metaObject()->className();
                modal->close();
            }
        });
        timer.start();
    }
    QStringList Seen() const { return seen; }
    QString Message() const { return message; }

private:
    QTimer timer;
    QStringList seen;
    QString message;
};
} // namespace

enum class Arrival { BeforeTheWindow, WhileShown, WhileHidden };
Q_DECLARE_METATYPE(Arrival)

class TestChartWindow : public QObject {
    Q_OBJECT

private slots:
    void showsEverySample_data();
    void showsEverySample();
    void oldestSamplesTakeTheirPoints();
    void statisticsLine();
    void timeAxisReadsUtcPlus9_data();
    void timeAxisReadsUtcPlus9();
    void timeAxisLayout_data();
    void timeAxisLayout();
    void valueAxisLayout_data();
    void valueAxisLayout();
    void valueAxisKeepsTheDataInside_data();
    void valueAxisKeepsTheDataInside();
    void autoCheckTicksUntilStopped();
    void closingStopsAutoCheck();
    void saveAsksForAFileAndWrites_data();
    void saveAsksForAFileAndWrites();
    void saveFailureIsShown();
};

void TestChartWindow::showsEverySample_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("servers");
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<int>("batch"); // samples per Refresh

    const int chunk = ChartWindow::ChunkSize;
    QTest::newRow("one sample, before the window") << 1 << 1 << Arrival::BeforeTheWindow << 1;
    QTest::newRow("two servers, one at a time") << 12 << 2 << Arrival::WhileShown << 1;
    QTest::newRow("three servers, before the window") << 30 << 3 << Arrival::BeforeTheWindow << 30;
    QTest::newRow("added while hidden") << 40 << 2 << Arrival::WhileHidden << 10;
    QTest::newRow("past two chunks, before the window")
        << 2 * chunk + 7 << 1 << Arrival::BeforeTheWindow << 1;
    QTest::newRow("past two chunks in uneven batches")
        << 2 * chunk + 7 << 1 << Arrival::WhileShown << 333;
    QTest::newRow("three servers past a chunk each in batches")
        << 3 * chunk + 100 << 3 << Arrival::WhileShown << chunk / 2 + 1;
}

void TestChartWindow::showsEverySample()
{
    QFETCH(int, count);
    QFETCH(int, servers);
    QFETCH(Arrival, arrival);
    QFETCH(int, batch);

    SampleList samples;
    int added = 0;
    if (arrival == Arrival::BeforeTheWindow) {
        for (; added < count; ++added)
            samples.Add(RunSample(added, servers));
    }
    ChartWindow window(samples);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (arrival == Arrival::WhileHidden)
        window.hide();
    while (added < count) {
        for (int i = 0; i < batch && added < count; ++i, ++added)
            samples.Add(RunSample(added, servers));
        window.Refresh();
        if (arrival == Arrival::WhileShown) {
            VerifyShowsAll(window, samples);
            if (QTest::currentTestFailed())
                return;
        }
    }
    if (arrival == Arrival::WhileHidden) {
        // Hidden, the window leaves the chart alone until it is shown again.
        QTest::qWait(50);
        QCOMPARE(window.Chart()->series().size(), 0);
        window.show();
    }
    VerifyShowsAll(window, samples);
    QCOMPARE(int(ExpectedLines(samples).size()), 2 * servers);
}

void TestChartWindow::oldestSamplesTakeTheirPoints()
{
    // One server's samples first, then another's until the first's are all gone.
    const int chunk = ChartWindow::ChunkSize;
    SampleList samples(std::size_t(chunk + chunk / 2));
    ChartWindow window(samples);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int added = 0;
    const auto addBatch = [&](int n, int server) {
        for (int i = 0; i < n; ++i, ++added) {
            Sample s = RunSample(added, 1);
            const Server &to = Servers[server];
            s.server = to.host;
            s.port = to.port;
            samples.Add(s);
        }
        window.Refresh();
    };
    // {samples, server}: the first server fills a chunk and starts another;
    // the second's samples then push the first's out, the fifth batch exactly
    // to the end of its first chunk, until none of the first's are left.
    const std::vector<std::pair<int, int>> batches = {
        {chunk, 0}, {100, 0}, {chunk / 2 - 100, 1}, {chunk / 2, 1}, {chunk / 2, 1},
        {7, 0}, {chunk, 1}, {chunk + chunk / 2, 1},
    };
    for (const auto &[n, server] : batches) {
        addBatch(n, server);
        VerifyShowsAll(window, samples);
        if (QTest::currentTestFailed())
            return;
    }
    // Only the second server is left, and none of the first's series.
    QCOMPARE(LegendNames(window.Chart()), (QStringList{"[::1]:12345 オフセット", "[::1]:12345 往復"}));
    for (QAbstractSeries *series : window.Chart()->series())
        QVERIFY(series->name().startsWith("[::1]"));
}

void TestChartWindow::statisticsLine()
{
    SampleList samples;
    ChartWindow window(samples);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(StatisticsLine(window), QString("サンプルはまだありません"), 60000);
    for (double offset : {-0.0004, 0.0001, 0.0008})
        samples.Add(SampleAt(Dec20At161622, Servers[0], offset, offset == 0.0008 ? 0.001 : 0.0));
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(StatisticsLine(window),
                 QString("n = 3  オフセット: 最小 -0.0004 / 中央値 0.0001 / 最大 0.0008 秒"
                         "  往復: 最小 0.0 / 中央値 0.0 / 最大 0.001 秒"), 60000);
}

void TestChartWindow::timeAxisReadsUtcPlus9_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("title");

    const QList<double> one = {Dec20At161622};
    const QStringList oneLabels = {"16:16:20", "16:16:25", "16:16:30", "16:16:35"};
    const QString oneTitle = "受信時刻 2026/12/20 (UTC+9)";
    const QList<double> midnight = {Dec20At235958, Dec20At235958 + 5};
    const QStringList midnightLabels = {"12/20 23:59:55", "12/21 0:00:00", "12/21 0:00:05", "12/21 0:00:10"};
    for (const char *zone : {"America/New_York", "UTC", "Asia/Tokyo"}) {
        QTest::addRow("%s, one sample", zone) << QByteArray(zone) << one << Dec20At161622 - 2.123
                                              << Dec20At161622 + 12.877 << oneLabels << oneTitle;
        QTest::addRow("%s, across midnight in UTC+9", zone)
            << QByteArray(zone) << midnight << Dec20At235958 - 3 << Dec20At235958 + 12 << midnightLabels
            << QString("受信時刻 (UTC+9)");
    }
}

void TestChartWindow::timeAxisReadsUtcPlus9()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<double>, times);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QStringList, labels);
    QFETCH(QString, title);
    const TimeZone timeZone(zone);

    SampleList samples;
    for (double time : times)
        samples.Add(SampleAt(time, Servers[0], 0.0001, 0.001));
    ChartWindow window(samples);
    window.show();
    const auto axes = window.Chart()->axes(Qt::Horizontal);
    QCOMPARE(axes.size(), 1);
    auto *axis = qobject_cast<QCategoryAxis *>(axes.first());
    QVERIFY(axis);
    QTRY_COMPARE(axis->categoriesLabels(), labels);
    QCOMPARE(axis->min(), min);
    QCOMPARE(axis->max(), max);
    QCOMPARE(axis->titleText(), title);
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(axis->endValue(labels[i]), min + i * 5);
}

void TestChartWindow::timeAxisLayout_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("step");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("title");

    QTest::newRow("hours") << Dec20At161622 << Dec20At161622 + 3 * 3600 << 3600.0
                           << QStringList{"16:00", "17:00", "18:00", "19:00", "20:00"}
                           << "受信時刻 2026/12/20 (UTC+9)";
    QTest::newRow("minutes") << Dec20At161622 << Dec20At161622 + 200 << 60.0
                             << QStringList{"16:16", "16:17", "16:18", "16:19", "16:20"}
                             << "受信時刻 2026/12/20 (UTC+9)";
    QTest::newRow("days begin at UTC+9 midnight")
        << Dec20At161622 << Dec20At161622 + 3 * 86400 << 86400.0
        << QStringList{"2026/12/20", "2026/12/21", "2026/12/22", "2026/12/23", "2026/12/24"}
        << "受信時刻 (UTC+9)";
    QTest::newRow("before 2000") << -30.0 << -1.0 << 10.0
                                 << QStringList{"12/31 23:59:20", "12/31 23:59:30", "12/31 23:59:40",
                                                "12/31 23:59:50", "01/01 0:00:00"}
                                 << "受信時刻 (UTC+9)";
}

void TestChartWindow::timeAxisLayout()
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
    QVERIFY(layout.min < first && last < layout.max);
    QCOMPARE(layout.ticks.front().value, layout.min);
    QCOMPARE(layout.ticks.back().value, layout.max);
}

void TestChartWindow::valueAxisLayout_data()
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

void TestChartWindow::valueAxisLayout()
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

void TestChartWindow::valueAxisKeepsTheDataInside_data()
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

void TestChartWindow::valueAxisKeepsTheDataInside()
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

void TestChartWindow::autoCheckTicksUntilStopped()
{
    SampleList samples;
    ChartWindow window(samples);
    window.show();
    auto *interval = window.findChild<QSpinBox *>("autoCheckInterval");
    auto *button = window.findChild<QPushButton *>("autoCheck");
    QVERIFY(interval && button);
    QCOMPARE(interval->value(), 2);
    QCOMPARE(interval->minimum(), 1);
    QCOMPARE(button->text(), QString("開始"));
    QVERIFY(!window.AutoCheckRunning());

    interval->setValue(1);
    QSignalSpy ticks(&window, &ChartWindow::AutoCheckTick);
    button->click();
    QVERIFY(window.AutoCheckRunning());
    QCOMPARE(button->text(), QString("停止"));
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 30000);

    button->click();
    QVERIFY(!window.AutoCheckRunning());
    QCOMPARE(button->text(), QString("開始"));
    const qsizetype stoppedAt = ticks.count();
    QTest::qWait(1500); // longer than the interval
    QCOMPARE(ticks.count(), stoppedAt);
}

void TestChartWindow::closingStopsAutoCheck()
{
    SampleList samples;
    ChartWindow window(samples);
    window.show();
    window.findChild<QSpinBox *>("autoCheckInterval")->setValue(1);
    QSignalSpy ticks(&window, &ChartWindow::AutoCheckTick);
    window.StartAutoCheck();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 30000);

    QVERIFY(window.close());
    QVERIFY(!window.AutoCheckRunning());
    const qsizetype closedAt = ticks.count();
    QTest::qWait(1500); // longer than the interval
    QCOMPARE(ticks.count(), closedAt);
}

void TestChartWindow::saveAsksForAFileAndWrites_data()
{
    QTest::addColumn<bool>("byShortcut");

    QTest::newRow("button") << false;
    QTest::newRow("Ctrl+S") << true;
}

void TestChartWindow::saveAsksForAFileAndWrites()
{
    QFETCH(bool, byShortcut);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("samples.csv");
    SampleList samples;
    samples.Add(SampleAt(Dec20At161622, Servers[1], -0.0004, 0.001));
    ChartWindow window(samples);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    ModalAnswers answers(path);
    if (byShortcut)
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    else
        window.findChild<QPushButton *>("saveCsv")->click();
    QCOMPARE(answers.Seen(), QStringList{"file dialog"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), SamplesCsv(samples));
}

void TestChartWindow::saveFailureIsShown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("missing/samples.csv");
    SampleList samples;
    samples.Add(SampleAt(Dec20At161622, Servers[0], 0.0001, 0.001));
    ChartWindow window(samples);
    window.show();

    ModalAnswers answers(path);
    window.SaveCsvTo(path);
    QCOMPARE(answers.Seen(), QStringList{"message box"});
    QCOMPARE(answers.Message(), SaveSamplesCsv(path, samples));
    QVERIFY(answers.Message().contains(path));
    QVERIFY(!QFileInfo::exists(path));
}

QTEST_MAIN(TestChartWindow)
#include "tst_chartwindow.moc"
