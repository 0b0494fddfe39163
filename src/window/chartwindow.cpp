#include "chartwindow.h"

#include "appearance.h"
#include "chartplot.h"
#include "publishpacer.h"
#include "samplecsv.h"
#include "samplecsvreader.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {
constexpr std::uint16_t NtpPort = 123; // the well-known port, left out of track names
// Longer gaps than an hour are better served by a clock service than by this window.
constexpr int MaxAutoCheckSeconds = 3600;
QString ServerLabel(const std::string &server, std::uint16_t port)
{
    QString host = QString::fromStdString(server);
    if (port == NtpPort)
        return host;
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';
    return host + u':' + QString::number(port);
}

QString ToQString(const std::string &text)
{
    return QString::fromStdString(text);
}

QString CsvFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The statistics, selectable. QLabel measures selectable text by laying out
// a text document several times over, and did so for each new sample, at
// more cost than the rest of the sample's way to the screen. One text layout
// a line measures the same, each line's height rounded up, with the pixel of
// the text cursor.
class StatisticsLabel : public QLabel {
public:
    QSize sizeHint() const override
    {
        double widest = 0;
        int height = 0;
        for (const QString &text : text().split(u'\n')) {
            QTextLayout layout(text, font());
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(std::numeric_limits<int>::max());
            layout.endLayout();
            widest = std::max(widest, line.naturalTextWidth());
            height += int(std::ceil(line.height()));
        }
        const QMargins margins = contentsMargins();
        return {int(std::ceil(widest)) + 1 + margins.left() + margins.right() + 2 * margin(),
                height + margins.top() + margins.bottom() + 2 * margin()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// For screen readers: n, the latest offset and the median, per list shown,
// then the drift against each server that has one.
QString Description(const SampleList &samples)
{
    if (samples.Empty())
        return QObject::tr("サンプルはまだありません");
    QString text = QObject::tr("n = %1、最新のオフセット %2、オフセットの中央値 %3")
                       .arg(samples.Size())
                       .arg(ToQString(DurationText(InSeconds(samples.Latest().offsetNs))),
                            ToQString(DurationText(samples.Offsets().Get().median)));
    const std::vector<ServerStatistics> servers = samples.PerServer();
    for (const ServerStatistics &server : servers) {
        if (!server.drift)
            continue;
        text += u'、';
        if (servers.size() > 1)
            text += ServerLabel(server.server, server.port) + u' ';
        text += ToQString(DriftPerDayText(*server.drift));
    }
    return text;
}

// The statistics of one list: a line of its own for each server when it holds several.
QStringList StatisticsLines(const SampleList &samples)
{
    const std::vector<ServerStatistics> servers = samples.PerServer();
    if (servers.size() <= 1)
        return {ToQString(StatisticsText(ComputeStatistics(samples), servers.empty() ? std::nullopt : servers[0].drift))};
    QStringList lines;
    for (const ServerStatistics &server : servers)
        lines << ServerLabel(server.server, server.port) + QStringLiteral(": ") + ToQString(StatisticsText(server.statistics, server.drift));
    return lines;
}
} // namespace

ChartWindow::ChartWindow(const SampleList *live, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("オフセットの推移"));
    // The main window's font, for every text here: the plot paints with it too,
    // so digits beside kana and beside kanji come from the same face.
    setFont(ControlFont());
    setWindowIcon(AppIcon());
    liveFeed.list = live;

    plot = new ChartPlot;
    plot->setObjectName("plot");
    plot->setFocusPolicy(Qt::NoFocus);
    plot->setAccessibleName(tr("オフセットと往復のグラフ"));

    statisticsLine = new StatisticsLabel;
    statisticsLine->setObjectName("statistics");
    statisticsLine->setTextFormat(Qt::PlainText); // a file's name is no markup
    statisticsLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    intervalBox = new QSpinBox;
    intervalBox->setObjectName("autoCheckInterval");
    intervalBox->setRange(1, MaxAutoCheckSeconds);
    intervalBox->setValue(DefaultAutoCheckSeconds);
    intervalBox->setSuffix(tr(" 秒ごと"));
    auto *intervalLabel = new QLabel(tr("自動チェック(&A):"));
    intervalLabel->setBuddy(intervalBox);
    autoCheckButton = new QPushButton;
    autoCheckButton->setObjectName("autoCheck");
    saveButton = new QPushButton(tr("CSVで保存..."));
    saveButton->setObjectName("saveCsv");
    openButton = new QPushButton(tr("CSVを開く..."));
    openButton->setObjectName("openCsv");

    auto *controls = new QHBoxLayout;
    controls->addWidget(intervalLabel);
    controls->addWidget(intervalBox);
    controls->addWidget(autoCheckButton);
    controls->addStretch();
    controls->addWidget(saveButton);
    controls->addWidget(openButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(plot, 1);
    layout->addWidget(statisticsLine);
    layout->addLayout(controls);
    setTabOrder(intervalBox, autoCheckButton);
    setTabOrder(autoCheckButton, saveButton);
    setTabOrder(saveButton, openButton);
    intervalBox->setFocus();
    // Without a live run there is nothing to repeat or to save.
    for (QWidget *liveOnly : std::initializer_list<QWidget *>{intervalLabel, intervalBox, autoCheckButton, saveButton})
        liveOnly->setVisible(live != nullptr);

    const auto addShortcut = [this](const QString &text, QKeySequence::StandardKey key, void (ChartWindow::*slot)()) {
        auto *action = new QAction(text, this);
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    if (live)
        addShortcut(tr("CSVで保存..."), QKeySequence::Save, &ChartWindow::SaveCsv);
    addShortcut(tr("CSVを開く..."), QKeySequence::Open, &ChartWindow::OpenCsv);
    connect(saveButton, &QPushButton::clicked, this, &ChartWindow::SaveCsv);
    connect(openButton, &QPushButton::clicked, this, &ChartWindow::OpenCsv);

    ChooseSaveFile = [this] {
        return QFileDialog::getSaveFileName(this, tr("CSVで保存"), QDir(CsvFolder()).filePath("sntp-samples.csv"),
                                            tr("CSV ファイル (*.csv)"));
    };
    ChooseOpenFile = [this] {
        return QFileDialog::getOpenFileName(this, tr("CSVを開く"), CsvFolder(), tr("CSV ファイル (*.csv)"));
    };
    ShowFailure = [this](const QString &title, const QString &message) {
        QMessageBox::warning(this, title, message);
    };

    autoCheckTimer->setObjectName("autoCheckTimer");
    connect(autoCheckTimer, &QTimer::timeout, this, &ChartWindow::AutoCheckTick);
    connect(intervalBox, &QSpinBox::valueChanged, this, [this](int seconds) {
        autoCheckTimer->setInterval(seconds * 1000);
        if (!followingMinimum)
            chosenSeconds = seconds;
    });
    autoCheckTimer->setInterval(AutoCheckSeconds() * 1000);
    connect(autoCheckButton, &QPushButton::clicked, this, [this] {
        if (AutoCheckRunning())
            StopAutoCheck();
        else
            StartAutoCheck();
    });
    UpdateAutoCheckButton();

    syncTimer->setSingleShot(true);
    // New samples reach the chart at most once a frame, as new lines reach the log.
    syncTimer->setInterval(int(PublishPacer::FrameMs));
    connect(syncTimer, &QTimer::timeout, this, &ChartWindow::Sync);
    resize(960, 600);
}

void ChartWindow::Refresh()
{
    if (isVisible() && !syncTimer->isActive())
        syncTimer->start();
}

void ChartWindow::StartAutoCheck()
{
    autoCheckTimer->start();
    UpdateAutoCheckButton();
}

void ChartWindow::StopAutoCheck()
{
    autoCheckTimer->stop();
    UpdateAutoCheckButton();
}

void ChartWindow::SetAutoCheckMinimum(int seconds)
{
    // The floor follows the fields as they are typed in; the interval chosen returns once it allows.
    const QScopedValueRollback following(followingMinimum, true);
    intervalBox->setMinimum(std::clamp(seconds, 1, MaxAutoCheckSeconds));
    intervalBox->setValue(std::max(chosenSeconds, intervalBox->minimum()));
}

int ChartWindow::AutoCheckSeconds() const
{
    return intervalBox->value();
}

void ChartWindow::SetAutoCheckSeconds(int seconds)
{
    intervalBox->setValue(seconds);
    chosenSeconds = intervalBox->value();
}

void ChartWindow::UpdateAutoCheckButton()
{
    autoCheckButton->setText(AutoCheckRunning() ? tr("停止") : tr("開始"));
}

void ChartWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A hidden window let the samples pile up: catch up now.
    Sync();
}

void ChartWindow::closeEvent(QCloseEvent *event)
{
    StopAutoCheck();
    QWidget::closeEvent(event);
}

void ChartWindow::Sync()
{
    syncTimer->stop();
    SyncFeed(liveFeed);
    SyncFeed(openedFeed);
    plot->DataChanged();
    ShowStatistics();
}

void ChartWindow::SyncFeed(Feed &feed)
{
    if (!feed.list)
        return;
    const SampleList &samples = *feed.list;
    // Drop the points of the samples that have left the list.
    const std::uint64_t first = samples.FirstSerial();
    while (!feed.shownTracks.empty() && feed.shownEnd - feed.shownTracks.size() < first) {
        const int track = feed.shownTracks.front();
        plot->DropOldest(track);
        --feed.tracks.at(track).shown;
        feed.shownTracks.pop_front();
    }
    const std::uint64_t firstLoss = samples.FirstLossSerial();
    while (!feed.lostTracks.empty() && feed.lostEnd - feed.lostTracks.size() < firstLoss) {
        const int track = feed.lostTracks.front();
        plot->DropOldestLoss(track);
        --feed.tracks.at(track).lost;
        feed.lostTracks.pop_front();
    }
    // The servers keep the order they first appear in, so that the legend reads the same way.
    for (std::uint64_t serial = std::max(feed.shownEnd, first); serial < samples.EndSerial(); ++serial) {
        const Sample &sample = samples[std::size_t(serial - first)];
        const int track = TrackFor(feed, sample.server, sample.port);
        plot->Append(track, Base2000OfUnixNs(sample.receiveNs), InSeconds(sample.offsetNs), InSeconds(sample.delayNs));
        ++feed.tracks.at(track).shown;
        feed.shownTracks.push_back(track);
    }
    feed.shownEnd = samples.EndSerial();
    for (std::uint64_t serial = std::max(feed.lostEnd, firstLoss); serial < samples.EndLossSerial(); ++serial) {
        const Loss &loss = samples.LossAt(std::size_t(serial - firstLoss));
        const int track = TrackFor(feed, loss.server, loss.port);
        plot->AddLoss(track, Base2000OfUnixNs(loss.atNs));
        ++feed.tracks.at(track).lost;
        feed.lostTracks.push_back(track);
    }
    feed.lostEnd = samples.EndLossSerial();
    // A server whose samples and losses are all gone leaves the legend.
    std::erase_if(feed.tracks, [&](const auto &entry) {
        if (entry.second.shown > 0 || entry.second.lost > 0)
            return false;
        plot->RemoveTrack(entry.first);
        feed.trackOf.erase(entry.second.server);
        return true;
    });
}

int ChartWindow::TrackFor(Feed &feed, const std::string &server, std::uint16_t port)
{
    auto [found, made] = feed.trackOf.try_emplace({server, port});
    if (made) {
        QString name = ServerLabel(server, port);
        if (!feed.source.isEmpty())
            name += QStringLiteral(" (%1)").arg(feed.source);
        found->second = plot->AddTrack(name);
        feed.tracks[found->second].server = found->first;
    }
    return found->second;
}

void ChartWindow::ClearFeed(Feed &feed)
{
    for (const auto &[track, entry] : feed.tracks)
        plot->RemoveTrack(track);
    feed = Feed{};
}

void ChartWindow::ShowStatistics()
{
    QStringList lines;
    QStringList descriptions;
    if (liveFeed.list) {
        lines << StatisticsLines(*liveFeed.list);
        descriptions << Description(*liveFeed.list);
    }
    if (openedFeed.list) {
        const QString source = QStringLiteral("%1: ").arg(openedFeed.source);
        for (const QString &line : StatisticsLines(*openedFeed.list))
            lines << source + line;
        descriptions << source + Description(*openedFeed.list);
    }
    statisticsLine->setText(lines.join(u'\n'));
    plot->setAccessibleDescription(descriptions.join(u'\n'));
}

void ChartWindow::SaveCsv()
{
    const QString path = ChooseSaveFile();
    if (!path.isEmpty())
        SaveCsvTo(path);
}

void ChartWindow::SaveCsvTo(const QString &path)
{
    if (!liveFeed.list)
        return;
    const QString error = SaveSamplesCsv(path, *liveFeed.list);
    if (!error.isEmpty())
        ShowFailure(tr("CSVで保存"), error);
}

void ChartWindow::OpenCsv()
{
    const QString path = ChooseOpenFile();
    if (!path.isEmpty())
        OpenCsvFrom(path);
}

bool ChartWindow::OpenCsvFrom(const QString &path)
{
    auto samples = std::make_unique<SampleList>();
    const QString error = OpenSamplesCsv(path, *samples);
    if (!error.isEmpty()) {
        ShowFailure(tr("CSVを開く"), error);
        return false;
    }
    ShowSavedRun(std::move(samples), QFileInfo(path).fileName());
    return true;
}

void ChartWindow::ShowSavedRun(std::unique_ptr<SampleList> samples, const QString &source)
{
    ClearFeed(openedFeed);
    opened = std::move(samples);
    openedFeed.list = opened.get();
    openedFeed.source = source;
    if (isVisible())
        Sync();
}
