#include "chartwindow.h"

#include "samplecsv.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {
constexpr std::uint16_t NtpPort = 123; // the well-known port, left out of series names
// The narrowest value axis: a few of the log's milliseconds.
constexpr double MinValueSpan = 0.002;
// Longer gaps than an hour are better served by a clock service than by this window.
constexpr int MaxAutoCheckSeconds = 3600;
// New samples reach the chart at most once a frame, as new lines reach the log.
constexpr int FrameMs = 15;

// Distinct colours for the servers; a server's round trip is its offset's
// colour, dashed.
constexpr std::array<QRgb, 8> TrackColours = {
    0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
};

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
} // namespace

ChartWindow::ChartWindow(const SampleList &samples, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , samples(samples)
{
    setWindowTitle(tr("オフセットの推移"));

    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    timeAxis = new QCategoryAxis;
    timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    offsetAxis = new QValueAxis;
    offsetAxis->setTitleText(tr("オフセット (秒、正: ローカル時刻が遅れ)"));
    roundTripAxis = new QValueAxis;
    roundTripAxis->setTitleText(tr("往復 (秒)"));
    for (QValueAxis *axis : {offsetAxis, roundTripAxis}) {
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
    }
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(offsetAxis, Qt::AlignLeft);
    chart->addAxis(roundTripAxis, Qt::AlignRight);
    view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);

    statisticsLine = new QLabel;
    statisticsLine->setObjectName("statistics");
    statisticsLine->setTextInteractionFlags(Qt::TextSelectableByMouse);

    intervalBox = new QSpinBox;
    intervalBox->setObjectName("autoCheckInterval");
    intervalBox->setRange(1, MaxAutoCheckSeconds);
    intervalBox->setValue(DefaultAutoCheckSeconds);
    intervalBox->setSuffix(tr(" 秒ごと"));
    autoCheckButton = new QPushButton;
    autoCheckButton->setObjectName("autoCheck");
    saveButton = new QPushButton(tr("CSVで保存..."));
    saveButton->setObjectName("saveCsv");

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("自動チェック:")));
    controls->addWidget(intervalBox);
    controls->addWidget(autoCheckButton);
    controls->addStretch();
    controls->addWidget(saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view, 1);
    layout->addWidget(statisticsLine);
    layout->addLayout(controls);

    auto *save = new QAction(tr("CSVで保存..."), this);
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &ChartWindow::SaveCsv);
    addAction(save);
    connect(saveButton, &QPushButton::clicked, this, &ChartWindow::SaveCsv);

    autoCheckTimer.setInterval(intervalBox->value() * 1000);
    connect(&autoCheckTimer, &QTimer::timeout, this, &ChartWindow::AutoCheckTick);
    connect(intervalBox, &QSpinBox::valueChanged, this, [this](int seconds) {
        autoCheckTimer.setInterval(seconds * 1000);
    });
    connect(autoCheckButton, &QPushButton::clicked, this, [this] {
        if (AutoCheckRunning())
            StopAutoCheck();
        else
            StartAutoCheck();
    });
    UpdateAutoCheckButton();

    syncTimer.setSingleShot(true);
    syncTimer.setInterval(FrameMs);
    connect(&syncTimer, &QTimer::timeout, this, &ChartWindow::Sync);
    resize(960, 600);
}

QChart *ChartWindow::Chart() const
{
    return view->chart();
}

void ChartWindow::Refresh()
{
    if (isVisible() && !syncTimer.isActive())
        syncTimer.start();
}

void ChartWindow::StartAutoCheck()
{
    autoCheckTimer.start();
    UpdateAutoCheckButton();
}

void ChartWindow::StopAutoCheck()
{
    autoCheckTimer.stop();
    UpdateAutoCheckButton();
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
    syncTimer.stop();
    // Drop the points of the samples that have left the list.
    const std::uint64_t first = samples.FirstSerial();
    std::map<Track *, std::size_t> dropped;
    while (!shownTracks.empty() && shownEnd - shownTracks.size() < first) {
        ++dropped[shownTracks.front()];
        shownTracks.pop_front();
    }
    for (auto [track, count] : dropped)
        DropOldest(*track, count);

    // Add the new ones, each server's in one go, the servers in the order
    // they first appear so that the legend reads the same way.
    struct NewPoints {
        Track *track;
        QList<QPointF> offsets;
        QList<QPointF> roundTrips;
    };
    std::vector<NewPoints> added;
    for (std::uint64_t serial = std::max(shownEnd, first); serial < samples.EndSerial(); ++serial) {
        const Sample &sample = samples[std::size_t(serial - first)];
        Track *track = &TrackFor(sample);
        auto batch = std::find_if(added.begin(), added.end(),
                                  [track](const NewPoints &points) { return points.track == track; });
        if (batch == added.end())
            batch = added.insert(added.end(), {track, {}, {}});
        batch->offsets.append(QPointF(sample.receiveTime, sample.offset));
        batch->roundTrips.append(QPointF(sample.receiveTime, sample.roundTrip));
        shownTracks.push_back(track);
    }
    shownEnd = samples.EndSerial();
    for (const NewPoints &points : added)
        Extend(*points.track, points.offsets, points.roundTrips);
    // A server whose samples are all gone leaves the legend.
    std::erase_if(tracks, [](const auto &entry) { return entry.second.samples == 0; });

    const SampleStatistics statistics = ComputeStatistics(samples);
    statisticsLine->setText(ToQString(StatisticsText(statistics)));
    UpdateAxes(statistics);
    UpdateMarkers();
}

ChartWindow::Track &ChartWindow::TrackFor(const Sample &sample)
{
    const TrackKey key{sample.server, sample.port};
    auto found = tracks.find(key);
    if (found != tracks.end())
        return found->second;
    Track &track = tracks[key];
    track.name = ServerLabel(sample.server, sample.port);
    track.color = QColor(TrackColours[std::size_t(tracksMade++) % TrackColours.size()]);
    return track;
}

void ChartWindow::DropOldest(Track &track, std::size_t count)
{
    track.samples -= count;
    while (count > 0) {
        Chunk &oldest = track.chunks.front();
        const auto own = std::size_t(oldest.offset->count() - (oldest.joined ? 1 : 0));
        if (count < own) {
            const int points = int(count) + (oldest.joined ? 1 : 0);
            oldest.offset->removePoints(0, points);
            oldest.roundTrip->removePoints(0, points);
            oldest.joined = false;
            break;
        }
        count -= own;
        RemoveChunk(oldest);
        track.chunks.pop_front();
    }
    // The oldest chunk's joint belonged to the chunk just removed.
    if (!track.chunks.empty() && track.chunks.front().joined) {
        Chunk &oldest = track.chunks.front();
        oldest.offset->remove(0);
        oldest.roundTrip->remove(0);
        oldest.joined = false;
    }
    if (!track.chunks.empty())
        ShowFirstChunkInLegend(track);
}

void ChartWindow::Extend(Track &track, const QList<QPointF> &offsets, const QList<QPointF> &roundTrips)
{
    track.samples += std::size_t(offsets.size());
    qsizetype next = 0;
    while (next < offsets.size()) {
        if (track.chunks.empty() || track.chunks.back().offset->count() >= ChunkSize)
            NewChunk(track);
        Chunk &newest = track.chunks.back();
        const qsizetype room = ChunkSize - newest.offset->count();
        const qsizetype taken = std::min(room, offsets.size() - next);
        // One replace costs one recomputation of the chunk; appending point by
        // point would cost one each.
        newest.offset->replace(newest.offset->points() + offsets.mid(next, taken));
        newest.roundTrip->replace(newest.roundTrip->points() + roundTrips.mid(next, taken));
        next += taken;
    }
}

void ChartWindow::NewChunk(Track &track)
{
    Chunk chunk;
    chunk.offset = new QLineSeries;
    chunk.roundTrip = new QLineSeries;
    if (!track.chunks.empty()) {
        const Chunk &previous = track.chunks.back();
        chunk.offset->append(previous.offset->at(previous.offset->count() - 1));
        chunk.roundTrip->append(previous.roundTrip->at(previous.roundTrip->count() - 1));
        chunk.joined = true;
    }
    chunk.offset->setName(track.name + tr(" オフセット"));
    chunk.roundTrip->setName(track.name + tr(" 往復"));
    QPen offsetPen(track.color, 1.5);
    QPen roundTripPen(track.color, 1, Qt::DashLine);
    chunk.offset->setPen(offsetPen);
    chunk.roundTrip->setPen(roundTripPen);
    chunk.offset->setPointsVisible(markersShown);
    chunk.roundTrip->setPointsVisible(markersShown);

    QChart *chart = Chart();
    for (QLineSeries *series : {chunk.offset, chunk.roundTrip}) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
    }
    chunk.offset->attachAxis(offsetAxis);
    chunk.roundTrip->attachAxis(roundTripAxis);
    track.chunks.push_back(chunk);
    ShowFirstChunkInLegend(track);
}

void ChartWindow::RemoveChunk(const Chunk &chunk)
{
    for (QLineSeries *series : {chunk.offset, chunk.roundTrip}) {
        Chart()->removeSeries(series);
        delete series;
    }
}

void ChartWindow::ShowFirstChunkInLegend(const Track &track)
{
    QLegend *legend = Chart()->legend();
    for (const Chunk &chunk : track.chunks) {
        const bool first = &chunk == &track.chunks.front();
        for (QLineSeries *series : {chunk.offset, chunk.roundTrip}) {
            for (QLegendMarker *marker : legend->markers(series))
                marker->setVisible(first);
        }
    }
}

void ChartWindow::UpdateAxes(const SampleStatistics &statistics)
{
    if (samples.Empty())
        return;
    const auto [earliest, latest] = std::minmax_element(
        samples.begin(), samples.end(),
        [](const Sample &a, const Sample &b) { return a.receiveTime < b.receiveTime; });
    TimeAxisLayout time = LayOutTimeAxis(earliest->receiveTime, latest->receiveTime);
    // Relabel only when the range moves: that is when every point is recomputed anyway.
    if (time.min != timeLayout.min || time.max != timeLayout.max || time.step != timeLayout.step) {
        timeLayout = std::move(time);
        for (const QString &label : timeAxis->categoriesLabels())
            timeAxis->remove(label);
        timeAxis->setStartValue(timeLayout.min);
        for (const TimeTick &tick : timeLayout.ticks)
            timeAxis->append(ToQString(tick.label), tick.value);
        timeAxis->setRange(timeLayout.min, timeLayout.max);
        timeAxis->setTitleText(ToQString(timeLayout.title));
    }

    const auto place = [](QValueAxis *axis, ValueAxisLayout &shown, const ValueAxisLayout &wanted) {
        if (wanted.min == shown.min && wanted.max == shown.max && wanted.step == shown.step)
            return;
        shown = wanted;
        axis->setTickInterval(shown.step);
        axis->setRange(shown.min, shown.max);
    };
    place(offsetAxis, offsetLayout,
          LayOutValueAxis(statistics.offset.min, statistics.offset.max, MinValueSpan));
    place(roundTripAxis, roundTripLayout,
          LayOutValueAxis(statistics.roundTrip.min, statistics.roundTrip.max, MinValueSpan));
}

void ChartWindow::UpdateMarkers()
{
    const bool wanted = samples.Size() <= MarkerLimit;
    if (wanted == markersShown)
        return;
    markersShown = wanted;
    for (const auto &[key, track] : tracks) {
        for (const Chunk &chunk : track.chunks) {
            chunk.offset->setPointsVisible(markersShown);
            chunk.roundTrip->setPointsVisible(markersShown);
        }
    }
}

void ChartWindow::SaveCsv()
{
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("sntp-samples.csv"));
    const QString path = QFileDialog::getSaveFileName(this, tr("CSVで保存"), suggested, tr("CSV ファイル (*.csv)"));
    if (!path.isEmpty())
        SaveCsvTo(path);
}

void ChartWindow::SaveCsvTo(const QString &path)
{
    const QString error = SaveSamplesCsv(path, samples);
    if (!error.isEmpty())
        QMessageBox::warning(this, tr("CSVで保存"), error);
}
