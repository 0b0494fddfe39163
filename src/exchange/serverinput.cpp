#include "serverinput.h"

#include <platform/characters.h>

#include <algorithm>

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint16_t> ParsePort(std::string_view text, std::uint16_t lowest)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Leading zeros count like any other digits; more than five significant ones are too many.
    const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : digits)
        value = value * 10 + unsigned(c - '0');
    if (value < lowest || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

std::variant<ServerInput, std::string> CheckServerInput(std::string_view host, std::string_view port)
{
    std::string_view name = Trimmed(host);
    if (name.empty())
        return std::string("サーバーのホスト名が空です");
    // A pasted NUL or line break would cut the name short or change what is looked up.
    if (std::any_of(host.begin(), host.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return "ホスト名「" + ControlsAsDots(host) + "」に制御文字が含まれています";
    const auto portNumber = ParsePort(Trimmed(port), 1);
    if (!portNumber)
        return "ポート番号「" + ControlsAsDots(port) + "」は1から65535までの数字ではありません";
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return ServerInput{std::string(name), *portNumber};
}
