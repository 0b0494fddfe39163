#pragma once

#include "bytes.h"
#include "loglines.h"
#include "ntptimestamp.h"

#include <nts/cookiejar.h>
#include <nts/extensionfields.h>
#include <nts/keyexchange.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Network Time Security as one check uses it: the lines of a key exchange,
// the request that carries a cookie, and whether a reply is authentic. The
// keys and cookies stay in these values; no line ever holds them.

// The one AEAD the tool offers (RFC 8915 section 5.1).
inline constexpr char NtsAeadName[] = "AEAD_AES_SIV_CMAC_256";

// Cryptographically random bytes; empty when none can be had.
using RandomSource = std::function<Nts::Bytes(std::size_t count)>;

// What a request made with NTS must know of its reply.
struct NtsRequest {
    Nts::ServerId server;
    Nts::Bytes uniqueId;
    std::shared_ptr<const Nts::SessionKeys> keys;
};

// The key exchange behind a reply, as the JSON reports it.
struct NtsSummary {
    std::optional<std::int64_t> keyExchangeMs; // this check's; none when cookies were in hand
    std::size_t cookies = 0;                   // in hand after the reply
    Nts::CertificateSummary certificate;       // the server's, at its latest key exchange
    std::string ntpServer;                     // as the key exchange named it, with the port
};

// "■ NTS鍵交換が完了しました" and what the exchange gave: the server, the
// certificate, how many cookies, the AEAD and the NTP server.
void ReportKeyExchange(const Nts::KeyExchangeResult &result, const std::string &host, std::uint16_t port,
                       LogLines &log);

// "host:port", with an IPv6 literal in brackets.
std::string HostAndPort(const std::string &host, std::uint16_t port);

// The request `header` (48 bytes) with its NTS fields: a fresh Unique
// Identifier, the ticket's cookie, `placeholders` placeholders and the
// authenticator. Nothing when no random bytes can be had.
struct NtsDatagram {
    ByteString payload;
    Nts::Bytes uniqueId;
};
std::optional<NtsDatagram> BuildNtsRequest(ByteView header, const Nts::Ticket &ticket, std::size_t placeholders,
                                           const RandomSource &random);

// Whether `data`, from the request's destination, is its authentic reply,
// echoing its `transmit` timestamp: its fresh cookies, or why not, for the log.
struct NtsVerdict {
    bool authentic = false;
    std::vector<Nts::Bytes> cookies;
    std::size_t oversizedCookies = 0; // cookies left out for their size
    bool nak = false;     // an NTSN Kiss-o'-Death: the server wants a new key exchange
    std::string reason;   // when not authentic
};
NtsVerdict AuthenticateReply(const NtsRequest &request, ByteView data, const NtpTimestamp &transmit);
