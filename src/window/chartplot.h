#pragma once

#include "chartscales.h"
#include "pointseries.h"

#include <QHash>
#include <QPen>
#include <QString>
#include <QWidget>

#include <deque>
#include <map>
#include <optional>
#include <vector>

class QFontMetricsF;

// The plot of the offset chart, painted: per track (a server) its offsets
// on the left axis and its round trips, dashed, on the right one, against
// the receive time, with a legend under it. A track's points are kept with
// the extents of any run of them (pointseries.h), so that a paint draws at
// most one extent a column of pixels: its cost follows the plot's width, not
// the number of points.
//
// The time axis follows the data until the wheel zooms it or a drag pans it;
// a double click gives it back to the data. The value axes fit the points in
// view and share one grid: the round trips from zero, in as many steps as
// the offsets. Hovering near a point shows its time, track and figures.
class ChartPlot : public QWidget {
    Q_OBJECT

public:
    explicit ChartPlot(QWidget *parent = nullptr);

    // A new track, named as the legend and the hover text name it; its
    // colours follow the order the tracks were made in.
    int AddTrack(const QString &name);
    void RemoveTrack(int track);
    // A point after the track's others; one earlier than its last (a clock
    // stepped back), or after a gap of more than three times the spacing
    // before it, begins a separate line.
    void Append(int track, double time, double offset, double roundTrip);
    void DropOldest(int track);
    // A check of the track that gave no point, marked under the plot at its time.
    void AddLoss(int track, double time);
    void DropOldestLoss(int track);
    // After a batch of the calls above: lays the axes out again and repaints.
    void DataChanged();

    bool Zoomed() const { return zoom.has_value(); }
    // Gives the time axis back to the data.
    void ResetZoom();
    // Shows the times `min` to `max`, however they compare with the data.
    void ZoomTo(double min, double max);

    // As laid out for the last paint.
    const TimeAxisLayout &TimeAxis() const { return layout.time; }
    const ValueAxisLayout &OffsetAxis() const { return layout.offset; }
    const ValueAxisLayout &RoundTripAxis() const { return layout.roundTrip; }
    QRectF PlotArea() const { return layout.plot; }

    // Where a point is drawn, in the widget's coordinates.
    QPointF OffsetPosition(double time, double offset) const;
    QPointF RoundTripPosition(double time, double roundTrip) const;

    // The text shown for the point nearest `position`, if one is near enough.
    std::optional<QString> ToolTipAt(const QPointF &position) const;

    struct LegendEntry {
        QString label;
        QPen pen;
        QRectF marker; // where the pen's sample is drawn
        bool operator==(const LegendEntry &) const = default;
    };
    const std::vector<LegendEntry> &Legend() const { return layout.legend; }

    // What each track holds, oldest first, by the names in the legend.
    struct Point {
        double time;
        double offset;
        double roundTrip;
        bool operator==(const Point &) const = default;
    };
    QStringList TrackNames() const;
    std::vector<Point> PointsOf(const QString &track) const;
    std::vector<double> LossesOf(const QString &track) const;
    // Where a loss is marked.
    QPointF LossPosition(double time) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Track {
        QString name;
        int colour = 0;
        std::deque<PointSeries> lines; // a new one each time the clock went back
        std::deque<double> losses;     // times, in arrival order
    };
    struct Layout {
        QRectF plot;
        TimeAxisLayout time;
        ValueAxisLayout offset;
        ValueAxisLayout roundTrip;
        AxisUnit offsetUnit{};
        AxisUnit roundTripUnit{};
        std::vector<LegendEntry> legend;
        double legendTop = 0;
        double fittedSpan = 0; // of the time axis that follows the data
        bool markers = false;  // the points in view are few enough to mark each
    };
    enum class Measure { Offset, RoundTrip };

    // Lays out again; false when the axes, the plot and the legend moved, so
    // that all of it must be repainted.
    bool LayOut();
    static bool SameFrame(const Layout &a, const Layout &b);
    // Widens a time range still to repaint.
    static void Widen(std::optional<std::pair<double, double>> &range, double from, double to);
    // The width of `text` in the plot's font; the layout measures the same
    // labels on every new sample, and shaping them was most of its cost.
    double TextWidth(const QFontMetricsF &metrics, const QString &text);
    bool HasPoints() const;
    bool HasLosses() const;
    // Whether a point at `time` comes after a pause in the checks, and so starts a line of its own.
    static bool IsGap(const PointSeries &line, double time);
    QPen PenFor(const Track &track, Measure measure) const;
    double XOf(double time) const;
    double YOf(double value, const ValueAxisLayout &axis) const;
    const ValueAxisLayout &AxisOf(Measure measure) const;
    QPointF PositionOf(double time, double value, Measure measure) const;
    // Where the line passes a column: at its point when it holds one, else
    // on the column's middle.
    QPointF VertexOf(const PointSeries &line, const ColumnSpan &span, double value, Measure measure) const;
    const ExtentPyramid &ValuesOf(const PointSeries &line, Measure measure) const;

    void PaintArea(QPainter &painter, const QRect &area) const;
    void PaintGrid(QPainter &painter) const;
    void PaintLabels(QPainter &painter) const;
    void PaintLine(QPainter &painter, const Track &track, const PointSeries &line, Measure measure,
                   const QRect &clip) const;
    void PaintLosses(QPainter &painter, const QRect &clip) const;
    void PaintLegend(QPainter &painter) const;
    void PaintHover(QPainter &painter) const;

    struct Hit {
        const Track *track;
        const PointSeries *line;
        std::size_t index;
        Measure measure;
    };
    std::optional<Hit> HitAt(const QPointF &position) const;
    void ShowHoverAt(const QPointF &position, const QPoint &global);
    // Rings the point at `to`, or none.
    void MoveRing(const std::optional<QPointF> &to);

    std::map<int, Track> tracks; // by number, in the order they were made
    int tracksMade = 0;
    Layout layout;
    QHash<QString, double> textWidths;
    std::optional<std::pair<double, double>> zoom;
    std::optional<QPointF> dragFrom;
    std::pair<double, double> dragRange{};
    std::optional<QPointF> hovered; // the hovered point's position, drawn ringed
    // The times whose lines changed since the last DataChanged: at the newest
    // end, and at the oldest.
    std::optional<std::pair<double, double>> appended;
    std::optional<std::pair<double, double>> dropped;
};
