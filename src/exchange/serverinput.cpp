#include "serverinput.h"

#include "failure.h"

#include <platform/characters.h>
#include <platform/socketaddress.h>

#include <algorithm>

namespace {
std::string Quoted(std::string_view host)
{
    return "「" + Excerpt(host) + "」";
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A literal address: none for a name. "fe80::1%lo" keeps its scope.
std::optional<SocketAddress> Literal(std::string_view host)
{
    return SocketAddress::FromText(host, 0);
}

bool IsIPv6Literal(std::string_view host)
{
    const auto address = Literal(host);
    return address && address->IsIPv6();
}

// What is wrong with `name` as a DNS name, if anything.
std::optional<std::string> NameProblem(std::string_view name)
{
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return "ホスト名" + Quoted(name) + "は国際化ドメイン名(IDNA)として正しくありません";
    std::string_view labels = name;
    if (labels.size() > 1 && labels.back() == '.')
        labels.remove_suffix(1); // the root's dot is not part of the length
    if (labels.size() > MaxNameOctets)
        return "ホスト名が長すぎます(" + std::to_string(labels.size()) + "文字。" + std::to_string(MaxNameOctets)
            + "文字まで)";
    for (std::size_t start = 0; start <= labels.size();) {
        const std::size_t end = std::min(labels.find('.', start), labels.size());
        const std::string_view label = labels.substr(start, end - start);
        if (label.empty())
            return "ホスト名" + Quoted(name) + "に空のラベル(点と点の間)があります";
        if (label.size() > MaxLabelOctets)
            return "ホスト名のラベル" + Quoted(label) + "が長すぎます(" + std::to_string(label.size()) + "文字。"
                + std::to_string(MaxLabelOctets) + "文字まで)";
        const auto bad = std::find_if_not(label.begin(), label.end(), IsNameCharacter);
        if (bad != label.end())
            return "ホスト名" + Quoted(name) + "に使えない文字" + Quoted(std::string_view(&*bad, 1)) + "があります";
        start = end + 1;
    }
    return std::nullopt;
}

// The host without brackets around an IPv6 literal, or what is wrong with it.
std::variant<std::string_view, std::string> Unbracketed(std::string_view host)
{
    const bool opens = host.find('[') != std::string_view::npos;
    const auto close = host.find(']');
    if (!opens && close == std::string_view::npos)
        return host;
    if (host.front() == '[' && close != std::string_view::npos && close > 1) {
        const std::string_view inner = host.substr(1, close - 1);
        if (IsIPv6Literal(inner)) {
            if (close + 1 == host.size())
                return inner;
            if (host[close + 1] == ':')
                return std::string(HostPortHint);
        }
    }
    return Quoted(host) + "は角括弧で囲んだIPv6アドレスではありません";
}

// What is wrong with a host that is not a literal address, if anything.
std::optional<std::string> HostProblem(std::string_view host)
{
    const auto colon = host.find(':');
    if (colon == std::string_view::npos)
        return NameProblem(host);
    const auto percent = host.find('%');
    if (percent != std::string_view::npos && IsIPv6Literal(host.substr(0, percent)))
        return Quoted(host) + "のインターフェース" + Quoted(host.substr(percent + 1)) + "がありません";
    if (host.find(':', colon + 1) == std::string_view::npos)
        return std::string(HostPortHint);
    return Quoted(host) + "はIPv6アドレスとして正しくありません";
}
} // namespace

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
    const std::string_view typed = Trimmed(host);
    if (typed.empty())
        return std::string("サーバーのホスト名が空です");
    // A pasted NUL or line break would cut the name short or change what is looked up.
    if (std::any_of(host.begin(), host.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return "ホスト名「" + Excerpt(ControlsAsDots(host)) + "」に制御文字が含まれています";
    if (typed.find("://") != std::string_view::npos)
        return Quoted(typed) + "はURLです。ホスト名かアドレスだけを入力してください";
    const auto unbracketed = Unbracketed(typed);
    if (const auto *problem = std::get_if<std::string>(&unbracketed))
        return *problem;
    const std::string_view name = std::get<std::string_view>(unbracketed);
    if (const auto literal = Literal(name)) {
        if (literal->IsUnspecified())
            return FailureText(std::string(name), {FailureKind::UnspecifiedAddress, {}});
    } else if (const auto problem = HostProblem(name)) {
        return *problem;
    }
    const auto portNumber = ParsePort(Trimmed(port), 1);
    if (!portNumber)
        return "ポート番号「" + Excerpt(ControlsAsDots(port)) + "」は1から65535までの数字ではありません";
    return ServerInput{std::string(name), *portNumber};
}
