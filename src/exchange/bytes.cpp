#include "bytes.h"

std::array<std::uint8_t, 4> LongToBytes(std::int32_t value)
{
    const auto bits = std::uint32_t(value);
    return {std::uint8_t(bits >> 24), std::uint8_t(bits >> 16), std::uint8_t(bits >> 8),
            std::uint8_t(bits)};
}

std::int16_t BytesToInteger(ByteView bytes)
{
    return std::int16_t(ReadUInt16(bytes));
}

std::uint16_t ReadUInt16(ByteView bytes)
{
    return std::uint16_t(bytes[0] << 8 | bytes[1]);
}

double ReadUInt32(ByteView bytes)
{
    return double(std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16
                  | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]));
}
