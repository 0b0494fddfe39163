#include "chartpalette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Okabe and Ito's hues, which colour-blind readers can tell apart: per server
// an offset and a round trip far apart in hue, darker shades for a light
// background and lighter ones for a dark one.
struct Pair {
    QRgb offset;
    QRgb roundTrip;
};
constexpr std::array<Pair, 4> OnLight = {{
    {0x0072b2, 0xc85200}, // blue, vermilion
    {0x007a5a, 0xa8327e}, // bluish green, reddish purple
    {0x5a3fa0, 0x8a6d00}, // violet, ochre
    {0x1d5e8c, 0xb03030}, // steel blue, brick
}};
constexpr std::array<Pair, 4> OnDark = {{
    {0x56b4e9, 0xe69f00}, // sky blue, orange
    {0x3ddc97, 0xf07ec0}, // green, pink
    {0xb9a6ff, 0xf0e442}, // lavender, yellow
    {0x8ecdf0, 0xff8a7a}, // pale blue, salmon
}};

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

TrackColours TrackColoursFor(int index, const QPalette &palette)
{
    const auto &table = IsDark(palette) ? OnDark : OnLight;
    const Pair &pair = table[std::size_t(index) % table.size()];
    return {QColor(pair.offset), QColor(pair.roundTrip)};
}
