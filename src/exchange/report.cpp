#include "report.h"

#include "kissofdeath.h"
#include "message.h"
#include "timescale.h"

#include <platform/characters.h>
#include <platform/textformat.h>

#include <cmath>
#include <string>

namespace {
constexpr std::size_t BytesPerDumpLine = 16;
constexpr std::size_t HexColumnWidth = BytesPerDumpLine * 3;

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

std::string StratumLine(const ReplyHeader &header)
{
    const unsigned stratum = header.stratum;
    if (stratum == 0)
        return KissCode(header.referenceId) ? "\t階層 = 0 (不明)" : "\t階層 = 0 (未指定)";
    if (stratum == 1)
        return "\t階層 = 1 (1次参照)";
    return "\t階層 = " + Decimal(int(stratum)) + (stratum <= 15 ? " (2次参照)" : " (予約)");
}

std::string ReferenceIdLine(const ReplyHeader &header)
{
    return (header.stratum == 1 ? "\t参照先識別子(コード) = " : "\t参照先識別子(IPアドレス) = ")
        + ReferenceIdText(header);
}

void ReportComparison(const ClockComparison &c, LogLines &log)
{
    log.push_back("\t往復の所用時間:" + FormatPattern(c.roundTrip, "0.0#"));
    log.push_back("\tメッセージの遅延時間(片道):" + FormatPattern(c.oneWayDelay, "0.0#"));
    log.push_back("\tクライアントへの到着予想時刻:" + DateTimeText(c.estimatedArrival));
    log.push_back("\tクライアントの受信時刻:" + DateTimeText(c.clientReceiveTime));
    if (c.roundTrip > 1)
        log.push_back("\t(サーバー時刻は" + FormatGeneralNumber(c.roundTrip) + "秒補正済み)");
    if (c.offset > 0)
        log.push_back("\tローカル時刻はサーバー時刻から" + FormatPattern(c.offset, "0.0###") + "秒遅れています");
    else if (c.offset < 0)
        log.push_back("\tローカル時刻はサーバー時刻から" + FormatPattern(-c.offset, "0.0###") + "秒進んでいます");
    else
        log.push_back("\tローカル時刻はサーバー時刻と一致しています");
}

// What the header and the exchange say against trusting this reply: the
// reasons, then the warning itself.
void ReportWarnings(const Reply &reply, LogLines &log)
{
    const Usability &u = reply.usability;
    if (reply.kissCode)
        log.push_back("\tKoDコード = " + *reply.kissCode + " (" + KissCodeMeaning(*reply.kissCode) + ")");
    if (u.rootDistance)
        log.push_back("\tルート距離 = " + FormatPattern(*u.rootDistance, "0.0######") + "秒 ("
                      + FormatGeneralNumber(MaxRootDistanceSeconds) + "秒を超えています)");
    if (!u.impossible.empty()) {
        std::string fields;
        for (const std::string &field : u.impossible)
            fields += (fields.empty() ? "" : "、") + field;
        log.push_back("★サーバーの応答として不正なため、この結果は使えません。(" + fields + ")");
    } else if (reply.kissCode) {
        // The server asked something of the client; its clock is not the point.
        log.push_back("★サーバーがKiss-o'-Death (" + *reply.kissCode + ") で応答したため、この結果は使えません。");
    } else if (u.Unsynchronised()) {
        log.push_back("★サーバーの時計は同期していないため、この結果は信頼できません。");
    }
    if (reply.repeated)
        log.push_back("★この要求への応答は既に受信しています。偽の応答の可能性があります。");
}

void ReportReceived(const Reply &reply, LogLines &log)
{
    log.push_back("■ メッセージを受信しました");
    // A reply that cannot be trusted says so before its figures, which still help diagnose it.
    ReportWarnings(reply, log);
}
} // namespace

void ReportResponse(const Reply &reply, LogLines &log)
{
    ReportReceived(reply, log);
    ReportComparison(reply.comparison, log);
    ReportHeader(reply.data, reply.header, log);
    if (reply.nts)
        log.push_back("\tNTS = 認証済み");
    log.push_back("");
}

void ReportHeader(ByteView data, const ReplyHeader &header, LogLines &log)
{
    log.push_back("受信データ...");
    DumpBytes(data, log);
    log.push_back(LeapIndicatorLine(header.leap));
    log.push_back("\tバージョン番号 = " + Decimal(int(header.version)));
    log.push_back(ModeLine(header.mode));
    log.push_back(StratumLine(header));
    log.push_back(ReferenceIdLine(header));
    log.push_back("\tポーリング間隔 = " + Decimal(header.poll) + " ("
                  + FormatGeneralNumber(std::ldexp(1.0, header.poll)) + "秒)");
    log.push_back("\t精度 = " + Decimal(header.precision) + " ("
                  + FormatPattern(std::ldexp(1.0, header.precision), "0.0#######") + "秒)");
    log.push_back("\tルート遅延 = " + FormatPattern(header.rootDelay, "0.0######") + "秒");
    log.push_back("\tルート分散 = " + FormatPattern(header.rootDispersion, "0.0######") + "秒");
}

void DumpBytes(ByteView data, LogLines &log)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string hex;
    std::string chars;
    for (std::size_t count = 1; count <= data.size(); ++count) {
        const std::uint8_t byte = data[count - 1];
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 15];
        hex += ' ';
        chars += IsPrintableAscii(byte) ? char(byte) : '.';
        if (count % BytesPerDumpLine == 0) {
            log.push_back(hex + " " + chars);
            hex.clear();
            chars.clear();
        }
    }
    if (!hex.empty()) {
        hex.resize(HexColumnWidth, ' ');
        log.push_back(hex + " " + chars);
    }
}
