#pragma once

#include <nts/keyexchange.h>

#include <QString>

// A key exchange with `host` (the name the certificate must hold) at
// 127.0.0.1 `port`, trusting `trustFile` beside the system's store.
inline Nts::KeyExchangeRequest LoopbackKeRequest(const QString &host, std::uint16_t port, const QString &trustFile,
                                                 int deadlineMs = 10000)
{
    Nts::KeyExchangeRequest request;
    request.host = host.toStdString();
    request.address = *SocketAddress::FromText("127.0.0.1", 0);
    request.port = port;
    request.extraTrustFile = trustFile.toStdString();
    request.deadlineMs = deadlineMs;
    return request;
}
