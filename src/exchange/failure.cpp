#include "failure.h"

#include <platform/characters.h>

namespace {
const char *const CheckNetwork = "ネットワーク接続を確認してください";

std::string NotFound(const std::string &host, const std::string &reason)
{
    return "ホスト「" + host + "」が見つかりません(" + reason + ")";
}

std::string NotSent(const std::string &host, const std::string &reason)
{
    // An IPv6 literal in brackets, so that its colons do not run into the text around it.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + " への送信に失敗しました(" + reason + ")";
}
} // namespace

std::string FailureText(const std::string &hostText, const Failure &failure)
{
    const std::string host = ControlsAsDots(hostText);
    switch (failure.kind) {
    case FailureKind::InvalidInput:
        return failure.detail;
    case FailureKind::NameNotFound:
        return NotFound(host, "その名前は登録されていません。名前を確認してください");
    case FailureKind::ResolverUnreachable:
        return NotFound(host, std::string("DNSサーバーから応答がありません。") + CheckNetwork);
    case FailureKind::ResolverFailed:
        return NotFound(host, "DNSサーバーが名前を解決できませんでした。しばらくしてからもう一度試してください");
    case FailureKind::LookupTimedOut:
        return NotFound(host, "DNSサーバーから応答がありません。" + failure.detail + "秒以内に名前を解決できませんでした");
    case FailureKind::NoUsableAddress:
        return NotFound(host, "このソケットで送信できる種類のアドレスがありません");
    case FailureKind::UnspecifiedAddress:
        return "「" + host + "」はサーバーのアドレスではありません(未指定アドレス)";
    case FailureKind::NoRoute:
        return NotSent(host, std::string("宛先への経路がありません。") + CheckNetwork);
    case FailureKind::SendRefused:
        return NotSent(host, "送信が拒否されました。ファイアウォールの設定を確認してください");
    case FailureKind::AddressUnavailable:
        return NotSent(host, "このアドレスにはここから送信できません");
    case FailureKind::NotOpen:
        return "UDPソケットが開いていません";
    case FailureKind::OtherLookupError:
        return NotFound(host, "名前を解決できませんでした") + " [" + ControlsAsDots(failure.detail) + "]";
    case FailureKind::OtherSendError:
        break;
    }
    return NotSent(host, "送信できませんでした") + " [" + ControlsAsDots(failure.detail) + "]";
}

std::string FailureCode(FailureKind kind)
{
    switch (kind) {
    case FailureKind::InvalidInput: return "invalid_input";
    case FailureKind::NameNotFound: return "not_found";
    case FailureKind::ResolverUnreachable: return "resolver_unavailable";
    case FailureKind::ResolverFailed: return "resolver_failed";
    case FailureKind::LookupTimedOut: return "lookup_timeout";
    case FailureKind::NoUsableAddress: return "no_address";
    case FailureKind::UnspecifiedAddress: return "unspecified_address";
    case FailureKind::NoRoute: return "no_route";
    case FailureKind::SendRefused: return "send_refused";
    case FailureKind::AddressUnavailable: return "address_unavailable";
    case FailureKind::NotOpen: return "not_open";
    case FailureKind::OtherLookupError: return "lookup_failed";
    case FailureKind::OtherSendError: break;
    }
    return "send_failed";
}

bool IsLookupFailureCode(std::string_view code)
{
    for (const FailureKind kind : {FailureKind::NameNotFound, FailureKind::ResolverUnreachable,
                                   FailureKind::ResolverFailed, FailureKind::LookupTimedOut,
                                   FailureKind::NoUsableAddress, FailureKind::UnspecifiedAddress,
                                   FailureKind::OtherLookupError}) {
        if (code == FailureCode(kind))
            return true;
    }
    return false;
}

std::string WsErrorLine(int number, const std::string &description)
{
    return "Udp1_WsError:" + ControlsAsDots(description) + "(" + std::to_string(number) + ")";
}
