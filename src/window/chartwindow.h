#pragma once

#include "chartscales.h"

#include <exchange/samples.h>

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

class QCategoryAxis;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QValueAxis;

// "オフセットの推移": the samples' offsets and round trips over their receive
// times, one pair of series per server, the statistics line under them, the
// auto-check repetition and the CSV export. The window shows the list it is
// given, which must outlive it; the owner calls Refresh after changing it.
//
// Qt Charts recomputes every point of a series when one point changes, so a
// server's points are kept in series of at most ChunkSize points: a new
// sample costs the newest chunk, a dropped one the oldest. Each chunk after
// the first begins with the last point of the one before, so the line runs
// on; only the first chunk of a server shows in the legend.
class ChartWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int ChunkSize = 1000;
    // Point markers are drawn while there are this few samples; past that the
    // lines alone keep the repaint quick.
    static constexpr std::size_t MarkerLimit = 500;
    static constexpr int DefaultAutoCheckSeconds = 2;

    explicit ChartWindow(const SampleList &samples, QWidget *parent = nullptr);

    // The list has changed: the chart and the statistics follow within a
    // frame, and only while the window is shown.
    void Refresh();

    bool AutoCheckRunning() const { return autoCheckTimer.isActive(); }
    void StartAutoCheck();
    void StopAutoCheck();

    // Asks for a file and writes the samples to it as CSV.
    void SaveCsv();
    // Writes the samples to `path` as CSV; a failure is shown in a message box.
    void SaveCsvTo(const QString &path);

    QChart *Chart() const;

signals:
    // Time for another check; the receiver skips it while a check cannot be made.
    void AutoCheckTick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The samples of one server, by host text and port.
    using TrackKey = std::pair<std::string, std::uint16_t>;
    struct Chunk {
        QLineSeries *offset = nullptr;
        QLineSeries *roundTrip = nullptr;
        bool joined = false; // begins with the previous chunk's last point
    };
    struct Track {
        QString name;
        QColor color;
        std::deque<Chunk> chunks;
        std::size_t samples = 0;
    };

    void Sync();
    void DropOldest(Track &track, std::size_t count);
    void Extend(Track &track, const QList<QPointF> &offsets, const QList<QPointF> &roundTrips);
    void NewChunk(Track &track);
    void RemoveChunk(const Chunk &chunk);
    void ShowFirstChunkInLegend(const Track &track);
    Track &TrackFor(const Sample &sample);
    void UpdateAxes(const SampleStatistics &statistics);
    void UpdateMarkers();
    void UpdateAutoCheckButton();

    const SampleList &samples;

    QChartView *view = nullptr;
    QCategoryAxis *timeAxis = nullptr;
    QValueAxis *offsetAxis = nullptr;
    QValueAxis *roundTripAxis = nullptr;
    QLabel *statisticsLine = nullptr;
    QSpinBox *intervalBox = nullptr;
    QPushButton *autoCheckButton = nullptr;
    QPushButton *saveButton = nullptr;

    std::map<TrackKey, Track> tracks;
    std::deque<Track *> shownTracks; // the track of each shown sample, oldest first
    std::uint64_t shownEnd = 0;      // the serial after the newest shown sample
    int tracksMade = 0;              // picks each new server's colour
    bool markersShown = true;
    TimeAxisLayout timeLayout;
    ValueAxisLayout offsetLayout;
    ValueAxisLayout roundTripLayout;

    QTimer syncTimer;
    QTimer autoCheckTimer;
};
