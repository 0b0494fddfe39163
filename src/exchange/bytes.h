#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Byte strings and the big-endian codecs of the SNTP message.

using ByteString = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A 32-bit value to 4 bytes, most significant first (two's-complement bits unchanged).
std::array<std::uint8_t, 4> LongToBytes(std::int32_t value);

// The first 2 bytes, most significant first, as a signed 16-bit integer.
std::int16_t BytesToInteger(ByteView bytes);

// The first 2 bytes, most significant first, as an unsigned 16-bit integer.
std::uint16_t ReadUInt16(ByteView bytes);

// The first 4 bytes, most significant first, as their unsigned value 0..4294967295.
double ReadUInt32(ByteView bytes);
