#include "peertext.h"

#include <platform/characters.h>

#include <cstddef>
#include <cstdint>

namespace Nts {

namespace {
// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
std::size_t SequenceAt(const std::string &text, std::size_t at, std::uint32_t *code)
{
    const auto lead = std::uint8_t(text[at]);
    std::size_t length;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        *code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        *code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        *code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = std::uint8_t(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        *code = *code << 6 | (next & 0x3F);
    }
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (*code < smallest[length] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF))
        return 0;
    return length;
}
} // namespace

std::string PeerText::Showable() const
{
    std::string shown;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t code = 0;
        const std::size_t length = SequenceAt(bytes, at, &code);
        if (length == 0 || ShownAsDot(code)) {
            shown += '.';
            at += length == 0 ? 1 : length;
        } else {
            shown.append(bytes, at, length);
            at += length;
        }
    }
    return shown;
}

} // namespace Nts
