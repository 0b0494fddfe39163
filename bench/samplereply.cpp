#include "samplereply.h"

#include <support/replybuilder.h>

#include <exchange/message.h>

#include <chrono>

SampleExchange MakeSampleExchange()
{
    constexpr std::uint32_t token = 123456789;
    constexpr NtpTimestamp transmit{token, 0x9E3779B9};

    SampleExchange sample;
    sample.from = *SocketAddress::FromText("127.0.0.1", 123);
    sample.request = Request{"127.0.0.1", transmit, token, sample.from, 0};
    sample.request->sent = true;

    using namespace std::chrono;
    const std::int64_t nowNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // LI 0, version 4, mode 4 (server); stratum 2, poll 2^6, precision 2^-20; some
    // root delay and dispersion; reference address 127.0.0.1.
    const ByteString header = {0x24, 0x02, 0x06, 0xEC, 0x00, 0x00, 0x0A, 0x3D,
                               0x00, 0x00, 0x12, 0x34, 0x7F, 0x00, 0x00, 0x01};
    sample.reply = ReplyBuilder::MakeReply(BuildRequest(false, transmit), ReplyBuilder::ServerTime::UnixNs(nowNs),
                                           ReplyBuilder::ServerTime::UnixNs(nowNs + 20'000), header);
    sample.arrival = InstantOf(ReadClocks());
    sample.arrival.tick = token + 1;
    return sample;
}
