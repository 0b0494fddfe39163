#include "samplereply.h"

#include <exchange/message.h>
#include <exchange/ntptimestamp.h>
#include <exchange/timescale.h>

#include <chrono>

namespace {
void PutWord(ByteString &data, std::size_t offset, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = std::uint8_t(word >> (24 - 8 * i));
}
} // namespace

SampleExchange MakeSampleExchange()
{
    constexpr std::uint32_t token = 123456789;

    SampleExchange sample;
    sample.from = *SocketAddress::FromText("127.0.0.1", 123);
    sample.request = Request{"127.0.0.1", token, sample.from, 0};
    sample.request->sent = true;

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::uint32_t(std::chrono::duration_cast<std::chrono::seconds>(now).count())
        + std::uint32_t(NtpToUnixSeconds);

    ByteString &r = sample.reply;
    r.assign(Message::Size, 0);
    r[Message::LiVnModeOffset] = 0x24; // LI 0, version 4, mode 4 (server)
    r[Message::StratumOffset] = 2;
    r[Message::PollOffset] = 6;
    r[Message::PrecisionOffset] = std::uint8_t(-20);
    PutWord(r, Message::RootDelayOffset, 0x00000A3D);
    PutWord(r, Message::RootDispersionOffset, 0x00001234);
    PutWord(r, Message::ReferenceIdOffset, 0x7F000001);
    PutWord(r, Message::HeaderSize, seconds - 64); // reference timestamp
    PutWord(r, Message::OriginateOffset, token);   // the echo of the request's token
    PutWord(r, Message::ReceiveOffset, seconds);
    PutWord(r, Message::ReceiveOffset + 4, 0x40000000);
    PutWord(r, Message::TransmitOffset, seconds);
    PutWord(r, Message::TransmitOffset + 4, 0x40100000);

    sample.arrival = InstantOf(ReadClocks());
    sample.arrival.tick = token + 1;
    return sample;
}
