#pragma once

#include <window/sntpfrm.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

// Helpers for comparing a logged entry with what it must say.
namespace EntryCheck {

inline QStringList Log(const sntpfrm &window)
{
    QStringList lines;
    for (int i = 0; i < window.List1->Count(); ++i)
        lines << window.List1->Line(i);
    return lines;
}

// The three dump lines of a 48-byte reply, formatted independently of the code under test.
inline QStringList DumpOf(const QByteArray &reply)
{
    QStringList lines;
    for (qsizetype at = 0; at < reply.size(); at += 16) {
        const QByteArray chunk = reply.mid(at, 16);
        QString hex = QString::fromLatin1(chunk.toHex(' ').toUpper()) + u' ';
        QString chars;
        for (const char byte : chunk)
            chars += (uchar(byte) >= 32 && uchar(byte) <= 126) ? QChar(byte) : QChar(u'.');
        lines << hex.leftJustified(48, u' ') + u' ' + chars;
    }
    return lines;
}

} // namespace EntryCheck
