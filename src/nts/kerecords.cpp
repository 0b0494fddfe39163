#include "kerecords.h"

#include <algorithm>

namespace Nts {

namespace {
constexpr std::uint16_t CriticalBit = 0x8000;

Record Critical(RecordType type, Bytes body)
{
    return Record{true, std::uint16_t(type), std::move(body)};
}

Bytes Be16Body(std::uint16_t value)
{
    Bytes body;
    AppendBe16(body, value);
    return body;
}

// Characters of a host name or an IPv4 or IPv6 literal; anything else in the
// server's NTPv4 Server record is refused before it could reach a resolver.
bool IsServerNameCharacter(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == ':' || c == '_';
}

bool IsServerName(ByteView body)
{
    return !body.empty() && body.size() <= MaxServerNameSize
        && std::all_of(body.begin(), body.end(), IsServerNameCharacter);
}

ResponseFailure Fault(ResponseFault fault, std::uint16_t type = 0)
{
    return ResponseFailure{fault, 0, type};
}

// What the records so far have said, and which of the once-only ones came.
struct Reading {
    KeResponse response;
    bool sawNextProtocol = false;
    bool sawAead = false;
    std::optional<ResponseFailure> failure;
};

// Reads one record's body into `reading`; false with the failure set when it is refused.
bool Take(Reading &reading, bool critical, std::uint16_t type, ByteView body)
{
    const auto refuse = [&](ResponseFault fault) {
        reading.failure = Fault(fault, type);
        return false;
    };
    const auto once = [&](bool &seen) {
        if (seen)
            return false;
        seen = true;
        return true;
    };
    switch (RecordType(type)) {
    case RecordType::EndOfMessage:
        return body.empty() || refuse(ResponseFault::MalformedRecord);
    case RecordType::NextProtocol:
        if (!once(reading.sawNextProtocol))
            return refuse(ResponseFault::DuplicateRecord);
        if (body.size() % 2 != 0 || body.size() > 2)
            return refuse(ResponseFault::MalformedRecord);
        // An empty list: the server speaks none of the protocols we offered.
        if (body.empty() || ReadBe16(body, 0) != ProtocolNtpv4)
            return refuse(ResponseFault::ProtocolNotNtpv4);
        reading.response.nextProtocol = ProtocolNtpv4;
        return true;
    case RecordType::Error:
        if (body.size() != 2)
            return refuse(ResponseFault::MalformedRecord);
        reading.failure = ResponseFailure{ResponseFault::ServerError, ReadBe16(body, 0), type};
        return false;
    case RecordType::Warning:
        if (body.size() != 2)
            return refuse(ResponseFault::MalformedRecord);
        reading.failure = ResponseFailure{ResponseFault::ServerWarning, ReadBe16(body, 0), type};
        return false;
    case RecordType::AeadAlgorithm:
        if (!once(reading.sawAead))
            return refuse(ResponseFault::DuplicateRecord);
        if (body.size() % 2 != 0 || body.size() > 2)
            return refuse(ResponseFault::MalformedRecord);
        if (body.empty() || ReadBe16(body, 0) != AeadAesSivCmac256)
            return refuse(ResponseFault::AeadNotSupported);
        reading.response.aead = AeadAesSivCmac256;
        return true;
    case RecordType::NewCookie:
        if (body.empty() || body.size() > MaxCookieSize)
            return refuse(ResponseFault::MalformedRecord);
        if (reading.response.cookies.size() < MaxCookies)
            reading.response.cookies.emplace_back(body.begin(), body.end());
        return true;
    case RecordType::NtpServer:
        if (reading.response.ntpServer)
            return refuse(ResponseFault::DuplicateRecord);
        if (!IsServerName(body))
            return refuse(ResponseFault::MalformedRecord);
        reading.response.ntpServer.emplace(body.begin(), body.end());
        return true;
    case RecordType::NtpPort:
        if (reading.response.ntpPort)
            return refuse(ResponseFault::DuplicateRecord);
        if (body.size() != 2 || ReadBe16(body, 0) == 0)
            return refuse(ResponseFault::MalformedRecord);
        reading.response.ntpPort = ReadBe16(body, 0);
        return true;
    }
    // Unknown records are ignored unless the server marked them as ones we must understand.
    return !critical || refuse(ResponseFault::UnknownCriticalRecord);
}
} // namespace

Bytes EncodeRecord(const Record &record)
{
    Bytes out;
    AppendBe16(out, std::uint16_t((record.critical ? CriticalBit : 0) | (record.type & ~CriticalBit)));
    AppendBe16(out, std::uint16_t(record.body.size()));
    Append(out, record.body);
    return out;
}

Bytes BuildKeRequest()
{
    Bytes out;
    Append(out, EncodeRecord(Critical(RecordType::NextProtocol, Be16Body(ProtocolNtpv4))));
    Append(out, EncodeRecord(Critical(RecordType::AeadAlgorithm, Be16Body(AeadAesSivCmac256))));
    Append(out, EncodeRecord(Critical(RecordType::EndOfMessage, {})));
    return out;
}

Framing FrameResponse(ByteView received)
{
    std::size_t at = 0;
    while (received.size() - at >= RecordHeaderSize) {
        const std::uint16_t type = ReadBe16(received, at) & ~CriticalBit;
        const std::size_t end = at + RecordHeaderSize + ReadBe16(received, at + 2);
        if (end > MaxResponseSize)
            return {Framing::State::Oversized, 0};
        if (end > received.size())
            break;
        if (type == std::uint16_t(RecordType::EndOfMessage))
            return {Framing::State::Complete, end};
        at = end;
    }
    // A record header cut at the limit can only be followed by more than the limit allows.
    if (received.size() >= MaxResponseSize)
        return {Framing::State::Oversized, 0};
    return {Framing::State::Incomplete, 0};
}

std::variant<KeResponse, ResponseFailure> ParseKeResponse(ByteView response)
{
    Reading reading;
    std::size_t at = 0;
    while (true) {
        if (at == response.size())
            return Fault(ResponseFault::MissingEndOfMessage);
        if (response.size() - at < RecordHeaderSize)
            return Fault(ResponseFault::TruncatedRecord);
        const std::uint16_t word = ReadBe16(response, at);
        const std::uint16_t type = word & ~CriticalBit;
        const std::size_t length = ReadBe16(response, at + 2);
        if (response.size() - at - RecordHeaderSize < length)
            return Fault(ResponseFault::TruncatedRecord, type);
        const ByteView body = response.subspan(at + RecordHeaderSize, length);
        at += RecordHeaderSize + length;
        if (!Take(reading, (word & CriticalBit) != 0, type, body))
            return *reading.failure;
        if (type == std::uint16_t(RecordType::EndOfMessage))
            break;
    }
    if (at != response.size())
        return Fault(ResponseFault::DataAfterEndOfMessage);
    if (!reading.sawNextProtocol)
        return Fault(ResponseFault::NoNextProtocol);
    if (!reading.sawAead)
        return Fault(ResponseFault::AeadNotSupported);
    if (reading.response.cookies.empty())
        return Fault(ResponseFault::NoCookie);
    return reading.response;
}

} // namespace Nts
