#pragma once

#include <support/fakesntpserver.h>

#include <QByteArray>

// The fake server's reply to `request` as a Kiss-o'-Death with `code`:
// leap indicator 3, stratum 0, the code as reference identifier.
inline QByteArray KissOfDeathReply(const QByteArray &request, const QByteArray &code)
{
    QByteArray reply = FakeSntpServer::ReplyTo(request, 0);
    reply[0] = char(0xC0 | (quint8(reply[0]) & 0x3F));
    reply[1] = 0;
    reply.replace(12, 4, code);
    return reply;
}
