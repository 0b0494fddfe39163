#pragma once

#include <exchange/samples.h>

#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

class ChartPlot;
class QLabel;
class QPushButton;
class QSpinBox;

// "オフセットの推移": the samples' offsets and round trips over their receive
// times, one pair of lines per server, the statistics under them, the
// auto-check repetition, the CSV export, and a saved run opened beside the
// live one. The window shows the live list it is given, which must outlive
// it; the owner calls Refresh after changing it. Without a live list it only
// shows saved runs.
//
// A new sample costs O(log n): its points join the plot's series and the
// statistics are the list's own, kept as it changes.
class ChartWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int DefaultAutoCheckSeconds = 2;

    explicit ChartWindow(const SampleList *live, QWidget *parent = nullptr);

    // The list has changed: the chart and the statistics follow within a
    // frame, and only while the window is shown.
    void Refresh();

    bool AutoCheckRunning() const { return autoCheckTimer->isActive(); }
    void StartAutoCheck();
    void StopAutoCheck();
    // The interval's least value (1 for servers on this machine, more for
    // public ones); a smaller current interval is raised to it.
    void SetAutoCheckMinimum(int seconds);
    int AutoCheckSeconds() const;
    // Kept within the minimum and an hour.
    void SetAutoCheckSeconds(int seconds);

    // Asks for a file and writes the live samples to it as CSV.
    void SaveCsv();
    // Writes the live samples to `path` as CSV; a failure is shown.
    void SaveCsvTo(const QString &path);
    // Asks for a file and shows the run saved in it.
    void OpenCsv();
    // Shows the run saved in `path` beside the live samples, in place of any
    // run opened before. A file that cannot be read, or that has a bad row,
    // is refused with a message; what was shown stays.
    bool OpenCsvFrom(const QString &path);
    // Shows a run read already, named by `source` (its file's name).
    void ShowSavedRun(std::unique_ptr<SampleList> samples, const QString &source);

    // The choice of a file to save to or to open; an empty text for none.
    // The file dialogs unless replaced.
    std::function<QString()> ChooseSaveFile;
    std::function<QString()> ChooseOpenFile;
    // Shows a failure: a message box unless replaced.
    std::function<void(const QString &title, const QString &message)> ShowFailure;

    ChartPlot *Plot() const { return plot; }

signals:
    // Time for another check; the receiver skips it while a check cannot be made.
    void AutoCheckTick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // One list shown in the plot: the live one or an opened file's.
    struct Feed {
        const SampleList *list = nullptr;
        QString source; // the file's name, empty for the live run
        using Server = std::pair<std::string, std::uint16_t>; // host text and port
        struct Track {
            Server server;
            std::size_t shown = 0; // samples
            std::size_t lost = 0;  // losses
        };
        std::map<Server, int> trackOf; // the plot's track of each server
        std::map<int, Track> tracks;
        std::deque<int> shownTracks; // the track of each shown sample, oldest first
        std::uint64_t shownEnd = 0;  // the serial after the newest shown sample
        std::deque<int> lostTracks;  // the track of each shown loss, oldest first
        std::uint64_t lostEnd = 0;   // the serial after the newest shown loss
    };

    void Sync();
    void SyncFeed(Feed &feed);
    // The plot's track of a server, made on its first sample or loss.
    int TrackFor(Feed &feed, const std::string &server, std::uint16_t port);
    void ClearFeed(Feed &feed);
    void ShowStatistics();
    void UpdateAutoCheckButton();

    Feed liveFeed;
    std::unique_ptr<SampleList> opened;
    Feed openedFeed;

    ChartPlot *plot = nullptr;
    QLabel *statisticsLine = nullptr;
    QSpinBox *intervalBox = nullptr;
    QPushButton *autoCheckButton = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *openButton = nullptr;

    int chosenSeconds = DefaultAutoCheckSeconds; // the interval set by hand or by a server, before the floor
    bool followingMinimum = false;
    QTimer *syncTimer = new QTimer(this);
    QTimer *autoCheckTimer = new QTimer(this);
};
