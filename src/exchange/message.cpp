#include "message.h"

#include <array>

ByteString BuildRequest(bool version3, const NtpTimestamp &transmit)
{
    std::array<std::int32_t, Message::Size / 4> words{};
    words[0] = version3 ? Message::RequestWordVersion3 : Message::RequestWordVersion4;
    words[Message::TransmitOffset / 4] = std::int32_t(transmit.seconds);
    words[Message::TransmitOffset / 4 + 1] = std::int32_t(transmit.fraction);

    ByteString request;
    request.reserve(Message::Size);
    for (const std::int32_t word : words) {
        const auto bytes = LongToBytes(word);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    return request;
}
