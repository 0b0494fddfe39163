#include "kissofdeath.h"

#include <platform/characters.h>

#include <array>
#include <utility>

std::string KissCode(ByteView referenceId)
{
    std::string code;
    for (const std::uint8_t byte : referenceId.first(4))
        code += IsPrintableAscii(byte) ? char(byte) : '.';
    return code;
}

std::string KissCodeMeaning(const std::string &code)
{
    static const std::array<std::pair<const char *, const char *>, 15> meanings = {{
        {"ACST", "マルチキャストサーバーとの関連付けです"},
        {"AUTH", "認証に失敗しました"},
        {"AUTO", "自動鍵の手順に失敗しました"},
        {"BCST", "ブロードキャストサーバーとの関連付けです"},
        {"CRYP", "暗号認証に失敗しました"},
        {"DENY", "アクセスが拒否されました"},
        {"DROP", "サーバーとの関連付けが破棄されました"},
        {"RSTR", "アクセスが拒否されました"},
        {"INIT", "サーバーはまだ同期していません"},
        {"MCST", "マルチキャストサーバーとの関連付けです"},
        {"NKEY", "鍵が見つかりません"},
        {"NTSN", "NTSの認証に失敗しました"},
        {"RATE", "問い合わせの間隔が短すぎます"},
        {"RMOT", "遠隔からの設定変更です"},
        {"STEP", "時刻が大きく変わったため同期し直しています"},
    }};
    for (const auto &[known, meaning] : meanings) {
        if (code == known)
            return meaning;
    }
    return "不明なコード";
}
