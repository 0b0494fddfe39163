#pragma once

#include "bytes.h"
#include "ntptimestamp.h"

#include <cstddef>
#include <cstdint>

// The 48-byte SNTP message (RFC 2030, RFC 4330); multi-byte fields are big-endian.
namespace Message {
inline constexpr std::size_t Size = 48;
inline constexpr std::size_t HeaderSize = 16;         // the fields before the timestamps
inline constexpr std::size_t LiVnModeOffset = 0;      // leap indicator, version, mode
inline constexpr std::size_t StratumOffset = 1;
inline constexpr std::size_t PollOffset = 2;          // signed power of two, seconds
inline constexpr std::size_t PrecisionOffset = 3;     // signed power of two, seconds
inline constexpr std::size_t RootDelayOffset = 4;     // signed 16.16 seconds
inline constexpr std::size_t RootDispersionOffset = 8; // unsigned 16.16 seconds
inline constexpr std::size_t ReferenceIdOffset = 12;  // a code at stratum 1, else an IPv4 address
inline constexpr std::size_t OriginateOffset = 24;    // our transmit timestamp, echoed by the server
inline constexpr std::size_t ReceiveOffset = 32;      // T2: the server received the request
inline constexpr std::size_t TransmitOffset = 40;     // T3: the server sent the reply

// First word of a request: LI 0, version 3 or 4, mode 3 (client).
inline constexpr std::int32_t RequestWordVersion3 = 0x1B000000;
inline constexpr std::int32_t RequestWordVersion4 = 0x23000000;
} // namespace Message

// The client request: version 3 or 4, all fields zero except the transmit
// timestamp, which carries `transmit` for the reply to echo whole. An
// interleaved request also carries `originate` (the server's receive
// timestamp of the exchange asked about) and `receive` (what an answer in
// interleaved form echoes instead of `transmit`).
ByteString BuildRequest(bool version3, const NtpTimestamp &transmit, const NtpTimestamp &originate = {},
                        const NtpTimestamp &receive = {});
