#include <window/chartpalette.h>

#include <QtTest>

namespace {
QPalette PaletteOn(const QColor &base, const QColor &text)
{
    QPalette palette;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

// CIE 1976 colour difference, from sRGB with a D65 white.
double LabDistance(const QColor &a, const QColor &b)
{
    const auto lab = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        const double r = linear(c.redF()), g = linear(c.greenF()), bl = linear(c.blueF());
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        const double x = f((0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047);
        const double y = f(0.2126 * r + 0.7152 * g + 0.0722 * bl);
        const double z = f((0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883);
        return std::array<double, 3>{116 * y - 16, 500 * (x - y), 200 * (y - z)};
    };
    const auto p = lab(a);
    const auto q = lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}
} // namespace

class TestChartPalette : public QObject {
    Q_OBJECT

private slots:
    void linesReadOnTheBackground_data();
    void linesReadOnTheBackground();
};

void TestChartPalette::linesReadOnTheBackground_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");

    QTest::newRow("white") << PaletteOn(Qt::white, Qt::black) << false;
    QTest::newRow("Fusion's light grey") << PaletteOn(QColor(0xf6f5f4), QColor(0x1f1f1f)) << false;
    QTest::newRow("Breeze dark") << PaletteOn(QColor(0x1b1e20), QColor(0xfcfcfc)) << true;
    QTest::newRow("Adwaita dark") << PaletteOn(QColor(0x2d2d2d), QColor(0xeeeeee)) << true;
    QTest::newRow("high contrast black") << PaletteOn(Qt::black, Qt::white) << true;
    QTest::newRow("Solarized light") << PaletteOn(QColor(0xfdf6e3), QColor(0x586e75)) << false;
}

void TestChartPalette::linesReadOnTheBackground()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);

    QCOMPARE(IsDark(palette), dark);
    const ChartColours chart = ChartColoursFor(palette);
    QCOMPARE(chart.background, palette.color(QPalette::Base));
    QCOMPARE(chart.text, palette.color(QPalette::Text));
    // The grid is there but quieter than the zero line, which is quieter than text.
    QVERIFY(ContrastRatio(chart.grid, chart.background) > 1.05);
    QVERIFY(ContrastRatio(chart.zeroLine, chart.background) > ContrastRatio(chart.grid, chart.background));
    QVERIFY(ContrastRatio(chart.text, chart.background) > ContrastRatio(chart.zeroLine, chart.background));

    for (int track = 0; track < DistinctTrackColours; ++track) {
        const QColor colour = TrackColourFor(track, palette);
        // WCAG's least contrast for the parts of a graphic.
        QVERIFY2(ContrastRatio(colour, chart.background) >= 3,
                 qPrintable(QString("%1 on %2: %3").arg(colour.name(), chart.background.name())
                                .arg(ContrastRatio(colour, chart.background))));
        // Every server shown beside it is told apart at a glance: far apart in CIELAB.
        for (int other = 0; other < track; ++other) {
            const QColor earlier = TrackColourFor(other, palette);
            QVERIFY2(LabDistance(colour, earlier) >= 30, qPrintable(colour.name() + " against " + earlier.name()));
        }
    }
    // Past the table the colours come round again.
    QCOMPARE(TrackColourFor(DistinctTrackColours, palette), TrackColourFor(0, palette));
}

QTEST_APPLESS_MAIN(TestChartPalette)
#include "tst_chartpalette.moc"
