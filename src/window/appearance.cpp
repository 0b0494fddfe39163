#include "appearance.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace {
// The icon drawn from the installed picture whenever a size of it is asked
// for, and kept at none: the largest alone would hold 256 KB for the
// window's lifetime, for a window manager that read it once.
class DrawnIcon : public QIconEngine {
public:
    QIconEngine *clone() const override { return new DrawnIcon; }
    QString key() const override { return QStringLiteral("sntpclient-drawn"); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            sizes.append(QSize(size, size));
        return sizes;
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        QSvgRenderer(QStringLiteral(":/sntpclient.svg")).render(painter, rect);
    }
    // QIconEngine's leaves the pixmap unfilled: the dial's corners would not be transparent.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap drawn(size);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paint(&painter, drawn.rect(), mode, state);
        return drawn;
    }
};

// The first of `families` that is installed with Japanese glyphs, else `fallback`; 9 points.
QFont JapaneseFont(const QStringList &families, QFont fallback)
{
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString &family : families) {
        if (installed.contains(family))
            return QFont(family, 9);
    }
    fallback.setPointSize(9);
    return fallback;
}
} // namespace

QFont LogFont()
{
    return JapaneseFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                         QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic")},
                        QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

QFont ControlFont()
{
    return JapaneseFont({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic")},
                        QGuiApplication::font());
}

QIcon AppIcon()
{
    return QIcon(new DrawnIcon);
}
