#include "ntsexchange.h"

#include "analysis.h"
#include "timescale.h"

#include <nts/aead.h>
#include <nts/reasons.h>

#include <cstdio>

void ReportKeyExchange(const Nts::KeyExchangeResult &result, const std::string &host, std::uint16_t port,
                       LogLines &log)
{
    // The certificate's expiry on the tool's own UTC+9 calendar.
    const CivilTime expiry = WallClockAt(Base2000SecondsOfUnix(result.certificate.notAfter));
    char date[32];
    std::snprintf(date, sizeof date, "%04d/%02u/%02u", expiry.year, expiry.month, expiry.day);
    log.push_back("■ NTS鍵交換が完了しました");
    log.push_back("\tサーバー = " + HostAndPort(host, port) + " (" + result.tlsVersion + ", 所要時間 "
                  + std::to_string(result.elapsedMs) + " ms)");
    log.push_back("\t証明書 = CN=" + result.certificate.subjectCommonName.Showable() + ", 発行者 = CN="
                  + result.certificate.issuerCommonName.Showable() + ", 有効期限 = " + date);
    log.push_back("\tクッキー = " + std::to_string(result.cookies.size()) + "個");
    log.push_back(std::string("\tAEAD = ") + NtsAeadName);
    log.push_back("\tNTPサーバー = " + HostAndPort(result.ntpServer, result.ntpPort));
}

std::string HostAndPort(const std::string &host, std::uint16_t port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<NtsDatagram> BuildNtsRequest(ByteView header, const Nts::Ticket &ticket, std::size_t placeholders,
                                           const RandomSource &random)
{
    NtsDatagram datagram;
    datagram.uniqueId = random(Nts::UniqueIdSize);
    const Nts::Bytes nonce = random(Nts::NonceSize);
    if (datagram.uniqueId.size() != Nts::UniqueIdSize || nonce.size() != Nts::NonceSize)
        return std::nullopt;
    const Nts::AesSivCmac256 clientToServer(ticket.keys->clientToServer);
    datagram.payload = Nts::BuildRequest(header, datagram.uniqueId, ticket.cookie, placeholders, clientToServer, nonce);
    return datagram;
}

NtsVerdict AuthenticateReply(const NtsRequest &request, ByteView data, const NtpTimestamp &transmit)
{
    NtsVerdict verdict;
    const Nts::AesSivCmac256 serverToClient(request.keys->serverToClient);
    const auto checked = Nts::VerifyReply(data, request.uniqueId, serverToClient);
    if (const auto *rejection = std::get_if<Nts::ReplyRejection>(&checked)) {
        verdict.nak = *rejection == Nts::ReplyRejection::NtsNak;
        verdict.reason = Nts::Reason(*rejection);
        return verdict;
    }
    // Authentic, and then its originate timestamp must still be this request's.
    if (!EchoesTransmit(data, transmit)) {
        verdict.reason = "発信タイムスタンプが要求のものではありません";
        return verdict;
    }
    verdict.authentic = true;
    verdict.cookies = std::get<Nts::VerifiedReply>(checked).cookies;
    verdict.oversizedCookies = std::get<Nts::VerifiedReply>(checked).oversizedCookies;
    return verdict;
}
