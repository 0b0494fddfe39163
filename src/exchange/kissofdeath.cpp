#include "kissofdeath.h"

#include <platform/characters.h>

#include <array>
#include <utility>

std::optional<std::string> KissCode(ByteView referenceId)
{
    std::string code;
    for (const std::uint8_t byte : referenceId.first(4)) {
        if (!IsPrintableAscii(byte) || byte == ' ')
            return std::nullopt;
        code += char(byte);
    }
    return code;
}

std::string KissCodeMeaning(const std::string &code)
{
    static const std::array<std::pair<const char *, const char *>, 15> meanings = {{
        {"ACST", "ユニキャストサーバーとの関連付けです"},
        {"AUTH", "サーバーの認証に失敗しました"},
        {"AUTO", "Autokeyの手順に失敗しました"},
        {"BCST", "ブロードキャストサーバーとの関連付けです"},
        {"CRYP", "暗号による認証または識別に失敗しました"},
        {"DENY", "サーバーがアクセスを拒否しました"},
        {"DROP", "対称モードの相手を見失いました"},
        {"INIT", "関連付けはまだ一度も同期していません"},
        {"MCST", "動的に見つけたサーバーとの関連付けです"},
        {"NKEY", "鍵がないか、信頼されていません"},
        {"NTSN", "NTSの認証に失敗しました"},
        {"RATE", "要求の頻度が上限を超えたため、一時的に拒否されました"},
        {"RMOT", "遠隔のホストから関連付けが変更されました"},
        {"RSTR", "サーバーの方針によりアクセスが拒否されました"},
        {"STEP", "時刻が一度に大きく変わり、まだ同期し直していません"},
    }};
    for (const auto &[known, meaning] : meanings) {
        if (code == known)
            return meaning;
    }
    return "不明なコード";
}
