#include "reasons.h"

namespace Nts {

namespace {
struct Wording {
    const char *code;
    const char *text;
};

Wording Words(KeyExchangeFailureKind kind)
{
    using Kind = KeyExchangeFailureKind;
    switch (kind) {
    case Kind::CertificateUntrusted:
        return {"nts_certificate_untrusted", "証明書の発行者を信頼できません"};
    case Kind::CertificateNameMismatch:
        return {"nts_certificate_name_mismatch", "証明書の名前がホスト名と一致しません"};
    case Kind::CertificateExpired:
        return {"nts_certificate_expired", "証明書の有効期限が切れています"};
    case Kind::CertificateNotYetValid:
        return {"nts_certificate_expired", "証明書の有効期間がまだ始まっていません"};
    case Kind::CertificateInvalid:
        return {"nts_certificate_invalid", "証明書を検証できません"};
    case Kind::TrustFileUnreadable:
        return {"nts_ca_unreadable", "信頼する証明書のファイルを読み込めません"};
    case Kind::Refused:
        return {"nts_refused", "接続を拒否されました"};
    case Kind::NoRoute:
        return {"nts_no_route", "サーバーへの経路がありません"};
    case Kind::Timeout:
        return {"nts_timeout", "時間内に応答がありません"};
    case Kind::ConnectFailed:
        return {"nts_connect_failed", "接続できません"};
    case Kind::TlsFailed:
        return {"nts_tls_failed", "TLS 1.3で接続できません"};
    case Kind::NotNtske:
        return {"nts_not_ntske", "NTS-KEサーバーではありません"};
    case Kind::ServerError:
        return {"nts_server_error", "サーバーがエラーを返しました"};
    case Kind::ServerWarning:
        return {"nts_server_warning", "サーバーから警告を受け取りました"};
    case Kind::Unsupported:
        return {"nts_unsupported", "サーバーが対応する方式がありません"};
    case Kind::NoCookie:
        return {"nts_no_cookie", "クッキーを受け取れませんでした"};
    case Kind::NoResources:
        return {"nts_no_resources", "資源が足りません"};
    case Kind::Cancelled:
        return {"nts_cancelled", "中止しました"};
    }
    return {"nts_unknown", "不明なエラーです"};
}

// RFC 8915 section 4.1.3's error codes.
const char *ServerErrorMeaning(std::uint16_t code)
{
    switch (code) {
    case 0:
        return "認識できない必須レコード";
    case 1:
        return "不正な要求";
    case 2:
        return "サーバーの内部エラー";
    }
    return "未定義のコード";
}

std::string RecordText(const char *what, std::uint16_t type)
{
    return "レコード" + std::to_string(type) + what;
}

Wording Words(ReplyRejection rejection)
{
    switch (rejection) {
    case ReplyRejection::TooShort:
        return {"nts_reply_too_short", "応答が短すぎます"};
    case ReplyRejection::NoExtensionFields:
        return {"nts_reply_unauthenticated", "応答にNTSの拡張フィールドがありません"};
    case ReplyRejection::MalformedFields:
        return {"nts_reply_malformed", "応答の拡張フィールドが壊れています"};
    case ReplyRejection::UniqueIdMissing:
        return {"nts_reply_no_unique_id", "応答に識別子がありません"};
    case ReplyRejection::UniqueIdMismatch:
        return {"nts_reply_not_ours", "応答の識別子が要求と一致しません"};
    case ReplyRejection::NtsNak:
        return {"nts_reply_nak", "サーバーがクッキーを受け付けませんでした(NTSN)"};
    case ReplyRejection::AuthenticatorMissing:
        return {"nts_reply_no_authenticator", "応答に認証子がありません"};
    case ReplyRejection::AuthenticatorNotLast:
        return {"nts_reply_authenticator_not_last", "認証子の後に拡張フィールドがあります"};
    case ReplyRejection::MalformedAuthenticator:
        return {"nts_reply_malformed_authenticator", "認証子が壊れています"};
    case ReplyRejection::AuthenticationFailed:
        return {"nts_reply_forged", "応答の認証に失敗しました"};
    }
    return {"nts_reply_unknown", "不明な応答です"};
}
} // namespace

std::string Code(KeyExchangeFailureKind kind)
{
    return Words(kind).code;
}

std::string Reason(const KeyExchangeFailure &failure)
{
    std::string text = Words(failure.kind).text;
    if (failure.kind == KeyExchangeFailureKind::ServerError)
        text += "(コード " + std::to_string(failure.serverErrorCode) + ": "
            + ServerErrorMeaning(failure.serverErrorCode) + ")";
    if (failure.kind == KeyExchangeFailureKind::ServerWarning)
        text += ": コード " + std::to_string(failure.serverErrorCode);
    if (!failure.detail.empty())
        text += "[" + failure.detail + "]";
    return text;
}

std::string Detail(const ResponseFailure &failure)
{
    switch (failure.fault) {
    case ResponseFault::TruncatedRecord:
        return "応答が途中で切れています";
    case ResponseFault::MissingEndOfMessage:
        return "応答にEnd of Messageがありません";
    case ResponseFault::DataAfterEndOfMessage:
        return "End of Messageの後にデータがあります";
    case ResponseFault::MalformedRecord:
        return RecordText("が壊れています", failure.recordType);
    case ResponseFault::DuplicateRecord:
        return RecordText("が重複しています", failure.recordType);
    case ResponseFault::UnknownCriticalRecord:
        return RecordText("を理解できません", failure.recordType);
    case ResponseFault::NoNextProtocol:
        return "Next Protocolレコードがありません";
    case ResponseFault::ProtocolNotNtpv4:
        return "NTPv4";
    case ResponseFault::AeadNotSupported:
        return "AEAD_AES_SIV_CMAC_256";
    case ResponseFault::ServerError:
    case ResponseFault::ServerWarning:
    case ResponseFault::NoCookie:
        break;
    }
    return {};
}

std::string OversizedDetail()
{
    return "応答が大きすぎます";
}

std::string NoAlpnDetail()
{
    return "ALPNでntske/1が選ばれませんでした";
}

std::string ClosedDetail()
{
    return "接続が切れました";
}

std::string Code(ReplyRejection rejection)
{
    return Words(rejection).code;
}

std::string Reason(ReplyRejection rejection)
{
    return Words(rejection).text;
}

} // namespace Nts
