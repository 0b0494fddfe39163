#include <window/chartpalette.h>
#include <window/chartplot.h>

#include <support/waits.h>

#include <QApplication>
#include <QImage>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace {
// Base-2000 seconds of 2026-12-20 16:16:22 in UTC+9.
constexpr double Dec20At161622 = 851098582;

// A plot of two servers' checks a second apart, shown at a fixed size.
struct ShownPlot {
    ChartPlot plot;
    int first = plot.AddTrack("127.0.0.1");
    int second = plot.AddTrack("[::1]:12345");

    explicit ShownPlot(int points = 200)
    {
        for (int i = 0; i < points; ++i)
            AppendCheck(i);
        plot.resize(900, 500);
        plot.DataChanged();
        plot.show();
    }

    // The i-th check of each server: their figures repeat, so that later ones keep the value axes.
    void AppendCheck(int i)
    {
        plot.Append(first, Dec20At161622 + i, (i % 7 - 3) * 1e-6, 50e-6 + (i % 5) * 10e-6);
        plot.Append(second, Dec20At161622 + i + 0.5, (i % 3 - 1) * 4e-6, 150e-6 + (i % 4) * 5e-6);
    }
};

// The region of the next paint of a widget, as the event loop asks for it.
class PaintedRegion : public QObject {
public:
    explicit PaintedRegion(QWidget &widget) { widget.installEventFilter(this); }

    std::optional<QRegion> region;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !region)
            region = static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

QImage Rendered(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
    return image;
}

// The pixels where the two pictures differ by more than antialiasing's rounding.
int DifferentPixels(const QImage &a, const QImage &b)
{
    constexpr int Rounding = 24;
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > Rounding || std::abs(qGreen(p) - qGreen(q)) > Rounding ||
                std::abs(qBlue(p) - qBlue(q)) > Rounding)
                ++different;
        }
    }
    return different;
}

// Closer to `colour` than to `background` and to `rival`.
bool Tinted(QRgb pixel, const QColor &colour, const QColor &background, const QColor &rival)
{
    const auto distance = [pixel](const QColor &c) {
        return std::abs(qRed(pixel) - c.red()) + std::abs(qGreen(pixel) - c.green()) +
               std::abs(qBlue(pixel) - c.blue());
    };
    return distance(colour) < std::min(distance(background), distance(rival));
}

// The share of the columns across `marker` where its row is tinted with `colour`.
double TintedShare(const QImage &image, const QRectF &marker, const QColor &colour, const QColor &background,
                   const QColor &rival)
{
    const int y = int(std::floor(marker.center().y()));
    int tinted = 0;
    int columns = 0;
    for (int x = int(std::ceil(marker.left())) + 1; x < int(marker.right()) - 1; ++x, ++columns) {
        for (int dy = -1; dy <= 1; ++dy) {
            if (Tinted(image.pixel(x, y + dy), colour, background, rival)) {
                ++tinted;
                break;
            }
        }
    }
    return double(tinted) / columns;
}

void SendWheel(QWidget *widget, const QPointF &at, int delta)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

void SendMouse(QWidget *widget, QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
} // namespace

class TestChartPlot : public QObject {
    Q_OBJECT

private slots:
    void legendMarkersShowTheirLinesColourAndDash_data();
    void legendMarkersShowTheirLinesColourAndDash();
    void legendKeepsAServersLinesTogether_data();
    void legendKeepsAServersLinesTogether();
    void roundTripsStartAtZeroOnTheOffsetsGrid();
    void valueAxesFitThePointsInView();
    void newSamplesRepaintWhatAWholePaintDraws_data();
    void newSamplesRepaintWhatAWholePaintDraws();
    void serverReplacedRepaintsTheLegend();
    void hoverShowsThePointsFigures();
    void wheelZoomsDragPansDoubleClickResets();
    void zoomedAxisStaysWhileDataArrives();
    void clockSteppedBackStartsANewLine();
    void emptyPlotSaysSo();
    void loneSampleDrawnBesideMany_data();
    void loneSampleDrawnBesideMany();
    void gapBreaksTheLine();
    void lossesMarkedInTheirServersColour();
};

void TestChartPlot::legendMarkersShowTheirLinesColourAndDash_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

void TestChartPlot::legendMarkersShowTheirLinesColourAndDash()
{
    QFETCH(bool, dark);
    ShownPlot shown;
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Base, QColor(0x1b1e20));
        palette.setColor(QPalette::Text, QColor(0xfcfcfc));
        shown.plot.setPalette(palette);
    }
    QCOMPARE(IsDark(shown.plot.palette()), dark);
    const QImage image = shown.plot.grab().toImage();
    const QColor background = ChartColoursFor(shown.plot.palette()).background;
    // The plot follows the palette.
    QCOMPARE(QColor(image.pixel(2, 2)), background);

    const std::vector<ChartPlot::LegendEntry> &legend = shown.plot.Legend();
    QCOMPARE(legend.size(), std::size_t(4));
    const QStringList labels = {"127.0.0.1 オフセット", "127.0.0.1 往復", "[::1]:12345 オフセット", "[::1]:12345 往復"};
    for (std::size_t i = 0; i < legend.size(); ++i) {
        const ChartPlot::LegendEntry &entry = legend[i];
        QCOMPARE(entry.label, labels[qsizetype(i)]);
        // A server's two lines in its own colour, told apart by the stroke.
        const QColor colour = TrackColourFor(int(i / 2), shown.plot.palette());
        const bool offset = i % 2 == 0;
        QCOMPARE(entry.pen.color(), colour);
        QCOMPARE(entry.pen.style(), offset ? Qt::SolidLine : Qt::DashLine);
        // As drawn: a solid stroke for the offsets, dashes with gaps for the round trips.
        const QColor other = TrackColourFor(int(i / 2) + 1, shown.plot.palette());
        const double share = TintedShare(image, entry.marker, entry.pen.color(), background, other);
        if (offset)
            QVERIFY2(share > 0.9, qPrintable(QString::number(share)));
        else
            QVERIFY2(share > 0.4 && share < 0.85, qPrintable(QString::number(share)));
        // And nothing of the other line's colour.
        const double others = TintedShare(image, entry.marker, other, background, entry.pen.color());
        QVERIFY2(others < 0.1, qPrintable(QString::number(others)));
    }
}

void TestChartPlot::legendKeepsAServersLinesTogether_data()
{
    QTest::addColumn<double>("servers"); // how many servers' pairs of entries a row has room for
    QTest::addColumn<int>("rows");
    QTest::newRow("room for all three") << 3.2 << 1;
    QTest::newRow("room for two and a half") << 2.5 << 2;
    QTest::newRow("room for one and a half") << 1.5 << 3;
}

void TestChartPlot::legendKeepsAServersLinesTogether()
{
    QFETCH(double, servers);
    QFETCH(int, rows);
    ChartPlot plot;
    for (const char *name : {"127.0.0.1:11123 (run.csv)", "[::1]:11123 (run.csv)", "ntp.test:11123"}) {
        const int track = plot.AddTrack(name);
        plot.Append(track, Dec20At161622, 0, 0);
    }
    // A pair's width, from a row with room for every entry.
    plot.resize(4000, 500);
    plot.DataChanged();
    const double pair = plot.Legend()[2].marker.left() - plot.Legend()[0].marker.left();
    const int width = int(servers * pair);
    plot.resize(width, 500);
    plot.DataChanged();

    const std::vector<ChartPlot::LegendEntry> &legend = plot.Legend();
    QCOMPARE(legend.size(), std::size_t(6));
    std::set<double> tops;
    for (std::size_t i = 0; i < legend.size(); i += 2) {
        // A server's round trip beside its offset, and every entry inside the plot's width.
        QCOMPARE(legend[i + 1].marker.top(), legend[i].marker.top());
        QVERIFY(legend[i + 1].marker.left() > legend[i].marker.right());
        QVERIFY(legend[i + 1].marker.right() < width);
        tops.insert(legend[i].marker.top());
    }
    QCOMPARE(int(tops.size()), rows);
}

void TestChartPlot::roundTripsStartAtZeroOnTheOffsetsGrid()
{
    ShownPlot shown;
    const ValueAxisLayout &offsets = shown.plot.OffsetAxis();
    const ValueAxisLayout &roundTrips = shown.plot.RoundTripAxis();
    QVERIFY(offsets.min < 0 && offsets.max > 0);
    QCOMPARE(roundTrips.min, 0.0);
    QVERIFY(roundTrips.max > 165e-6);
    // One grid: the round trips' ticks lie on the offsets' lines.
    QCOMPARE(roundTrips.Intervals(), offsets.Intervals());
    for (int i = 0; i <= offsets.Intervals(); ++i) {
        const double y = shown.plot.OffsetPosition(Dec20At161622, offsets.Tick(i)).y();
        QCOMPARE(shown.plot.RoundTripPosition(Dec20At161622, roundTrips.Tick(i)).y(), y);
    }
    // Larger values higher up: each axis's minimum on the plot's bottom edge, its maximum on the top.
    const QRectF area = shown.plot.PlotArea();
    QCOMPARE(shown.plot.OffsetPosition(Dec20At161622, offsets.min).y(), area.bottom());
    QCOMPARE(shown.plot.OffsetPosition(Dec20At161622, offsets.max).y(), area.top());
    QCOMPARE(shown.plot.RoundTripPosition(Dec20At161622, roundTrips.max).y(), area.top());
}

void TestChartPlot::valueAxesFitThePointsInView()
{
    ShownPlot shown;
    // One far offset outside the zoomed range, one inside.
    shown.plot.Append(shown.first, Dec20At161622 + 300, 0.5, 0.001);
    shown.plot.DataChanged();
    QVERIFY(shown.plot.OffsetAxis().max > 0.5);
    shown.plot.ZoomTo(Dec20At161622 + 10, Dec20At161622 + 40);
    QVERIFY2(shown.plot.OffsetAxis().max < 20e-6, qPrintable(QString::number(shown.plot.OffsetAxis().max)));
    QVERIFY(shown.plot.OffsetAxis().min <= -3e-6);
}

void TestChartPlot::newSamplesRepaintWhatAWholePaintDraws_data()
{
    QTest::addColumn<int>("points"); // of each server
    QTest::addColumn<bool>("dropping"); // the oldest of each leaves as a new one comes

    QTest::newRow("few points, each marked") << 40 << false;
    QTest::newRow("about a point a column") << 700 << false;
    QTest::newRow("many points a column, the oldest leaving") << 30000 << true;
}

void TestChartPlot::newSamplesRepaintWhatAWholePaintDraws()
{
    QFETCH(int, points);
    QFETCH(bool, dropping);
    ShownPlot shown(points);
    // A time axis that stays while the points come and go.
    shown.plot.ZoomTo(Dec20At161622 - 10, Dec20At161622 + points * 1.1);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.plot));
    shown.plot.repaint(); // now, so that no whole repaint is still to come
    QImage painted = Rendered(shown.plot);
    const QSize size = shown.plot.size();

    for (int i = points; i < points + 3; ++i) {
        PaintedRegion next(shown.plot);
        shown.AppendCheck(i);
        if (dropping) {
            shown.plot.DropOldest(shown.first);
            shown.plot.DropOldest(shown.second);
        }
        shown.plot.DataChanged();
        QTRY_VERIFY_WITH_TIMEOUT(next.region.has_value(), GenerousWaitMs);
        // Only the columns at the lines' ends, and never the text around the plot.
        double area = 0;
        for (const QRect &rect : *next.region) {
            area += double(rect.width()) * rect.height();
            QVERIFY(shown.plot.PlotArea().adjusted(-1, -1, 1, 1).contains(rect));
        }
        QVERIFY2(area < 0.1 * size.width() * size.height(), qPrintable(QString::number(area)));
        // Those columns over the picture before them: the picture a whole paint makes now.
        shown.plot.render(&painted, next.region->boundingRect().topLeft(), *next.region);
        const int different = DifferentPixels(painted, Rendered(shown.plot));
        QVERIFY2(different == 0, qPrintable(QStringLiteral("%1 pixels differ after check %2").arg(different).arg(i)));
    }
}

void TestChartPlot::serverReplacedRepaintsTheLegend()
{
    ShownPlot shown(100);
    shown.plot.ZoomTo(Dec20At161622 - 10, Dec20At161622 + 200);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.plot));
    shown.plot.repaint();
    QImage painted = Rendered(shown.plot);

    // One server's samples all gone as another's first come, at the gone ones'
    // extremes so that the axes stay: as many entries, other names.
    const ValueAxisLayout offsets = shown.plot.OffsetAxis();
    const ValueAxisLayout roundTrips = shown.plot.RoundTripAxis();
    PaintedRegion next(shown.plot);
    shown.plot.RemoveTrack(shown.second);
    const int third = shown.plot.AddTrack("ntp.test:1123");
    shown.plot.Append(third, Dec20At161622 + 100, -4e-6, 150e-6);
    shown.plot.Append(third, Dec20At161622 + 101, 4e-6, 165e-6);
    shown.plot.DataChanged();
    QCOMPARE(shown.plot.OffsetAxis().max, offsets.max);
    QCOMPARE(shown.plot.RoundTripAxis().max, roundTrips.max);
    QCOMPARE(shown.plot.Legend().size(), std::size_t(4));
    QTRY_VERIFY_WITH_TIMEOUT(next.region.has_value(), GenerousWaitMs);
    shown.plot.render(&painted, next.region->boundingRect().topLeft(), *next.region);
    QCOMPARE(DifferentPixels(painted, Rendered(shown.plot)), 0);
}

void TestChartPlot::hoverShowsThePointsFigures()
{
    ShownPlot shown(20);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.plot));
    // The first server's 5th point: 16:16:27, offset (5 % 7 - 3) µs, round trip 50 + 0 µs.
    const double time = Dec20At161622 + 5;
    const QString expected = "2026/12/20 16:16:27.000 (UTC+9)\n127.0.0.1\nオフセット: 2 µs\n往復: 50 µs";
    const QPointF offset = shown.plot.OffsetPosition(time, 2e-6);
    QCOMPARE(shown.plot.ToolTipAt(offset), std::optional<QString>(expected));
    QCOMPARE(shown.plot.ToolTipAt(offset + QPointF(3, -3)), std::optional<QString>(expected));
    // The round trip's point tells the same sample.
    QCOMPARE(shown.plot.ToolTipAt(shown.plot.RoundTripPosition(time, 50e-6)), std::optional<QString>(expected));
    // Nothing near: nothing shown.
    QCOMPARE(shown.plot.ToolTipAt(QPointF(shown.plot.PlotArea().left() + 20, shown.plot.PlotArea().top() + 2)),
             std::nullopt);

    // As the pointer comes there, in the chart's font rather than the application's.
    QFont chartFont = shown.plot.font();
    chartFont.setPointSize(chartFont.pointSize() + 3);
    shown.plot.setFont(chartFont);
    shown.plot.repaint(); // the font's whole repaint, before the ring's
    const QImage before = Rendered(shown.plot);
    PaintedRegion ringed(shown.plot);
    SendMouse(&shown.plot, QEvent::MouseMove, shown.plot.OffsetPosition(time, 2e-6), Qt::NoButton);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), expected, GenerousWaitMs);
    // The ring drawn by repainting around it alone, as a whole paint draws it.
    QTRY_VERIFY_WITH_TIMEOUT(ringed.region.has_value(), GenerousWaitMs);
    QVERIFY(ringed.region->boundingRect().width() < 20 && ringed.region->boundingRect().height() < 20);
    QImage painted = before;
    shown.plot.render(&painted, ringed.region->boundingRect().topLeft(), *ringed.region);
    QCOMPARE(DifferentPixels(painted, Rendered(shown.plot)), 0);
    QVERIFY(DifferentPixels(before, painted) > 0);
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto tip = std::find_if(windows.begin(), windows.end(),
                                  [](const QWidget *w) { return w->inherits("QTipLabel") && w->isVisible(); });
    QVERIFY(tip != windows.end());
    QCOMPARE((*tip)->font(), chartFont);
}

void TestChartPlot::wheelZoomsDragPansDoubleClickResets()
{
    ShownPlot shown(1000);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.plot));
    const TimeAxisLayout fitted = shown.plot.TimeAxis();
    const QRectF plot = shown.plot.PlotArea();
    const QPointF at(plot.left() + plot.width() / 4, plot.center().y());
    const double timeAt = fitted.min + (fitted.max - fitted.min) / 4;

    // Two notches in: 0.64 of the range, the time under the pointer staying there.
    SendWheel(&shown.plot, at, 240);
    QVERIFY(shown.plot.Zoomed());
    const TimeAxisLayout zoomed = shown.plot.TimeAxis();
    // To a microsecond: the times are about 8.5e8 s, where a double's step is a tenth of one.
    QVERIFY(std::abs((zoomed.max - zoomed.min) - (fitted.max - fitted.min) * 0.64) < 1e-6);
    QVERIFY(std::abs(zoomed.min + (zoomed.max - zoomed.min) / 4 - timeAt) < 1e-6);
    QVERIFY(!zoomed.ticks.empty());

    // A drag 100 pixels to the right shows earlier times.
    SendMouse(&shown.plot, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(&shown.plot, QEvent::MouseMove, at + QPointF(100, 0), Qt::LeftButton);
    SendMouse(&shown.plot, QEvent::MouseButtonRelease, at + QPointF(100, 0), Qt::NoButton);
    const double shift = 100 / plot.width() * (zoomed.max - zoomed.min);
    QCOMPARE(shown.plot.TimeAxis().min, zoomed.min - shift);
    QCOMPARE(shown.plot.TimeAxis().max, zoomed.max - shift);

    // A double click gives the axis back to the data.
    SendMouse(&shown.plot, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    QVERIFY(!shown.plot.Zoomed());
    QCOMPARE(shown.plot.TimeAxis().min, fitted.min);
    QCOMPARE(shown.plot.TimeAxis().max, fitted.max);

    // Zooming out past the data does the same.
    SendWheel(&shown.plot, at, 120);
    QVERIFY(shown.plot.Zoomed());
    SendWheel(&shown.plot, at, -600);
    QVERIFY(!shown.plot.Zoomed());
    QCOMPARE(shown.plot.TimeAxis().min, fitted.min);
}

void TestChartPlot::zoomedAxisStaysWhileDataArrives()
{
    ShownPlot shown(100);
    shown.plot.ZoomTo(Dec20At161622 + 10, Dec20At161622 + 60);
    for (int i = 100; i < 400; ++i)
        shown.plot.Append(shown.first, Dec20At161622 + i, 0, 0);
    shown.plot.DataChanged();
    QCOMPARE(shown.plot.TimeAxis().min, Dec20At161622 + 10);
    QCOMPARE(shown.plot.TimeAxis().max, Dec20At161622 + 60);
    // Following the data, the axis would have grown.
    shown.plot.ResetZoom();
    QVERIFY(shown.plot.TimeAxis().max > Dec20At161622 + 399);
}

void TestChartPlot::clockSteppedBackStartsANewLine()
{
    ChartPlot plot;
    const int track = plot.AddTrack("127.0.0.1");
    plot.Append(track, 1000, 1e-6, 2e-6);
    plot.Append(track, 1001, 2e-6, 2e-6);
    plot.Append(track, 500, 3e-6, 2e-6); // the local clock went back
    plot.Append(track, 501, 4e-6, 2e-6);
    plot.resize(600, 400);
    plot.DataChanged();
    const std::vector<ChartPlot::Point> expected = {
        {1000, 1e-6, 2e-6}, {1001, 2e-6, 2e-6}, {500, 3e-6, 2e-6}, {501, 4e-6, 2e-6}};
    QVERIFY(plot.PointsOf("127.0.0.1") == expected);
    QVERIFY(plot.TimeAxis().min < 500 && plot.TimeAxis().max > 1001);
    // The oldest leave in arrival order, across the step too.
    plot.DropOldest(track);
    plot.DropOldest(track);
    plot.DropOldest(track);
    const std::vector<ChartPlot::Point> last = {{501, 4e-6, 2e-6}};
    QVERIFY(plot.PointsOf("127.0.0.1") == last);
}

void TestChartPlot::emptyPlotSaysSo()
{
    ChartPlot plot;
    plot.resize(600, 400);
    plot.DataChanged();
    QVERIFY(plot.Legend().empty());
    QCOMPARE(plot.ToolTipAt(plot.PlotArea().center()), std::nullopt);
    // A wheel on nothing zooms nothing.
    SendWheel(&plot, plot.PlotArea().center(), 120);
    QVERIFY(!plot.Zoomed());
    // No time range made up for nothing.
    QVERIFY(plot.TimeAxis().ticks.empty());
    QVERIFY(plot.TimeAxis().title.empty());
}

// Whether some pixel within `radius` of `at` is tinted with `colour`.
static bool TintedNear(const QImage &image, const QPointF &at, int radius, const QColor &colour,
                       const QColor &background, const QColor &rival)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(int(at.x()) + dx, int(at.y()) + dy);
            if (image.rect().contains(p) && Tinted(image.pixel(p), colour, background, rival))
                return true;
        }
    }
    return false;
}

void TestChartPlot::loneSampleDrawnBesideMany_data()
{
    QTest::addColumn<int>("many"); // samples of the other server, a second apart
    QTest::newRow("60 beside it: each marked") << 60;
    QTest::newRow("100 beside it") << 100;
    QTest::newRow("10,000 beside it: decimated") << 10000;
}

void TestChartPlot::loneSampleDrawnBesideMany()
{
    QFETCH(int, many);
    ChartPlot plot;
    const int crowd = plot.AddTrack("127.0.0.1");
    const int lone = plot.AddTrack("[::1]");
    for (int i = 0; i < many; ++i)
        plot.Append(crowd, Dec20At161622 + i, 0, 100e-6);
    const double at = Dec20At161622 + many / 2.0 + 0.5;
    plot.Append(lone, at, 50e-6, 300e-6);
    plot.resize(800, 400);
    plot.DataChanged();
    const QImage image = Rendered(plot);
    const QColor background = ChartColoursFor(plot.palette()).background;
    const QColor colour = TrackColourFor(1, plot.palette());
    const QColor rival = TrackColourFor(0, plot.palette());
    QVERIFY(TintedNear(image, plot.OffsetPosition(at, 50e-6), 1, colour, background, rival));
    QVERIFY(TintedNear(image, plot.RoundTripPosition(at, 300e-6), 3, colour, background, rival));
}

void TestChartPlot::gapBreaksTheLine()
{
    ChartPlot plot;
    const int track = plot.AddTrack("127.0.0.1");
    // Checks 2 s apart, a pause of 120 s, then 2 s apart again.
    for (const double t : {0.0, 2.0, 4.0, 6.0, 126.0, 128.0, 130.0})
        plot.Append(track, Dec20At161622 + t, 10e-6, 100e-6);
    // A gap within three intervals is still part of the line.
    plot.Append(track, Dec20At161622 + 136, 10e-6, 100e-6);
    plot.resize(800, 400);
    plot.DataChanged();
    const QImage image = Rendered(plot);
    const QColor background = ChartColoursFor(plot.palette()).background;
    const QColor colour = TrackColourFor(0, plot.palette());
    const QColor text = ChartColoursFor(plot.palette()).text;
    QVERIFY(!TintedNear(image, plot.OffsetPosition(Dec20At161622 + 66, 10e-6), 2, colour, background, text));
    QVERIFY(!TintedNear(image, plot.RoundTripPosition(Dec20At161622 + 66, 100e-6), 2, colour, background, text));
    QVERIFY(TintedNear(image, plot.OffsetPosition(Dec20At161622 + 3, 10e-6), 1, colour, background, text));
    QVERIFY(TintedNear(image, plot.OffsetPosition(Dec20At161622 + 133, 10e-6), 1, colour, background, text));
    QCOMPARE(plot.PointsOf("127.0.0.1").size(), std::size_t(8));
}

void TestChartPlot::lossesMarkedInTheirServersColour()
{
    ChartPlot plot;
    const int answering = plot.AddTrack("127.0.0.1");
    const int silent = plot.AddTrack("192.0.2.1");
    plot.resize(800, 400);
    // A silent server alone still gets its times.
    for (int i = 0; i < 6; ++i)
        plot.AddLoss(silent, Dec20At161622 + 2 * i);
    plot.DataChanged();
    QVERIFY(!plot.TimeAxis().ticks.empty());
    QVERIFY(plot.TimeAxis().min <= Dec20At161622 && plot.TimeAxis().max >= Dec20At161622 + 10);
    for (int i = 0; i < 10; ++i)
        plot.Append(answering, Dec20At161622 + 20 + i, 1e-6, 100e-6);
    plot.AddLoss(answering, Dec20At161622 + 31);
    plot.DataChanged();
    const QImage image = Rendered(plot);
    const QColor background = ChartColoursFor(plot.palette()).background;
    const QColor grid = ChartColoursFor(plot.palette()).grid;
    for (const auto &[track, time] : {std::pair(silent, Dec20At161622 + 4), std::pair(answering, Dec20At161622 + 31)}) {
        const QColor colour = TrackColourFor(track, plot.palette());
        const QColor other = TrackColourFor(track == silent ? answering : silent, plot.palette());
        QVERIFY(TintedNear(image, plot.LossPosition(time), 1, colour, background, other));
        QVERIFY(!TintedNear(image, plot.LossPosition(time), 3, other, background, grid));
    }
    QCOMPARE(plot.LossesOf("192.0.2.1").size(), std::size_t(6));
    plot.DropOldestLoss(silent);
    QCOMPARE(plot.LossesOf("192.0.2.1").front(), Dec20At161622 + 2);
}

QTEST_MAIN(TestChartPlot)
#include "tst_chartplot.moc"
