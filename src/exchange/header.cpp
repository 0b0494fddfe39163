#include "header.h"

#include "message.h"

#include <platform/characters.h>

namespace {
// 16.16 fixed point seconds with the given integer part.
double FixedPointSeconds(double integerPart, ByteView fractionBytes)
{
    return integerPart + ReadUInt16(fractionBytes) / 65536.0;
}
} // namespace

ReplyHeader DecodeHeader(ByteView data)
{
    const std::uint8_t first = data[Message::LiVnModeOffset];
    ReplyHeader header;
    header.leap = first >> 6;
    header.version = (first >> 3) & 7;
    header.mode = first & 7;
    header.stratum = data[Message::StratumOffset];
    header.poll = std::int8_t(data[Message::PollOffset]);
    header.precision = std::int8_t(data[Message::PrecisionOffset]);
    header.rootDelay = FixedPointSeconds(BytesToInteger(data.subspan(Message::RootDelayOffset, 2)),
                                         data.subspan(Message::RootDelayOffset + 2, 2));
    header.rootDispersion = FixedPointSeconds(ReadUInt16(data.subspan(Message::RootDispersionOffset, 2)),
                                              data.subspan(Message::RootDispersionOffset + 2, 2));
    for (std::size_t i = 0; i < header.referenceId.size(); ++i)
        header.referenceId[i] = data[Message::ReferenceIdOffset + i];
    return header;
}

std::string ReferenceIdText(const ReplyHeader &header)
{
    const auto &id = header.referenceId;
    if (header.stratum == 1) {
        // A source code such as "GPS": zero bytes are padding, other unprintable bytes show as ".".
        std::string code;
        for (const std::uint8_t byte : id) {
            if (byte != 0)
                code += IsPrintableAscii(byte) ? char(byte) : '.';
        }
        return code;
    }
    return std::to_string(id[0]) + "." + std::to_string(id[1]) + "." + std::to_string(id[2]) + "."
        + std::to_string(id[3]);
}

