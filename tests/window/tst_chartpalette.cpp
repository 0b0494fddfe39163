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

double HueDistance(const QColor &a, const QColor &b)
{
    const int d = std::abs(a.hslHue() - b.hslHue());
    return std::min(d, 360 - d);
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

    QList<QColor> all;
    for (int track = 0; track < 4; ++track) {
        const TrackColours colours = TrackColoursFor(track, palette);
        for (const QColor &colour : {colours.offset, colours.roundTrip}) {
            // WCAG's least contrast for the parts of a graphic.
            QVERIFY2(ContrastRatio(colour, chart.background) >= 3,
                     qPrintable(QString("%1 on %2: %3").arg(colour.name(), chart.background.name())
                                    .arg(ContrastRatio(colour, chart.background))));
            QVERIFY2(!all.contains(colour), qPrintable(colour.name()));
            all << colour;
        }
        // A server's two lines are two clearly different hues.
        QVERIFY2(HueDistance(colours.offset, colours.roundTrip) >= 60,
                 qPrintable(colours.offset.name() + " against " + colours.roundTrip.name()));
    }
    // Past the table the colours come round again.
    QCOMPARE(TrackColoursFor(4, palette).offset, TrackColoursFor(0, palette).offset);
}

QTEST_APPLESS_MAIN(TestChartPalette)
#include "tst_chartpalette.moc"
