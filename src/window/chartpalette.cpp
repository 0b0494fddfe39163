#include "chartpalette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Okabe and Ito's hues, which colour-blind readers can tell apart, in
// shades that keep 3:1 against the background: darker ones on a light
// background, the hues' published lighter values on a dark one.
constexpr std::array<QRgb, DistinctTrackColours> OnLight = {
    0x0072b2, // blue
    0xc85200, // vermilion
    0x007a5a, // bluish green
    0xa8327e, // reddish purple
    0x8a6d00, // ochre, for orange and yellow
    0x5a3fa0, // violet
};
constexpr std::array<QRgb, DistinctTrackColours> OnDark = {
    0x56b4e9, // sky blue
    0xe69f00, // orange
    0x009e73, // bluish green
    0xf0e442, // yellow
    0xcc79a7, // reddish purple
    0xe86a33, // vermilion
};

double Channel(double value)
{
    // sRGB to linear light.
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor &c)
{
    return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

QColor Mix(const QColor &a, const QColor &b, double share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}
} // namespace

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDark(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    return ContrastRatio(base, Qt::white) > ContrastRatio(base, Qt::black);
}

ChartColours ChartColoursFor(const QPalette &palette)
{
    ChartColours colours;
    colours.background = palette.color(QPalette::Active, QPalette::Base);
    colours.text = palette.color(QPalette::Active, QPalette::Text);
    colours.grid = Mix(colours.background, colours.text, 0.15);
    colours.zeroLine = Mix(colours.background, colours.text, 0.45);
    return colours;
}

QColor TrackColourFor(int index, const QPalette &palette)
{
    const auto &table = IsDark(palette) ? OnDark : OnLight;
    return QColor(table[std::size_t(index) % table.size()]);
}
