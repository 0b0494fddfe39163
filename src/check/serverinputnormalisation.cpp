#include "serverinputnormalisation.h"

#include <platform/socketaddress.h>

#include <QUrl>

#include <algorithm>

#include <net/if.h>

namespace {
// Blanks as CheckServerInput trims them, after NFKC has made other spaces plain.
QString Folded(const QString &typed)
{
    QString text = typed.normalized(QString::NormalizationForm_KC);
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    return text.mid(first, last - first);
}

bool IsAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// "addr%name" with the interface's index for its name where the system's
// parser takes the name only for link-local addresses; anything else unchanged.
QString WithScopeIndex(const QString &host)
{
    const qsizetype percent = host.indexOf(u'%');
    if (percent < 0 || SocketAddress::FromText(host.toStdString(), 0))
        return host;
    const unsigned index = if_nametoindex(host.mid(percent + 1).toLocal8Bit().constData());
    const QString indexed = host.left(percent + 1) + QString::number(index);
    return index != 0 && SocketAddress::FromText(indexed.toStdString(), 0) ? indexed : host;
}
} // namespace

QString NormalisedHost(const QString &typed)
{
    const QString host = Folded(typed);
    if (IsAscii(host))
        return WithScopeIndex(host);
    const QByteArray ace = QUrl::toAce(host);
    return ace.isEmpty() ? host : QString::fromLatin1(ace);
}

QString ShownHost(const QString &typed)
{
    return Folded(typed);
}

QString NormalisedPort(const QString &typed)
{
    return Folded(typed);
}
