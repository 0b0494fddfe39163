#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which characters the tool shows as they are.

// C0 controls and DEL: a NUL, a line break or an escape would cut a line short
// or change what it shows.
constexpr bool IsControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

// Shown as "." in a log line: every control but the tab, which indents.
constexpr bool ShownAsDot(char32_t c)
{
    return IsControl(c) && c != U'\t';
}

// A byte shown as its own character in a dump or a four-letter code: printable ASCII.
constexpr bool IsPrintableAscii(std::uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F;
}

// UTF-8 text with every control but the tab as ".".
inline std::string ControlsAsDots(std::string_view text)
{
    std::string shown(text);
    for (char &c : shown) {
        if (ShownAsDot(static_cast<unsigned char>(c)))
            c = '.';
    }
    return shown;
}
