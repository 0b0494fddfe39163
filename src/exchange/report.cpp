#include "report.h"

#include "header.h"
#include "message.h"

#include <platform/textformat.h>

#include <cmath>
#include <string>

namespace {
constexpr std::size_t BytesPerDumpLine = 16;
constexpr std::size_t HexColumnWidth = BytesPerDumpLine * 3;

bool IsPrintable(std::uint8_t byte)
{
    return byte >= 32 && byte <= 126;
}

std::string Decimal(int value)
{
    return std::to_string(value);
}

std::string LeapIndicatorLine(unsigned leap)
{
    static const char *const texts[] = {
        "\t閏秒指示 = 0 (警告なし)",
        "\t閏秒指示 = 1 (最後の1分が61秒)",
        "\t閏秒指示 = 2 (最後の1分が59秒)",
        "\t閏秒指示 = 3 (時計が同期していない)",
    };
    return texts[leap];
}

std::string ModeLine(unsigned mode)
{
    switch (mode) {
    case 3: return "\tMode = 3 (クライアント)";
    case 4: return "\tMode = 4 (サーバー)";
    case 5: return "\tMode = 5 (ブロードキャスト)";
    default: return "\tMode = " + Decimal(int(mode));
    }
}

std::string StratumLine(unsigned stratum)
{
    if (stratum == 0)
        return "\t階層 = 0 (不明)";
    if (stratum == 1)
        return "\t階層 = 1 (1次参照)";
    return "\t階層 = " + Decimal(int(stratum)) + (stratum <= 15 ? " (2次参照)" : " (予約)");
}

std::string ReferenceIdLine(const ReplyHeader &header)
{
    return (header.stratum == 1 ? "\t参照先識別子(コード) = " : "\t参照先識別子(IPアドレス) = ")
        + ReferenceIdText(header);
}
} // namespace

void ReportHeader(ByteView data, const LogSink &AddLog)
{
    AddLog("受信データ...");
    DumpBytes(data, AddLog);
    if (data.size() < Message::HeaderSize)
        return;

    const ReplyHeader header = DecodeHeader(data);
    AddLog(LeapIndicatorLine(header.leap));
    AddLog("\tバージョン番号 = " + Decimal(int(header.version)));
    AddLog(ModeLine(header.mode));
    AddLog(StratumLine(header.stratum));
    AddLog(ReferenceIdLine(header));
    AddLog("\tポーリング間隔 = " + Decimal(header.poll) + " ("
           + FormatGeneralNumber(std::ldexp(1.0, header.poll)) + "秒)");
    AddLog("\t精度 = " + Decimal(header.precision) + " ("
           + FormatPattern(std::ldexp(1.0, header.precision), "0.0#######") + "秒)");
    AddLog("\tルート遅延 = " + FormatPattern(header.rootDelay, "0.0######") + "秒");
    AddLog("\tルート分散 = " + FormatPattern(header.rootDispersion, "0.0######") + "秒");
}

void DumpBytes(ByteView data, const LogSink &AddLog)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string hex;
    std::string chars;
    for (std::size_t count = 1; count <= data.size(); ++count) {
        const std::uint8_t byte = data[count - 1];
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 15];
        hex += ' ';
        chars += IsPrintable(byte) ? char(byte) : '.';
        if (count % BytesPerDumpLine == 0) {
            AddLog(hex + " " + chars);
            hex.clear();
            chars.clear();
        }
    }
    if (!hex.empty()) {
        hex.resize(HexColumnWidth, ' ');
        AddLog(hex + " " + chars);
    }
}
