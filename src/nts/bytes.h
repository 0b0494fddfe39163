#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Byte strings and the big-endian fields of NTS-KE records and NTP extension fields.
namespace Nts {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t ReadBe16(ByteView bytes, std::size_t at)
{
    return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

inline void AppendBe16(Bytes &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

inline void Append(Bytes &out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Rounds up to a multiple of 4, the word that NTP extension fields pad to.
constexpr std::size_t PaddedToWord(std::size_t length)
{
    return (length + 3) & ~std::size_t(3);
}

} // namespace Nts
