#include "appearance.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace {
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
    QSvgRenderer drawing(QStringLiteral(":/sntpclient.svg"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}
