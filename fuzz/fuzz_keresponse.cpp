// libFuzzer target for what a key-exchange server sends: the framing of a
// response in a byte stream and its parsing. Besides crashes and sanitizer
// reports it traps on framing that contradicts itself between a stream and
// its prefixes, on a response accepted with values outside what the parser
// promises, and on an accepted response that does not survive re-encoding.
// The input is the stream as it would arrive.

#include <nts/kerecords.h>

#include "fuzzcheck.h"

#include <cstdio>
#include <numeric>

using namespace Nts;

namespace {
Bytes Be16(std::uint16_t value)
{
    Bytes bytes;
    AppendBe16(bytes, value);
    return bytes;
}

// The response a server would send for `response`, record by record.
Bytes Encode(const KeResponse &response)
{
    Bytes out;
    Append(out, EncodeRecord({true, std::uint16_t(RecordType::NextProtocol), Be16(response.nextProtocol)}));
    Append(out, EncodeRecord({false, std::uint16_t(RecordType::AeadAlgorithm), Be16(response.aead)}));
    if (response.ntpServer)
        Append(out, EncodeRecord({false, std::uint16_t(RecordType::NtpServer),
                                  Bytes(response.ntpServer->begin(), response.ntpServer->end())}));
    if (response.ntpPort)
        Append(out, EncodeRecord({false, std::uint16_t(RecordType::NtpPort), Be16(*response.ntpPort)}));
    for (const Bytes &cookie : response.cookies)
        Append(out, EncodeRecord({false, std::uint16_t(RecordType::NewCookie), cookie}));
    Append(out, EncodeRecord({true, std::uint16_t(RecordType::EndOfMessage), {}}));
    return out;
}

bool Same(const KeResponse &a, const KeResponse &b)
{
    return a.nextProtocol == b.nextProtocol && a.aead == b.aead && a.cookies == b.cookies
        && a.ntpServer == b.ntpServer && a.ntpPort == b.ntpPort;
}

// Whether a whole record of type Warning stands in `response`, walked record by record.
bool HasWarning(ByteView response)
{
    for (std::size_t at = 0; response.size() - at >= RecordHeaderSize;) {
        const std::size_t end = at + RecordHeaderSize + ReadBe16(response, at + 2);
        if (end > response.size())
            return false;
        if ((ReadBe16(response, at) & 0x7FFF) == std::uint16_t(RecordType::Warning))
            return true;
        at = end;
    }
    return false;
}

void CheckFraming(ByteView stream)
{
    const Framing framing = FrameResponse(stream);
    switch (framing.state) {
    case Framing::State::Complete: {
        FUZZ_CHECK(framing.length >= RecordHeaderSize && framing.length <= stream.size());
        FUZZ_CHECK(framing.length <= MaxResponseSize);
        // The same response however much of the stream has arrived beyond it, and not a byte before.
        const Framing exact = FrameResponse(stream.first(framing.length));
        FUZZ_CHECK(exact.state == Framing::State::Complete && exact.length == framing.length);
        FUZZ_CHECK(FrameResponse(stream.first(framing.length - 1)).state == Framing::State::Incomplete);
        break;
    }
    case Framing::State::Incomplete:
        FUZZ_CHECK(stream.size() < MaxResponseSize);
        FUZZ_CHECK(FrameResponse(stream.first(stream.size() / 2)).state == Framing::State::Incomplete);
        break;
    case Framing::State::Oversized:
        // Only a stream that would run past the limit before its End of Message.
        FUZZ_CHECK(framing.length == 0);
        break;
    }
}

void CheckParse(ByteView response)
{
    const auto parsed = ParseKeResponse(response);
    const auto *accepted = std::get_if<KeResponse>(&parsed);
    if (!accepted)
        return;
    // No warning code is defined: a response with one is never taken.
    FUZZ_CHECK(!HasWarning(response));
    FUZZ_CHECK(FrameResponse(response).state == Framing::State::Complete);
    FUZZ_CHECK(FrameResponse(response).length == response.size());
    FUZZ_CHECK(accepted->nextProtocol == ProtocolNtpv4 && accepted->aead == AeadAesSivCmac256);
    FUZZ_CHECK(!accepted->cookies.empty() && accepted->cookies.size() <= MaxCookies);
    const std::size_t cookieBytes =
        std::accumulate(accepted->cookies.begin(), accepted->cookies.end(), std::size_t(0),
                        [](std::size_t sum, const Bytes &cookie) { return sum + RecordHeaderSize + cookie.size(); });
    FUZZ_CHECK(cookieBytes <= response.size());
    for (const Bytes &cookie : accepted->cookies)
        FUZZ_CHECK(!cookie.empty() && cookie.size() <= MaxCookieSize);
    if (accepted->ntpServer) {
        FUZZ_CHECK(!accepted->ntpServer->empty() && accepted->ntpServer->size() <= MaxServerNameSize);
        for (const char c : *accepted->ntpServer)
            FUZZ_CHECK(c > ' ' && c < 0x7F);
    }
    FUZZ_CHECK(!accepted->ntpPort || *accepted->ntpPort != 0);

    const Bytes again = Encode(*accepted);
    const auto reparsed = ParseKeResponse(again);
    FUZZ_CHECK(std::holds_alternative<KeResponse>(reparsed) && Same(std::get<KeResponse>(reparsed), *accepted));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ByteView stream(data, size);
    CheckFraming(stream);
    const Framing framing = FrameResponse(stream);
    CheckParse(framing.state == Framing::State::Complete ? stream.first(framing.length) : stream);
    return 0;
}
