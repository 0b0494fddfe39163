#include "report.h"

#include "message.h"

#include <platform/textformat.h>

#include <cmath>
#include <cstdint>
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

std::string ReferenceIdLine(unsigned stratum, ByteView id)
{
    if (stratum == 1) {
        // A source code such as "GPS": zero bytes are padding, other unprintable bytes show as ".".
        std::string code;
        for (const std::uint8_t byte : id) {
            if (byte != 0)
                code += IsPrintable(byte) ? char(byte) : '.';
        }
        return "\t参照先識別子(コード) = " + code;
    }
    return "\t参照先識別子(IPアドレス) = " + Decimal(id[0]) + "." + Decimal(id[1]) + "."
        + Decimal(id[2]) + "." + Decimal(id[3]);
}

// 16.16 fixed point seconds with the given integer part.
double FixedPointSeconds(double integerPart, ByteView fractionBytes)
{
    return integerPart + ReadUInt16(fractionBytes) / 65536.0;
}
} // namespace

void ReportHeader(ByteView data, const LogSink &AddLog)
{
    AddLog("受信データ...");
    DumpBytes(data, AddLog);
    if (data.size() < Message::HeaderSize)
        return;

    const std::uint8_t first = data[Message::LiVnModeOffset];
    const unsigned stratum = data[Message::StratumOffset];
    const int poll = std::int8_t(data[Message::PollOffset]);
    const int precision = std::int8_t(data[Message::PrecisionOffset]);
    const double rootDelay = FixedPointSeconds(
        BytesToInteger(data.subspan(Message::RootDelayOffset, 2)),
        data.subspan(Message::RootDelayOffset + 2, 2));
    const double rootDispersion = FixedPointSeconds(
        ReadUInt16(data.subspan(Message::RootDispersionOffset, 2)),
        data.subspan(Message::RootDispersionOffset + 2, 2));

    AddLog(LeapIndicatorLine(first >> 6));
    AddLog("\tバージョン番号 = " + Decimal((first >> 3) & 7));
    AddLog(ModeLine(first & 7));
    AddLog(StratumLine(stratum));
    AddLog(ReferenceIdLine(stratum, data.subspan(Message::ReferenceIdOffset, 4)));
    AddLog("\tポーリング間隔 = " + Decimal(poll) + " (" + FormatGeneralNumber(std::ldexp(1.0, poll))
           + "秒)");
    AddLog("\t精度 = " + Decimal(precision) + " ("
           + FormatPattern(std::ldexp(1.0, precision), "0.0#######") + "秒)");
    AddLog("\tルート遅延 = " + FormatPattern(rootDelay, "0.0######") + "秒");
    AddLog("\tルート分散 = " + FormatPattern(rootDispersion, "0.0######") + "秒");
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
