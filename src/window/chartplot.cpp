#include "chartplot.h"

#include "chartpalette.h"

#include <exchange/samples.h>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// The narrowest value axis: a microsecond, finer than loopback's jitter.
constexpr double MinValueSpan = 1e-6;
// A cosmetic width: wider pens take the stroker, a hundred times slower on long polylines.
constexpr double LineWidth = 1;
// Markers are drawn while the points in view are at least this far apart on average.
constexpr double MarkerSpacing = 8;
constexpr double MarkerRadius = 2.5;
// A loss's cross, its half width, and how far its centre sits above the plot's bottom edge.
constexpr double LossMarkRadius = 3;
constexpr double LossMarkRise = 5;
// How far from a point what is drawn for it may reach, in pixels: its marker
// or a loss's cross and the antialiased pixels beside them, or, in a crowded
// column, the half column to the column's middle where its stroke lies.
constexpr int Reach = int(std::max(MarkerRadius, LossMarkRadius)) + 3;
// A gap this many times the spacing before it is a pause in the checks, not part of the line.
constexpr double GapInIntervals = 3;
// How near the pointer must come to a point to show its figures.
constexpr double HoverRadius = 6;
// Each notch of the wheel shows this share of the time range.
constexpr double ZoomPerNotch = 0.8;
constexpr double WheelNotch = 120;
// Widths remembered before they are measured afresh; zooming meets new labels all the time.
constexpr qsizetype MaxRememberedWidths = 1024;

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}
} // namespace

ChartPlot::ChartPlot(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
}

QSize ChartPlot::sizeHint() const
{
    return {900, 460};
}

int ChartPlot::AddTrack(const QString &name)
{
    const int number = tracksMade++;
    tracks[number] = Track{name, number, {}, {}};
    return number;
}

void ChartPlot::RemoveTrack(int track)
{
    tracks.erase(track);
}

void ChartPlot::Widen(std::optional<std::pair<double, double>> &range, double from, double to)
{
    range = range ? std::pair(std::min(range->first, from), std::max(range->second, to)) : std::pair(from, to);
}

void ChartPlot::Append(int track, double time, double offset, double roundTrip)
{
    std::deque<PointSeries> &lines = tracks.at(track).lines;
    if (lines.empty() || time < lines.back().LastTime() || IsGap(lines.back(), time))
        lines.emplace_back();
    // The line from the point before changes too.
    Widen(appended, lines.back().Empty() ? time : lines.back().LastTime(), time);
    lines.back().Append(time, offset, roundTrip);
}

bool ChartPlot::IsGap(const PointSeries &line, double time)
{
    if (line.Size() < 2)
        return false;
    const double interval = line.LastTime() - line.Time(line.Size() - 2);
    return time - line.LastTime() > GapInIntervals * interval;
}

void ChartPlot::DropOldest(int track)
{
    std::deque<PointSeries> &lines = tracks.at(track).lines;
    const double time = lines.front().FirstTime();
    lines.front().DropFront();
    Widen(dropped, time, lines.front().Empty() ? time : lines.front().FirstTime());
    if (lines.front().Empty())
        lines.pop_front();
}

void ChartPlot::AddLoss(int track, double time)
{
    tracks.at(track).losses.push_back(time);
    Widen(appended, time, time);
}

void ChartPlot::DropOldestLoss(int track)
{
    std::deque<double> &losses = tracks.at(track).losses;
    Widen(dropped, losses.front(), losses.front());
    losses.pop_front();
}

std::vector<double> ChartPlot::LossesOf(const QString &name) const
{
    std::vector<double> times;
    for (const auto &[number, track] : tracks) {
        if (track.name == name)
            times.insert(times.end(), track.losses.begin(), track.losses.end());
    }
    return times;
}

bool ChartPlot::HasLosses() const
{
    return std::any_of(tracks.begin(), tracks.end(), [](const auto &entry) { return !entry.second.losses.empty(); });
}

QPointF ChartPlot::LossPosition(double time) const
{
    return {XOf(time), layout.plot.bottom() - LossMarkRise};
}

void ChartPlot::DataChanged()
{
    const bool sameFrame = LayOut();
    // On the same axes only the lines' ends changed: repaint those columns
    // alone, so that a new sample costs what its columns cost. Nothing but
    // the lines changed, and they are clipped to the plot's pixels: the
    // labels and the legend around it, costly text, are left as they are.
    const QRect plotPixels = layout.plot.toAlignedRect();
    for (const auto &range : {appended, dropped}) {
        if (!range || !sameFrame)
            continue;
        const double from = XOf(range->first) - Reach;
        const double to = XOf(range->second) + Reach;
        const QRect columns = QRectF(from, layout.plot.top(), to - from, layout.plot.height()).toAlignedRect();
        update(columns.adjusted(-1, 0, 1, 0).intersected(plotPixels));
    }
    if (!sameFrame)
        update();
    appended.reset();
    dropped.reset();
}

bool ChartPlot::SameFrame(const Layout &a, const Layout &b)
{
    const auto sameValues = [](const ValueAxisLayout &x, const ValueAxisLayout &y) {
        return x.min == y.min && x.max == y.max && x.step == y.step;
    };
    return a.plot == b.plot && a.time.min == b.time.min && a.time.max == b.time.max && a.time.step == b.time.step &&
           sameValues(a.offset, b.offset) && sameValues(a.roundTrip, b.roundTrip) &&
           a.legend == b.legend && a.markers == b.markers;
}

void ChartPlot::ResetZoom()
{
    zoom.reset();
    DataChanged();
}

void ChartPlot::ZoomTo(double min, double max)
{
    zoom = {min, std::max(max, min + MinTimeSpan)};
    DataChanged();
}

QStringList ChartPlot::TrackNames() const
{
    QStringList names;
    for (const auto &[number, track] : tracks)
        names << track.name;
    return names;
}

std::vector<ChartPlot::Point> ChartPlot::PointsOf(const QString &name) const
{
    std::vector<Point> points;
    for (const auto &[number, track] : tracks) {
        if (track.name != name)
            continue;
        for (const PointSeries &line : track.lines) {
            for (std::size_t i = 0; i < line.Size(); ++i)
                points.push_back({line.Time(i), line.Offsets()[i], line.RoundTrips()[i]});
        }
    }
    return points;
}

bool ChartPlot::HasPoints() const
{
    return std::any_of(tracks.begin(), tracks.end(), [](const auto &entry) { return !entry.second.lines.empty(); });
}

const ExtentPyramid &ChartPlot::ValuesOf(const PointSeries &line, Measure measure) const
{
    return measure == Measure::Offset ? line.Offsets() : line.RoundTrips();
}

QPen ChartPlot::PenFor(const Track &track, Measure measure) const
{
    const QColor colour = TrackColourFor(track.colour, palette());
    // Flat caps: a cap would move how the end segment is drawn, which a new
    // point's repaint does not reach all the way.
    if (measure == Measure::Offset)
        return QPen(colour, LineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    return QPen(colour, LineWidth, Qt::DashLine, Qt::FlatCap, Qt::RoundJoin);
}

bool ChartPlot::LayOut()
{
    const QFontMetricsF metrics(font());
    const double line = metrics.height();
    const double gap = line / 2;
    const QRectF area = QRectF(rect()).adjusted(gap, gap, -gap, -gap);
    Layout next;

    // The legend, in rows under everything else; a server's two lines side
    // by side, on a row of their own when they do not fit beside another's.
    const double markerWidth = 2.5 * line;
    const double spacing = 2 * line;
    double x = area.left();
    double y = 0;
    for (const auto &[number, track] : tracks) {
        const QString labels[] = {track.name + tr(" オフセット"), track.name + tr(" 往復")};
        const double widths[] = {markerWidth + gap + TextWidth(metrics, labels[0]),
                                 markerWidth + gap + TextWidth(metrics, labels[1])};
        for (int i = 0; i < 2; ++i) {
            const double needed = i == 0 ? widths[0] + spacing + widths[1] : widths[1];
            if (x > area.left() && x + needed > area.right()) {
                x = area.left();
                y += line * 1.3;
            }
            const Measure measure = i == 0 ? Measure::Offset : Measure::RoundTrip;
            next.legend.push_back({labels[i], PenFor(track, measure), QRectF(x, y, markerWidth, line)});
            x += widths[i] + spacing;
        }
    }
    const double legendHeight = next.legend.empty() ? 0 : y + line;
    next.legendTop = area.bottom() - legendHeight;
    for (LegendEntry &entry : next.legend)
        entry.marker.translate(0, next.legendTop);

    // The time axis: its labels and title over the legend.
    const double plotBottom = next.legendTop - (next.legend.empty() ? 0 : gap) - 2 * line - gap;
    const double plotTop = area.top() + gap;
    const double sideEstimate = line + gap + TextWidth(metrics, QStringLiteral("-000.000 ms")) + gap;
    const double widthEstimate = std::max(area.width() - 2 * sideEstimate, 1.0);
    const int timeTicks =
        std::clamp(int(widthEstimate / (TextWidth(metrics, QStringLiteral("12/20 23:59:59")) + line)), 3, 12);
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -earliest;
    for (const auto &[number, track] : tracks) {
        for (const PointSeries &series : track.lines) {
            earliest = std::min(earliest, series.FirstTime());
            latest = std::max(latest, series.LastTime());
        }
        for (const double loss : track.losses) {
            earliest = std::min(earliest, loss);
            latest = std::max(latest, loss);
        }
    }
    const bool anything = HasPoints() || HasLosses();
    if (!anything)
        earliest = latest = 0;
    const TimeAxisLayout fitted = LayOutTimeAxis(earliest, latest, timeTicks);
    next.fittedSpan = fitted.max - fitted.min;
    next.time = zoom ? TimeAxisWithin(zoom->first, zoom->second, timeTicks) : fitted;
    // Without a point or a loss there is no time to show: no labels made up around the epoch.
    if (!anything) {
        next.time.ticks.clear();
        next.time.title.clear();
    }

    // The value axes over the points in view.
    Extent offsets{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    Extent roundTrips = offsets;
    std::size_t inView = 0;
    for (const auto &[number, track] : tracks) {
        for (const PointSeries &series : track.lines) {
            const std::size_t from = series.FirstAtOrAfter(next.time.min);
            const std::size_t to = series.FirstAtOrAfter(next.time.max);
            if (from >= to)
                continue;
            inView += to - from;
            const Extent o = series.Offsets().Over(from, to);
            const Extent r = series.RoundTrips().Over(from, to);
            offsets = {std::min(offsets.min, o.min), std::max(offsets.max, o.max)};
            roundTrips = {std::min(roundTrips.min, r.min), std::max(roundTrips.max, r.max)};
        }
    }
    if (inView == 0)
        offsets = roundTrips = {0, 0};
    const int valueTicks = std::clamp(int((plotBottom - plotTop) / (2.5 * line)), 3, 10);
    next.offset = LayOutValueAxis(offsets.min, offsets.max, MinValueSpan, valueTicks);
    next.roundTrip = LayOutAxisFromZero(roundTrips.min, roundTrips.max, MinValueSpan, next.offset.Intervals());
    next.offsetUnit = UnitForAxis(next.offset);
    next.roundTripUnit = UnitForAxis(next.roundTrip);

    double leftLabels = 0;
    double rightLabels = 0;
    for (int i = 0; i <= next.offset.Intervals(); ++i) {
        leftLabels = std::max(leftLabels, TextWidth(metrics, Text(AxisLabel(next.offset.Tick(i), next.offsetUnit))));
        rightLabels =
            std::max(rightLabels, TextWidth(metrics, Text(AxisLabel(next.roundTrip.Tick(i), next.roundTripUnit))));
    }
    const double left = area.left() + line + gap + leftLabels + gap;
    const double right = area.right() - (gap + rightLabels + gap + line);
    next.plot = QRectF(QPointF(left, plotTop), QPointF(std::max(right, left + 1), std::max(plotBottom, plotTop + 1)));
    next.markers = inView > 0 && double(inView) <= next.plot.width() / MarkerSpacing;
    const bool same = SameFrame(layout, next);
    layout = std::move(next);
    return same;
}

double ChartPlot::TextWidth(const QFontMetricsF &metrics, const QString &text)
{
    if (textWidths.size() >= MaxRememberedWidths)
        textWidths.clear();
    const auto found = textWidths.constFind(text);
    if (found != textWidths.constEnd())
        return *found;
    return *textWidths.insert(text, metrics.horizontalAdvance(text));
}

double ChartPlot::XOf(double time) const
{
    const TimeAxisLayout &axis = layout.time;
    return layout.plot.left() + (time - axis.min) / (axis.max - axis.min) * layout.plot.width();
}

double ChartPlot::YOf(double value, const ValueAxisLayout &axis) const
{
    return layout.plot.bottom() - (value - axis.min) / (axis.max - axis.min) * layout.plot.height();
}

const ValueAxisLayout &ChartPlot::AxisOf(Measure measure) const
{
    return measure == Measure::Offset ? layout.offset : layout.roundTrip;
}

QPointF ChartPlot::PositionOf(double time, double value, Measure measure) const
{
    return {XOf(time), YOf(value, AxisOf(measure))};
}

QPointF ChartPlot::OffsetPosition(double time, double offset) const
{
    return PositionOf(time, offset, Measure::Offset);
}

QPointF ChartPlot::RoundTripPosition(double time, double roundTrip) const
{
    return PositionOf(time, roundTrip, Measure::RoundTrip);
}

void ChartPlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void ChartPlot::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        textWidths.clear();
        LayOut();
        update();
    }
}

void ChartPlot::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Each rectangle of the region alone: a new sample's columns at one end
    // and a dropped one's at the other are not the width between them.
    for (const QRect &area : event->region())
        PaintArea(painter, area);
}

void ChartPlot::PaintArea(QPainter &painter, const QRect &area) const
{
    painter.setClipRect(area);
    painter.fillRect(area, ChartColoursFor(palette()).background);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintGrid(painter);

    // Whole pixels: a fractional clip would be a path, and slow every stroke in it.
    const QRect clip = layout.plot.toAlignedRect().intersected(area);
    if (!clip.isEmpty()) {
        painter.save();
        painter.setClipRect(clip);
        for (const auto &[number, track] : tracks) {
            for (const PointSeries &line : track.lines) {
                PaintLine(painter, track, line, Measure::RoundTrip, clip);
                PaintLine(painter, track, line, Measure::Offset, clip);
            }
        }
        PaintLosses(painter, clip);
        PaintHover(painter);
        painter.restore();
    }
    // The labels and the legend lie outside the plot; text costs even where it is clipped away.
    if (clip == area)
        return;
    PaintLabels(painter);
    PaintLegend(painter);
}

void ChartPlot::PaintGrid(QPainter &painter) const
{
    const ChartColours colours = ChartColoursFor(palette());
    painter.setPen(QPen(colours.grid, 1));
    const QRectF &plot = layout.plot;
    for (int i = 1; i < layout.offset.Intervals(); ++i) {
        const double y = YOf(layout.offset.Tick(i), layout.offset);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (const TimeTick &tick : layout.time.ticks) {
        const double x = XOf(tick.value);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    // Offset zero divides a clock that is behind from one that is ahead.
    painter.setPen(QPen(colours.zeroLine, 1));
    if (layout.offset.min < 0 && layout.offset.max > 0) {
        const double y = YOf(0, layout.offset);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
}

void ChartPlot::PaintLabels(QPainter &painter) const
{
    const ChartColours colours = ChartColoursFor(palette());
    const QFontMetricsF metrics(font());
    const double line = metrics.height();
    const double gap = line / 2;
    const QRectF &plot = layout.plot;
    painter.setPen(colours.text);

    for (int i = 0; i <= layout.offset.Intervals(); ++i) {
        const double y = YOf(layout.offset.Tick(i), layout.offset);
        const QRectF left(0, y - line / 2, plot.left() - gap, line);
        painter.drawText(left, Qt::AlignRight | Qt::AlignVCenter,
                         Text(AxisLabel(layout.offset.Tick(i), layout.offsetUnit)));
        const QRectF right(plot.right() + gap, y - line / 2, width() - plot.right() - gap, line);
        painter.drawText(right, Qt::AlignLeft | Qt::AlignVCenter,
                         Text(AxisLabel(layout.roundTrip.Tick(i), layout.roundTripUnit)));
    }
    for (const TimeTick &tick : layout.time.ticks) {
        const QString label = Text(tick.label);
        const double labelWidth = metrics.horizontalAdvance(label);
        // Below the lowest value labels, which reach half a line under the plot.
        painter.drawText(QRectF(XOf(tick.value) - labelWidth / 2 - 1, plot.bottom() + gap, labelWidth + 2, line),
                         Qt::AlignCenter, label);
    }
    painter.drawText(QRectF(plot.left(), plot.bottom() + gap + line, plot.width(), line), Qt::AlignCenter,
                     Text(layout.time.title));

    // The value axes' titles, upright along each side.
    const auto sideTitle = [&](double x, double angle, const QString &title) {
        painter.save();
        painter.translate(x, plot.center().y());
        painter.rotate(angle);
        painter.drawText(QRectF(-plot.height() / 2, -line / 2, plot.height(), line), Qt::AlignCenter, title);
        painter.restore();
    };
    sideTitle(gap + line / 2, -90, tr("オフセット (正: ローカル時刻が遅れ)"));
    sideTitle(width() - gap - line / 2, 90, tr("往復"));
    if (!HasPoints())
        painter.drawText(plot, Qt::AlignCenter, tr("サンプルはまだありません"));
}

QPointF ChartPlot::VertexOf(const PointSeries &line, const ColumnSpan &span, double value, Measure measure) const
{
    const double x =
        span.to - span.from == 1 ? XOf(line.Time(span.from)) : layout.plot.left() + double(span.column) + 0.5;
    return {x, YOf(value, AxisOf(measure))};
}

void ChartPlot::PaintLine(QPainter &painter, const Track &track, const PointSeries &line, Measure measure,
                          const QRect &clip) const
{
    const QRectF &plot = layout.plot;
    const ColumnGrid grid{layout.time.min, (layout.time.max - layout.time.min) / plot.width()};
    // The columns of the clip, and those past it whose points reach into it.
    const auto firstColumn = std::max<std::int64_t>(0, std::int64_t(std::floor(clip.left() - plot.left())) - Reach);
    const auto endColumn = std::min(std::int64_t(std::ceil(plot.width())),
                                    std::int64_t(std::ceil(clip.right() + 1 - plot.left())) + Reach);
    if (endColumn <= firstColumn)
        return;
    const std::vector<ColumnSpan> spans = SpansByColumn(line, grid, firstColumn, endColumn);
    const ExtentPyramid &values = ValuesOf(line, measure);
    QPen pen = PenFor(track, measure);

    // The line leaves the column before these where a whole paint leaves it,
    // and comes into the one after them the same way.
    QPolygonF points;
    points.reserve(qsizetype(spans.size() * 4 + 2));
    std::vector<qsizetype> columnStarts;
    columnStarts.reserve(spans.size() + 1);
    const std::size_t before = spans.empty() ? line.FirstAtOrAfter(grid.Boundary(firstColumn)) : spans.front().from;
    if (before > 0)
        points << VertexOf(line, SpanHolding(line, grid, before - 1), values[before - 1], measure);
    for (const ColumnSpan &span : spans) {
        columnStarts.push_back(points.size());
        points << VertexOf(line, span, values[span.from], measure);
        if (span.to - span.from == 1)
            continue;
        // Many points in one column: a stroke over their extent, entered at
        // the first and left at the last, by the nearer extreme first so as
        // to draw the fewest pixels twice.
        const Extent extent = values.Over(span.from, span.to);
        const double entry = values[span.from];
        const double exit = values[span.to - 1];
        const bool lowFirst = std::abs(entry - extent.min) + std::abs(exit - extent.max) <=
                              std::abs(entry - extent.max) + std::abs(exit - extent.min);
        const double nearer = lowFirst ? extent.min : extent.max;
        const double farther = lowFirst ? extent.max : extent.min;
        points << VertexOf(line, span, nearer, measure) << VertexOf(line, span, farther, measure)
               << VertexOf(line, span, exit, measure);
    }
    const std::size_t after = spans.empty() ? before : spans.back().to;
    if (after < line.Size()) {
        columnStarts.push_back(points.size());
        points << VertexOf(line, SpanHolding(line, grid, after), values[after], measure);
    }

    painter.setBrush(Qt::NoBrush);
    if (pen.style() == Qt::SolidLine) {
        painter.setPen(pen);
        painter.drawPolyline(points);
    } else {
        // Each column's stroke with the join into it, its dashes from where
        // that join begins on the screen: they depend on nothing further
        // along the line, so that a partial repaint draws the dashes a whole
        // paint drew, whatever changed at the line's other end.
        for (std::size_t k = 0; k < columnStarts.size(); ++k) {
            const qsizetype from = std::max<qsizetype>(columnStarts[k] - 1, 0);
            const qsizetype to = k + 1 < columnStarts.size() ? columnStarts[k + 1] : points.size();
            pen.setDashOffset(points[from].x() / pen.widthF());
            painter.setPen(pen);
            painter.drawPolyline(points.constData() + from, to - from);
        }
    }
    // A point alone on its line is no stroke at all: marked whatever the density.
    if (!layout.markers && line.Size() > 1)
        return;
    // Filled for the offsets, hollow for the round trips.
    painter.setPen(QPen(pen.color(), 1));
    painter.setBrush(measure == Measure::Offset ? QBrush(pen.color()) : QBrush(ChartColoursFor(palette()).background));
    for (const QPointF &point : points)
        painter.drawEllipse(point, MarkerRadius, MarkerRadius);
}

void ChartPlot::PaintLosses(QPainter &painter, const QRect &clip) const
{
    // Crosses along the bottom edge, where no line runs through them unnoticed.
    const double perPixel = (layout.time.max - layout.time.min) / layout.plot.width();
    const double from = layout.time.min + (clip.left() - LossMarkRadius - 1 - layout.plot.left()) * perPixel;
    const double to = layout.time.min + (clip.right() + LossMarkRadius + 1 - layout.plot.left()) * perPixel;
    for (const auto &[number, track] : tracks) {
        painter.setPen(QPen(TrackColourFor(track.colour, palette()), 1.5));
        // All of them: a clock stepped back leaves them out of order.
        for (const double loss : track.losses) {
            if (loss < from || loss > to)
                continue;
            const QPointF at = LossPosition(loss);
            const QPointF d(LossMarkRadius, LossMarkRadius);
            const QPointF e(LossMarkRadius, -LossMarkRadius);
            painter.drawLine(at - d, at + d);
            painter.drawLine(at - e, at + e);
        }
    }
}

void ChartPlot::PaintLegend(QPainter &painter) const
{
    const ChartColours colours = ChartColoursFor(palette());
    const double gap = QFontMetricsF(font()).height() / 2;
    for (const LegendEntry &entry : layout.legend) {
        painter.setPen(entry.pen);
        // On a pixel's middle, so that the thin pen lies on one row of pixels.
        const double y = std::floor(entry.marker.center().y()) + 0.5;
        painter.drawLine(QPointF(entry.marker.left(), y), QPointF(entry.marker.right(), y));
        painter.setPen(colours.text);
        painter.drawText(QRectF(entry.marker.right() + gap, entry.marker.top(), width(), entry.marker.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.label);
    }
}

void ChartPlot::PaintHover(QPainter &painter) const
{
    if (!hovered)
        return;
    painter.setPen(QPen(ChartColoursFor(palette()).text, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(*hovered, HoverRadius, HoverRadius);
}

std::optional<ChartPlot::Hit> ChartPlot::HitAt(const QPointF &position) const
{
    if (!layout.plot.adjusted(-HoverRadius, -HoverRadius, HoverRadius, HoverRadius).contains(position))
        return std::nullopt;
    const double perPixel = (layout.time.max - layout.time.min) / layout.plot.width();
    const double from = layout.time.min + (position.x() - HoverRadius - layout.plot.left()) * perPixel;
    const double to = layout.time.min + (position.x() + HoverRadius - layout.plot.left()) * perPixel;
    std::optional<Hit> best;
    double bestDistance = HoverRadius * HoverRadius;
    for (const auto &[number, track] : tracks) {
        for (const PointSeries &line : track.lines) {
            const std::size_t end = line.FirstAtOrAfter(to);
            for (std::size_t i = line.FirstAtOrAfter(from); i < end; ++i) {
                for (Measure measure : {Measure::Offset, Measure::RoundTrip}) {
                    const QPointF d = PositionOf(line.Time(i), ValuesOf(line, measure)[i], measure) - position;
                    const double distance = QPointF::dotProduct(d, d);
                    if (distance <= bestDistance) {
                        bestDistance = distance;
                        best = Hit{&track, &line, i, measure};
                    }
                }
            }
        }
    }
    return best;
}

std::optional<QString> ChartPlot::ToolTipAt(const QPointF &position) const
{
    const std::optional<Hit> hit = HitAt(position);
    if (!hit)
        return std::nullopt;
    const PointSeries &line = *hit->line;
    return tr("%1 (UTC+9)\n%2\nオフセット: %3\n往復: %4")
        .arg(Text(PointTimeText(line.Time(hit->index))), hit->track->name,
             Text(DurationText(line.Offsets()[hit->index])), Text(DurationText(line.RoundTrips()[hit->index])));
}

void ChartPlot::MoveRing(const std::optional<QPointF> &to)
{
    // Where the ring was and where it goes alone: a whole repaint of a
    // crowded plot for each move of the pointer would lag behind it.
    const double reach = HoverRadius + 2;
    for (const std::optional<QPointF> &ring : {hovered, to}) {
        if (ring)
            update(QRectF(*ring - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach))
                       .toAlignedRect()
                       .intersected(layout.plot.toAlignedRect()));
    }
    hovered = to;
}

void ChartPlot::ShowHoverAt(const QPointF &position, const QPoint &global)
{
    const std::optional<Hit> hit = HitAt(position);
    std::optional<QPointF> ringed;
    if (hit)
        ringed = PositionOf(hit->line->Time(hit->index), ValuesOf(*hit->line, hit->measure)[hit->index], hit->measure);
    if (ringed != hovered)
        MoveRing(ringed);
    if (!hit) {
        QToolTip::hideText();
        return;
    }
    // In the chart's font: the application's takes the digits after kana
    // from another face than those after kanji.
    QToolTip::setFont(font());
    QToolTip::showText(global, *ToolTipAt(position), this);
}

void ChartPlot::wheelEvent(QWheelEvent *event)
{
    const double notches = event->angleDelta().y() / WheelNotch;
    if (notches == 0 || !(HasPoints() || HasLosses()))
        return;
    event->accept();
    const double min = layout.time.min;
    const double max = layout.time.max;
    const double x = std::clamp(event->position().x(), layout.plot.left(), layout.plot.right());
    const double centre = min + (x - layout.plot.left()) / layout.plot.width() * (max - min);
    const double span = std::max((max - min) * std::pow(ZoomPerNotch, notches), MinTimeSpan);
    // Zoomed out as far as the data goes: the axis follows the data again.
    if (notches < 0 && (!zoom || span >= layout.fittedSpan)) {
        if (zoom)
            ResetZoom();
        return;
    }
    const double share = span / (max - min);
    ZoomTo(centre - (centre - min) * share, centre + (max - centre) * share);
}

void ChartPlot::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !layout.plot.contains(event->position()))
        return QWidget::mousePressEvent(event);
    dragFrom = event->position();
    dragRange = {layout.time.min, layout.time.max};
    setCursor(Qt::ClosedHandCursor);
}

void ChartPlot::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragFrom) {
        ShowHoverAt(event->position(), event->globalPosition().toPoint());
        return;
    }
    const double shift =
        -(event->position().x() - dragFrom->x()) / layout.plot.width() * (dragRange.second - dragRange.first);
    if (shift != 0)
        ZoomTo(dragRange.first + shift, dragRange.second + shift);
}

void ChartPlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragFrom) {
        dragFrom.reset();
        setCursor(Qt::OpenHandCursor);
    }
    QWidget::mouseReleaseEvent(event);
}

void ChartPlot::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        ResetZoom();
}

void ChartPlot::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (hovered)
        MoveRing(std::nullopt);
}
