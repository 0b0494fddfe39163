#pragma once

#include <nts/keyexchange.h>

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>

// A key exchange with `host` (the name the certificate must hold) at
// 127.0.0.1 `port`, trusting `trustFile` beside the system's store.
inline Nts::KeyExchangeRequest LoopbackKeRequest(const QString &host, std::uint16_t port, const QString &trustFile,
                                                 int deadlineMs = 10000)
{
    Nts::KeyExchangeRequest request;
    request.host = host.toStdString();
    auto &address = reinterpret_cast<sockaddr_in &>(request.address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    request.addressLength = sizeof(sockaddr_in);
    request.port = port;
    request.extraTrustFile = trustFile.toStdString();
    request.deadlineMs = deadlineMs;
    return request;
}
