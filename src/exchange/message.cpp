#include "message.h"

#include <array>

ByteString BuildRequest(bool version3, const NtpTimestamp &transmit, const NtpTimestamp &originate,
                        const NtpTimestamp &receive)
{
    std::array<std::int32_t, Message::Size / 4> words{};
    words[0] = version3 ? Message::RequestWordVersion3 : Message::RequestWordVersion4;
    const auto put = [&words](std::size_t offset, const NtpTimestamp &timestamp) {
        words[offset / 4] = std::int32_t(timestamp.seconds);
        words[offset / 4 + 1] = std::int32_t(timestamp.fraction);
    };
    put(Message::OriginateOffset, originate);
    put(Message::ReceiveOffset, receive);
    put(Message::TransmitOffset, transmit);

    ByteString request;
    request.reserve(Message::Size);
    for (const std::int32_t word : words) {
        const auto bytes = LongToBytes(word);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    return request;
}
