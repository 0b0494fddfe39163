#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A character of UTF-8 text: its code point and the bytes it takes.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;
};

// The character that starts at `at` in UTF-8 text; none for a malformed or
// overlong sequence, or one that encodes a surrogate or lies beyond U+10FFFF.
constexpr std::optional<Utf8Character> Utf8CharacterAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1
        : lead >= 0xC2 && lead <= 0xDF     ? 2
        : lead >= 0xE0 && lead <= 0xEF     ? 3
        : lead >= 0xF0 && lead <= 0xF4     ? 4
                                           : 0;
    if (length == 0 || text.size() - at < length)
        return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Utf8Character{code, length};
}

// The most characters of a value an error message quotes: enough to know it
// by, and a value of any length still gives a line that can be read.
inline constexpr std::size_t MaxQuotedCharacters = 80;

// UTF-8 text cut after MaxQuotedCharacters characters, with "…" where it was
// cut; a malformed byte counts as one character.
inline std::string Excerpt(std::string_view text)
{
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size(); ++count) {
        if (count == MaxQuotedCharacters)
            return std::string(text.substr(0, at)) + "…";
        const auto character = Utf8CharacterAt(text, at);
        at += character ? character->length : 1;
    }
    return std::string(text);
}
