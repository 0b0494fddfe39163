#include "samplereply.h"

#include <exchange/message.h>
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
    constexpr std::uint32_t unixToNtp = 2208988800u;

    SampleExchange sample;
    sample.state.EpochOffset = ComputeEpochOffset();
    sample.state.SentTick = token;
    sample.from = Peer{"127.0.0.1", "123"};
    sample.state.RequestPeer = sample.from;

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::uint32_t(std::chrono::duration_cast<std::chrono::seconds>(now).count())
        + unixToNtp;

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

    sample.receiveTick = token + 1;
    sample.receiveTime = GetSystemTime();
    return sample;
}
