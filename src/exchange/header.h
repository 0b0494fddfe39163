#pragma once

#include "bytes.h"

#include <array>
#include <cstdint>
#include <string>

// The fields of a reply's first 16 bytes, decoded.
struct ReplyHeader {
    unsigned leap = 0;    // 0..3; 3: the server's clock is not synchronised
    unsigned version = 0; // 0..7
    unsigned mode = 0;    // 0..7; 4: server
    unsigned stratum = 0; // 0: unspecified or Kiss-o'-Death, 1: primary, 2..15: secondary, 16..: unsynchronised or reserved
    int poll = 0;         // signed power of two, seconds
    int precision = 0;    // signed power of two, seconds
    double rootDelay = 0;      // seconds, signed 16.16
    double rootDispersion = 0; // seconds, unsigned 16.16
    std::array<std::uint8_t, 4> referenceId{};
};

// The header of `data`, which holds at least Message::HeaderSize bytes.
ReplyHeader DecodeHeader(ByteView data);

// The reference identifier as the log writes it: the source code at stratum 1
// (zero bytes dropped, unprintable bytes as "."), else the dotted address form.
std::string ReferenceIdText(const ReplyHeader &header);

