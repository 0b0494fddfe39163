#include <window/chartplot.h>
#include <window/chartwindow.h>
#include <window/samplecsv.h>

#include <support/waits.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <map>

namespace {
// Unix nanoseconds of 2026-12-20 16:16:22.123 in UTC+9 (07:16:22.123 UTC),
// and of 23:59:58 the same day, worked out with Python's datetime.
constexpr std::int64_t Dec20At161622 = 1797750982'123000000;
constexpr std::int64_t Dec20At235958 = 1797778798'000000000;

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

Sample SampleAt(std::int64_t receiveNs, const Server &server, std::int64_t offsetNs, std::int64_t delayNs)
{
    Sample sample;
    sample.receiveNs = receiveNs;
    sample.server = server.host;
    sample.address = server.host == "ntp.test" ? "127.0.0.1" : server.host;
    sample.port = server.port;
    sample.offsetNs = offsetNs;
    sample.delayNs = delayNs;
    return sample;
}

// Sample i of a run against `servers` servers in turn, with values no two alike.
Sample RunSample(int i, int servers)
{
    return SampleAt(Dec20At161622 + std::int64_t(i) * 1'500'000'007, Servers[i % servers],
                    (i % 11 - 5) * 100'000 + i * 100, 1'000'000 + (i % 5) * 300'000 + i * 10);
}

using Lines = std::map<QString, std::vector<ChartPlot::Point>>;

// The points the list should show: per server, its samples in order.
Lines ExpectedLines(const SampleList &samples, const QString &suffix = {})
{
    Lines lines;
    for (const Sample &s : samples) {
        for (const Server &server : Servers) {
            if (server.host == s.server && server.port == s.port)
                lines[server.label + suffix].push_back(
                    {Base2000OfUnixNs(s.receiveNs), InSeconds(s.offsetNs), InSeconds(s.delayNs)});
        }
    }
    return lines;
}

Lines ShownLines(const ChartPlot &plot)
{
    Lines lines;
    for (const QString &name : plot.TrackNames())
        lines[name] = plot.PointsOf(name);
    return lines;
}

QString StatisticsLine(const ChartWindow &window)
{
    return window.findChild<QLabel *>("statistics")->text();
}

// The statistics line is laid out no smaller than a selectable label of its
// text asks to be, nor less selectable.
void VerifyStatisticsShownWhole(const ChartWindow &window)
{
    const QLabel *line = window.findChild<QLabel *>("statistics");
    QLabel reference;
    reference.setFont(line->font());
    reference.setTextInteractionFlags(Qt::TextSelectableByMouse);
    reference.setText(line->text());
    QCOMPARE(line->textInteractionFlags(), reference.textInteractionFlags());
    for (const QSize &size : {line->sizeHint(), line->minimumSizeHint()}) {
        QVERIFY2(size.width() >= reference.sizeHint().width(), qPrintable(QString::number(size.width())));
        QVERIFY2(size.height() >= reference.sizeHint().height(), qPrintable(QString::number(size.height())));
    }
    QTRY_VERIFY_WITH_TIMEOUT(line->height() >= reference.sizeHint().height(), GenerousWaitMs);
}

// A line of statistics for each server, named as the legend names it, when
// the list holds several; each server's from a list of its own samples.
QString ExpectedStatisticsLine(const SampleList &samples)
{
    std::map<std::pair<std::string, std::uint16_t>, std::vector<Sample>> servers;
    for (const Sample &sample : samples)
        servers[{sample.server, sample.port}].push_back(sample);
    const auto text = [](const std::vector<Sample> &own) {
        SampleList list;
        std::vector<TimedOffset> points;
        for (const Sample &sample : own) {
            list.Add(sample);
            points.push_back({InSeconds(sample.receiveNs), InSeconds(sample.offsetNs)});
        }
        return QString::fromStdString(StatisticsText(ComputeStatistics(list), FitDrift(points)));
    };
    if (servers.size() <= 1)
        return servers.empty() ? QString::fromStdString(StatisticsText({})) : text(servers.begin()->second);
    QStringList lines;
    for (const auto &[server, own] : servers) {
        QString host = QString::fromStdString(server.first);
        if (server.second != 123)
            host = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(server.second);
        lines << host + QStringLiteral(": ") + text(own);
    }
    return lines.join(u'\n');
}

// Waits for the window to catch up with the list, then checks that it shows
// every sample, exactly, in one track per server.
void VerifyShowsAll(const ChartWindow &window, const SampleList &samples)
{
    const Lines expected = ExpectedLines(samples);
    // A timeout shows in the comparisons below.
    [[maybe_unused]] const bool caughtUp =
        QTest::qWaitFor([&] { return ShownLines(*window.Plot()) == expected; }, 60000);
    const Lines shown = ShownLines(*window.Plot());
    QCOMPARE(shown.size(), expected.size());
    for (const auto &[name, points] : expected) {
        QVERIFY2(shown.count(name), qPrintable(name));
        QCOMPARE(shown.at(name).size(), points.size());
        QVERIFY(shown.at(name) == points);
    }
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

// The window's choices answered without a dialog: the file to give, and
// what was asked and shown.
struct Answers {
    QString file;
    int asked = 0;
    QStringList failures;

    void Attach(ChartWindow &window)
    {
        const auto choose = [this] {
            ++asked;
            return file;
        };
        window.ChooseSaveFile = choose;
        window.ChooseOpenFile = choose;
        window.ShowFailure = [this](const QString &, const QString &message) { failures << message; };
    }
};

void WriteFile(const QString &path, const std::string &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents.data(), qint64(contents.size())), qint64(contents.size()));
}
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
    void lossesMarkedAndCounted();
    void driftReadOutPerServer();
    void timeAxisReadsUtcPlus9_data();
    void timeAxisReadsUtcPlus9();
    void accessibleNameAndDescription();
    void tabOrderAndMnemonic();
    void autoCheckTicksUntilStopped();
    void autoCheckStartsAtTheDefaultInterval();
    void autoCheckMinimumAndInterval_data();
    void autoCheckMinimumAndInterval();
    void autoCheckInterval_returnsWhenTheFloorFalls_data();
    void autoCheckInterval_returnsWhenTheFloorFalls();
    void closingStopsAutoCheck();
    void saveAsksForAFileAndWrites_data();
    void saveAsksForAFileAndWrites();
    void saveFailureIsShown();
    void openShowsASavedRunBesideTheLive_data();
    void openShowsASavedRunBesideTheLive();
    void badFileIsRefusedAndKeepsWhatIsShown();
    void savedRunAloneWithoutLiveControls();
};

void TestChartWindow::showsEverySample_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("servers");
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<int>("batch"); // samples per Refresh

    QTest::newRow("one sample, before the window") << 1 << 1 << Arrival::BeforeTheWindow << 1;
    QTest::newRow("two servers, one at a time") << 12 << 2 << Arrival::WhileShown << 1;
    QTest::newRow("three servers, before the window") << 30 << 3 << Arrival::BeforeTheWindow << 30;
    QTest::newRow("added while hidden") << 40 << 2 << Arrival::WhileHidden << 10;
    QTest::newRow("thousands, before the window") << 5007 << 1 << Arrival::BeforeTheWindow << 1;
    QTest::newRow("thousands in uneven batches") << 2007 << 1 << Arrival::WhileShown << 333;
    QTest::newRow("three servers in batches") << 3100 << 3 << Arrival::WhileShown << 501;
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
    ChartWindow window(&samples);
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
        // Hidden, the window leaves the plot alone until it is shown again.
        QTest::qWait(50);
        QCOMPARE(window.Plot()->TrackNames(), QStringList());
        window.show();
    }
    VerifyShowsAll(window, samples);
    QCOMPARE(int(ExpectedLines(samples).size()), servers);
}

void TestChartWindow::oldestSamplesTakeTheirPoints()
{
    // One server's samples first, then another's until the first's are all gone.
    SampleList samples(150);
    ChartWindow window(&samples);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int added = 0;
    const auto addBatch = [&](int n, int server) {
        for (int i = 0; i < n; ++i, ++added) {
            Sample s = RunSample(added, 1);
            s.server = Servers[server].host;
            s.port = Servers[server].port;
            samples.Add(s);
        }
        window.Refresh();
    };
    // {samples, server}: the second's samples push the first's out, in
    // batches that end inside and at the edges of the first's.
    const std::vector<std::pair<int, int>> batches = {
        {100, 0}, {10, 0}, {40, 1}, {50, 1}, {7, 0}, {100, 1}, {150, 1},
    };
    for (const auto &[n, server] : batches) {
        addBatch(n, server);
        VerifyShowsAll(window, samples);
        if (QTest::currentTestFailed())
            return;
    }
    // Only the second server is left, in the legend too.
    QCOMPARE(window.Plot()->TrackNames(), QStringList{"[::1]:12345"});
    QCOMPARE(window.Plot()->Legend().size(), std::size_t(2));
}

void TestChartWindow::statisticsLine()
{
    SampleList samples;
    ChartWindow window(&samples);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(StatisticsLine(window), QString("サンプルはまだありません"), 60000);
    for (std::int64_t offset : {2'000, 11'000, 5'000})
        samples.Add(SampleAt(Dec20At161622, Servers[0], offset, 72'000 + offset * 8));
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(StatisticsLine(window),
                              QString("n = 3  オフセット: 最小 2 / p5 2 / 中央値 5 / p95 11 / 最大 11 µs"
                                      "  往復: 最小 88 / p5 88 / 中央値 112 / p95 160 / 最大 160 µs"),
                              60000);
    VerifyStatisticsShownWhole(window);
}

void TestChartWindow::timeAxisReadsUtcPlus9_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QStringList>("prefixes"); // each label begins with one, and each begins one
    QTest::addColumn<QString>("title");

    const QList<qint64> one = {Dec20At161622};
    const QList<qint64> midnight = {Dec20At235958, Dec20At235958 + 5'000'000'000};
    for (const char *zone : {"America/New_York", "UTC", "Asia/Tokyo"}) {
        QTest::addRow("%s, one sample", zone)
            << QByteArray(zone) << one << QStringList{"16:16:"} << QString("受信時刻 2026/12/20 (UTC+9)");
        QTest::addRow("%s, across midnight in UTC+9", zone)
            << QByteArray(zone) << midnight << QStringList{"12/20 23:59:", "12/21 0:00:"}
            << QString("受信時刻 (UTC+9)");
    }
}

void TestChartWindow::timeAxisReadsUtcPlus9()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<qint64>, times);
    QFETCH(QStringList, prefixes);
    QFETCH(QString, title);
    const TimeZone timeZone(zone);

    SampleList samples;
    for (qint64 time : times)
        samples.Add(SampleAt(time, Servers[0], 100'000, 1'000'000));
    ChartWindow window(&samples);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!window.Plot()->TrackNames().isEmpty(), GenerousWaitMs);
    const TimeAxisLayout &axis = window.Plot()->TimeAxis();
    QVERIFY(axis.ticks.size() >= 2);
    QSet<QString> begun;
    for (const TimeTick &tick : axis.ticks) {
        const QString label = QString::fromStdString(tick.label);
        const auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                         [&](const QString &p) { return label.startsWith(p); });
        QVERIFY2(prefix != prefixes.end(), qPrintable(label));
        begun << *prefix;
    }
    QCOMPARE(begun.size(), prefixes.size());
    QCOMPARE(QString::fromStdString(axis.title), title);
}

void TestChartWindow::accessibleNameAndDescription()
{
    SampleList samples;
    ChartWindow window(&samples);
    window.show();
    QVERIFY(!window.Plot()->accessibleName().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->accessibleDescription(), QString("サンプルはまだありません"), GenerousWaitMs);
    for (std::int64_t offset : {-3'000, 40'000, 9'000})
        samples.Add(SampleAt(Dec20At161622, Servers[0], offset, 100'000));
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->accessibleDescription(),
                 QString("n = 3、最新のオフセット 9 µs、オフセットの中央値 9 µs"), GenerousWaitMs);
    samples.Add(SampleAt(Dec20At161622, Servers[0], 2'500'000, 100'000));
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->accessibleDescription(),
                 QString("n = 4、最新のオフセット 2.5 ms、オフセットの中央値 24.5 µs"), GenerousWaitMs);
}

void TestChartWindow::tabOrderAndMnemonic()
{
    SampleList samples;
    ChartWindow window(&samples);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *interval = window.findChild<QSpinBox *>("autoCheckInterval");
    // The interval takes the first focus, not the plot.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), interval, GenerousWaitMs);
    QCOMPARE(window.Plot()->focusPolicy(), Qt::NoFocus);

    QStringList order;
    QWidget *at = interval;
    for (int i = 0; i < 4; ++i) {
        order << at->objectName();
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
    }
    QCOMPARE(order, (QStringList{"autoCheckInterval", "autoCheck", "saveCsv", "openCsv"}));
    QCOMPARE(at, interval); // and round again

    QLabel *label = nullptr;
    for (QLabel *candidate : window.findChildren<QLabel *>()) {
        if (candidate->buddy() == interval)
            label = candidate;
    }
    QVERIFY(label);
    QCOMPARE(label->text(), QString("自動チェック(&A):"));
    // Its mnemonic reaches the spin box.
    window.findChild<QPushButton *>("openCsv")->setFocus();
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), interval, GenerousWaitMs);
}

void TestChartWindow::autoCheckTicksUntilStopped()
{
    SampleList samples;
    ChartWindow window(&samples);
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

void TestChartWindow::autoCheckStartsAtTheDefaultInterval()
{
    // Untouched, "2 秒ごと" is two seconds of the timer, not two milliseconds.
    SampleList samples;
    ChartWindow window(&samples);
    window.show();
    auto *timer = window.findChild<QTimer *>("autoCheckTimer");
    QVERIFY(timer);
    window.findChild<QPushButton *>("autoCheck")->click();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);
    QCOMPARE(window.AutoCheckSeconds(), ChartWindow::DefaultAutoCheckSeconds);
}

void TestChartWindow::autoCheckMinimumAndInterval_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("asked");    // SetAutoCheckSeconds after the minimum
    QTest::addColumn<int>("interval"); // what the box then holds

    QTest::newRow("a public host's minimum raises the default") << 15 << 0 << 15;
    QTest::newRow("doubled after a RATE kiss") << 15 << 30 << 30;
    QTest::newRow("below the minimum is held at it") << 15 << 5 << 15;
    QTest::newRow("a local host's minimum keeps the default") << 1 << 0 << 2;
    QTest::newRow("past an hour is held at an hour") << 1 << 7200 << 3600;
}

void TestChartWindow::autoCheckInterval_returnsWhenTheFloorFalls_data()
{
    QTest::addColumn<int>("chosen"); // by hand, under a floor of 1
    QTest::addColumn<int>("floor");  // raised for a while, then back to 1
    QTest::addColumn<int>("during");

    QTest::newRow("the default, under a public host's floor") << 0 << 15 << 15;
    QTest::newRow("chosen by hand, under a public host's floor") << 5 << 15 << 15;
    QTest::newRow("chosen above the floor: untouched") << 30 << 15 << 30;
}

void TestChartWindow::autoCheckInterval_returnsWhenTheFloorFalls()
{
    QFETCH(int, chosen);
    QFETCH(int, floor);
    QFETCH(int, during);

    SampleList samples;
    ChartWindow window(&samples);
    auto *box = window.findChild<QSpinBox *>("autoCheckInterval");
    window.SetAutoCheckMinimum(1);
    if (chosen > 0)
        box->setValue(chosen);
    const int before = window.AutoCheckSeconds();
    window.SetAutoCheckMinimum(floor);
    QCOMPARE(window.AutoCheckSeconds(), during);
    window.SetAutoCheckMinimum(1);
    QCOMPARE(window.AutoCheckSeconds(), before);
    QCOMPARE(window.findChild<QTimer *>("autoCheckTimer")->interval(), before * 1000);
}

void TestChartWindow::autoCheckMinimumAndInterval()
{
    QFETCH(int, minimum);
    QFETCH(int, asked);
    QFETCH(int, interval);

    SampleList samples;
    ChartWindow window(&samples);
    window.StartAutoCheck();
    window.SetAutoCheckMinimum(minimum);
    if (asked > 0)
        window.SetAutoCheckSeconds(asked);
    QCOMPARE(window.AutoCheckSeconds(), interval);
    QCOMPARE(window.findChild<QSpinBox *>("autoCheckInterval")->minimum(), minimum);
    QCOMPARE(window.findChild<QTimer *>("autoCheckTimer")->interval(), interval * 1000);
    QVERIFY(window.AutoCheckRunning());
}

void TestChartWindow::closingStopsAutoCheck()
{
    SampleList samples;
    ChartWindow window(&samples);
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
    SampleList samples;
    samples.Add(SampleAt(Dec20At161622, Servers[1], -400'000, 1'000'000));
    ChartWindow window(&samples);
    Answers answers;
    answers.Attach(window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // No file chosen: nothing written.
    const auto press = [&] {
        if (byShortcut)
            QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        else
            window.findChild<QPushButton *>("saveCsv")->click();
    };
    press();
    QCOMPARE(answers.asked, 1);
    QVERIFY(QDir(dir.path()).isEmpty());

    answers.file = dir.filePath("samples.csv");
    press();
    QCOMPARE(answers.asked, 2);
    QFile file(answers.file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), SamplesCsv(samples));
    QCOMPARE(answers.failures, QStringList());
}

void TestChartWindow::saveFailureIsShown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("missing/samples.csv");
    SampleList samples;
    samples.Add(SampleAt(Dec20At161622, Servers[0], 100'000, 1'000'000));
    ChartWindow window(&samples);
    Answers answers;
    answers.Attach(window);

    window.SaveCsvTo(path);
    QCOMPARE(answers.failures, QStringList{SaveSamplesCsv(path, samples)});
    QVERIFY(answers.failures.first().contains(path));
    QVERIFY(!QFileInfo::exists(path));
}

void TestChartWindow::openShowsASavedRunBesideTheLive_data()
{
    QTest::addColumn<bool>("byShortcut");

    QTest::newRow("button") << false;
    QTest::newRow("Ctrl+O") << true;
}

void TestChartWindow::openShowsASavedRunBesideTheLive()
{
    QFETCH(bool, byShortcut);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SampleList saved;
    for (int i = 0; i < 50; ++i)
        saved.Add(RunSample(i, 2));
    const QString path = dir.filePath("run.csv");
    QCOMPARE(SaveSamplesCsv(path, saved), QString());

    SampleList live;
    for (int i = 0; i < 10; ++i)
        live.Add(RunSample(i, 1));
    ChartWindow window(&live);
    Answers answers;
    answers.Attach(window);
    answers.file = path;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (byShortcut)
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    else
        window.findChild<QPushButton *>("openCsv")->click();
    QCOMPARE(answers.asked, 1);
    QCOMPARE(answers.failures, QStringList());

    Lines expected = ExpectedLines(live);
    expected.merge(ExpectedLines(saved, " (run.csv)"));
    QTRY_VERIFY_WITH_TIMEOUT(ShownLines(*window.Plot()) == expected, GenerousWaitMs);
    QCOMPARE(StatisticsLine(window),
             ExpectedStatisticsLine(live) + "\nrun.csv: " + ExpectedStatisticsLine(saved).replace("\n", "\nrun.csv: "));
    VerifyStatisticsShownWhole(window);
    // The live run goes on beside it.
    live.Add(RunSample(10, 1));
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->PointsOf("127.0.0.1").size(), std::size_t(11), GenerousWaitMs);
}

void TestChartWindow::badFileIsRefusedAndKeepsWhatIsShown()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SampleList saved;
    saved.Add(RunSample(0, 1));
    const QString good = dir.filePath("good.csv");
    QCOMPARE(SaveSamplesCsv(good, saved), QString());
    const QString bad = dir.filePath("bad.csv");
    WriteFile(bad, SamplesCsv(saved) + "2026-12-20T16:16:22+09:00,a,b,123,x,0,0,0,0\r\n");

    SampleList live;
    live.Add(RunSample(0, 2));
    ChartWindow window(&live);
    Answers answers;
    answers.Attach(window);
    window.show();
    QVERIFY(window.OpenCsvFrom(good));
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->TrackNames(), (QStringList{"127.0.0.1", "127.0.0.1 (good.csv)"}), GenerousWaitMs);
    const QString statistics = StatisticsLine(window);

    QVERIFY(!window.OpenCsvFrom(bad));
    QVERIFY(!window.OpenCsvFrom("/dev/zero"));
    QCOMPARE(answers.failures,
             (QStringList{QString("CSVファイル「%1」を開けませんでした。\n3行目: オフセット「x」は秒数ではありません").arg(bad),
                          "CSVファイル「/dev/zero」を開けませんでした。\n理由: 通常のファイルではありません (デバイス)"}));
    QTest::qWait(50);
    QCOMPARE(window.Plot()->TrackNames(), (QStringList{"127.0.0.1", "127.0.0.1 (good.csv)"}));
    QCOMPARE(StatisticsLine(window), statistics);
}

void TestChartWindow::savedRunAloneWithoutLiveControls()
{
    SampleList saved;
    for (int i = 0; i < 20; ++i)
        saved.Add(RunSample(i, 1));
    auto copy = std::make_unique<SampleList>(saved);
    ChartWindow window(nullptr);
    window.ShowSavedRun(std::move(copy), "run.csv");
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(ShownLines(*window.Plot()) == ExpectedLines(saved, " (run.csv)"), GenerousWaitMs);
    QCOMPARE(StatisticsLine(window), "run.csv: " + ExpectedStatisticsLine(saved));
    for (const char *liveOnly : {"autoCheckInterval", "autoCheck", "saveCsv"})
        QVERIFY2(!window.findChild<QWidget *>(liveOnly)->isVisible(), liveOnly);
    QVERIFY(window.findChild<QWidget *>("openCsv")->isVisible());
}

void TestChartWindow::lossesMarkedAndCounted()
{
    SampleList live;
    ChartWindow window(&live);
    window.show();
    // A silent server: its checks given up, one after another.
    live.AddLoss({1'767'225'600'000'000'000, "192.0.2.1", 123});
    live.AddLoss({1'767'225'602'000'000'000, "192.0.2.1", 123});
    window.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(window.Plot()->LossesOf("192.0.2.1").size(), std::size_t(2), GenerousWaitMs);
    QCOMPARE(StatisticsLine(window), QStringLiteral("n = 0  欠損 = 2"));
    QVERIFY(!window.Plot()->TimeAxis().ticks.empty());
    // Pushed out of the list, they leave the plot too.
    SampleList small{1};
    ChartWindow other(&small);
    other.show();
    small.AddLoss({1'767'225'600'000'000'000, "192.0.2.1", 123});
    small.AddLoss({1'767'225'602'000'000'000, "192.0.2.2", 123});
    other.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(other.Plot()->TrackNames(), QStringList{"192.0.2.2"}, GenerousWaitMs);
    QCOMPARE(other.Plot()->LossesOf("192.0.2.2").size(), std::size_t(1));
}

// A clock 10 ppm fast against one server, checked every 15 s for 3 minutes,
// beside another with too few samples for a drift.
void TestChartWindow::driftReadOutPerServer()
{
    SampleList live;
    for (std::int64_t i = 0; i < 13; ++i)
        live.Add(SampleAt(Dec20At161622 + i * 15'000'000'000, Servers[0], 300'000 - i * 150'000, 1'000'000));
    live.Add(SampleAt(Dec20At161622 + 5'000'000'000, Servers[1], 0, 1'000'000));
    ChartWindow window(&live);
    window.show();
    const QString perDay = QStringLiteral("この時計は1日に約0.86秒進みます (±0.00)");
    QTRY_VERIFY_WITH_TIMEOUT(StatisticsLine(window).contains(perDay), GenerousWaitMs);
    const QStringList lines = StatisticsLine(window).split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("127.0.0.1: n = 13  ") && lines[0].endsWith("  ドリフト: +10.0 ppm (±0.0)  " + perDay),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("[::1]:12345: n = 1  ") && !lines[1].contains(u"ドリフト"), qPrintable(lines[1]));
    // Screen readers hear it too, named by its server.
    QVERIFY2(window.Plot()->accessibleDescription().endsWith("、127.0.0.1 " + perDay),
             qPrintable(window.Plot()->accessibleDescription()));
}

QTEST_MAIN(TestChartWindow)
#include "tst_chartwindow.moc"
