// libFuzzer target for the path an arriving datagram takes through the
// exchange: matching against the latest request, the timing lines, the packet
// report and the byte dump. Besides crashes and sanitizer reports it traps on
// log lines a log list could not show (bad UTF-8, control characters other
// than tab), on a dump that does not give back the bytes dumped, on a reply
// accepted or ignored against an independent reading of the matching rule,
// and on a receive time or a correction note that the clock readings given
// do not call for.
//
// Input layout: a control block of ControlSize bytes (missing bytes read as
// zero), then the datagram itself, so that the fuzzer steers the clock
// readings and the datagram independently. make_corpus.py writes the seeds.

#include <exchange/analysis.h>
#include <exchange/header.h>
#include <exchange/message.h>
#include <exchange/report.h>
#include <exchange/timescale.h>

#include "fuzzcheck.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Control block.
constexpr std::size_t ControlSize = 27;
constexpr std::size_t FlagsAt = 0;
constexpr std::size_t TokenAt = 1;        // SentTick, big-endian
constexpr std::size_t TickAt = 5;         // receive tick, or its distance from the token
constexpr std::size_t ClockFieldsAt = 9;  // eight big-endian uint16 fields, in SYSTEMTIME order
constexpr std::size_t EchoSplitAt = 25;   // how much of the echoed token is moved to the fraction
constexpr std::size_t OtherPeerAt = 26;   // which stranger sent the datagram

constexpr unsigned RequestOutstanding = 1u << 0; // a request has gone out to RequestPeer
constexpr unsigned FromRequestPeer = 1u << 1;    // the datagram comes from RequestPeer
constexpr unsigned EchoToken = 1u << 2;          // the originate field is made to echo the token
constexpr unsigned RawClockFields = 1u << 3;     // SYSTEMTIME fields as given, not folded valid
constexpr unsigned RawReceiveTick = 1u << 4;     // receive tick as given, not token + distance
constexpr unsigned AlreadyAnswered = 1u << 5;    // an earlier datagram answered the same request

const SocketAddress RequestPeer = *SocketAddress::FromText("127.0.0.1", 123);
const SocketAddress Strangers[] = {
    *SocketAddress::FromText("127.0.0.1", 124), *SocketAddress::FromText("127.0.0.2", 123),
    *SocketAddress::FromText("::1", 123),       SocketAddress(),
    *SocketAddress::FromText("::ffff:127.0.0.2", 123),
};

std::uint32_t Be32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void PutBe32(std::uint8_t *p, std::uint32_t value)
{
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = std::uint8_t(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = std::uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// What every line must be for the log list: UTF-8 on one row, with tabs as
// the only control characters.
void CheckLine(const std::string &line)
{
    FUZZ_CHECK(IsValidUtf8(line));
    for (const char c : line) {
        const auto byte = std::uint8_t(c);
        FUZZ_CHECK(byte == '\t' || (byte >= 0x20 && byte != 0x7F));
    }
}

constexpr char ReportTitle[] = "受信データ...";

// Traps unless `line` is line `n` of the dump of `bytes`: hex pairs padded to
// 16 columns, a space, then each byte as itself when printable ASCII, else
// '.'. Such a line is also all a log list can show.
void CheckDumpLine(const std::string &line, std::size_t n, ByteView bytes)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    const std::size_t offset = n * 16;
    const std::size_t count = std::min<std::size_t>(16, bytes.size() - offset);
    FUZZ_CHECK(line.size() == 16 * 3 + 1 + count);
    for (std::size_t k = 0; k < 16; ++k) {
        const char *cell = line.data() + 3 * k;
        if (k < count) {
            const std::uint8_t byte = bytes[offset + k];
            FUZZ_CHECK(cell[0] == hexDigits[byte >> 4]);
            FUZZ_CHECK(cell[1] == hexDigits[byte & 15]);
            FUZZ_CHECK(cell[2] == ' ');
            const char shown = line[16 * 3 + 1 + k];
            FUZZ_CHECK(byte >= 32 && byte <= 126 ? shown == char(byte) : shown == '.');
        } else {
            FUZZ_CHECK(std::string_view(cell, 3) == "   ");
        }
    }
    FUZZ_CHECK(line[16 * 3] == ' ');
}

// Keeps the log lines it is given, each checked as a log list needs it. A
// dump of `dumped` is expected after each report title; its lines are
// checked against the bytes and not kept.
class Recorder {
public:
    explicit Recorder(ByteView dumped)
        : dumped(dumped)
    {
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    void Take(const LogLines &log)
    {
        for (const std::string &line : log)
            Take(line);
    }

    // Every line but the dumps' lines.
    const std::vector<std::string> &Lines() const { return lines; }
    // Where each dump stood among Lines(); traps on a dump cut short.
    const std::vector<std::size_t> &DumpsAt() const
    {
        FUZZ_CHECK(dumpLine == dumpLineCount);
        return dumpsAt;
    }

private:
    void StartDump()
    {
        dumpsAt.push_back(lines.size());
        dumpLine = 0;
        dumpLineCount = (dumped.size() + 15) / 16;
    }

    void Take(const std::string &line)
    {
        if (dumpLine < dumpLineCount) {
            CheckDumpLine(line, dumpLine++, dumped);
            return;
        }
        CheckLine(line);
        lines.push_back(line);
        if (line == ReportTitle)
            StartDump();
    }

    const ByteView dumped;
    std::vector<std::string> lines;
    std::vector<std::size_t> dumpsAt;
    std::size_t dumpLine = 0;
    std::size_t dumpLineCount = 0;
};

// The report of the recorder's bytes from line `first`: its title, the dump
// (checked by the recorder), then the nine header lines when the header is
// complete. Returns the index past the report.
std::size_t CheckReport(const Recorder &recorder, std::size_t first, ByteView bytes)
{
    const std::vector<std::string> &lines = recorder.Lines();
    FUZZ_CHECK(lines.size() > first);
    FUZZ_CHECK(lines[first] == ReportTitle);
    FUZZ_CHECK(recorder.DumpsAt() == std::vector<std::size_t>{first + 1});
    std::size_t next = first + 1;
    if (bytes.size() >= Message::HeaderSize) {
        FUZZ_CHECK(lines.size() >= next + 9);
        for (std::size_t k = 0; k < 9; ++k)
            FUZZ_CHECK(lines[next + k].size() > 1 && lines[next + k][0] == '\t');
        const std::string version = "\tバージョン番号 = " + std::to_string((bytes[0] >> 3) & 7);
        FUZZ_CHECK(lines[next + 1] == version);
        next += 9;
    }
    return next;
}

unsigned DaysInMonth(int year, unsigned month)
{
    using namespace std::chrono;
    return unsigned(year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)))
                        .day());
}

// Wraps a one-based field into 1..count, leaving values already there alone.
std::uint16_t FoldOneBased(std::uint16_t value, unsigned count)
{
    return std::uint16_t(1 + (value + count - 1) % count);
}

// The real clock only ever gives fields within their ranges; fold arbitrary
// ones into those ranges, keeping valid readings as they are. Years stay
// within what std::chrono can reckon.
SYSTEMTIME FoldValid(SYSTEMTIME t)
{
    t.wYear = std::uint16_t(t.wYear % 10000);
    t.wMonth = FoldOneBased(t.wMonth, 12);
    t.wDayOfWeek = std::uint16_t(t.wDayOfWeek % 7);
    t.wDay = FoldOneBased(t.wDay, DaysInMonth(t.wYear, t.wMonth));
    t.wHour = std::uint16_t(t.wHour % 24);
    t.wMinute = std::uint16_t(t.wMinute % 60);
    t.wSecond = std::uint16_t(t.wSecond % 60);
    t.wMilliseconds = std::uint16_t(t.wMilliseconds % 1000);
    return t;
}

// The receive time as the log must show it, worked out with std::chrono
// rather than the project's calendar: UTC+9, to the nearest second, halves
// rounding up before 2000 as after it.
std::string ReceiveTimeText(const SYSTEMTIME &t)
{
    using namespace std::chrono;
    const sys_days date{std::chrono::year(t.wYear) / std::chrono::month(t.wMonth)
                        / std::chrono::day(t.wDay)};
    const sys_seconds local = date + hours(t.wHour + 9) + minutes(t.wMinute) + seconds(t.wSecond)
        + seconds(t.wMilliseconds >= 500 ? 1 : 0);
    const sys_days localDate = floor<days>(local);
    const year_month_day ymd{localDate};
    const hh_mm_ss<seconds> clock{local - localDate};
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02u/%02u %d:%02d:%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

bool ShowsReceiveTime(const std::string &line, const SYSTEMTIME &t)
{
    return line == "\tクライアントの受信時刻:" + ReceiveTimeText(t);
}

// The exchange's entry points, all called from here.
LogLines ReportRaw(ByteView bytes)
{
    LogLines log;
    if (bytes.size() >= Message::HeaderSize) {
        ReportHeader(bytes, DecodeHeader(bytes), log);
    } else {
        log.push_back(ReportTitle);
        DumpBytes(bytes, log);
    }
    return log;
}

std::optional<Request> RequestAfterSend(std::uint32_t token, bool outstanding, bool answered)
{
    if (!outstanding)
        return std::nullopt;
    // The fraction is left 0, so captured replies to such requests stay replies.
    Request request{"127.0.0.1", {token, 0}, token, RequestPeer, 0};
    request.sent = true;
    request.answered = answered;
    return request;
}

bool IsReply(const std::optional<Request> &latest, const SocketAddress &from, ByteView datagram)
{
    return IsReplyToLatestRequest(latest, from, datagram);
}

// The lines of an entry, as the session logs them after the sender line.
LogLines Analyse(const std::optional<Request> &latest, const SocketAddress &from, ByteView datagram,
                 std::uint32_t receiveTick, const SYSTEMTIME &receiveTime)
{
    static const double epochOffset = ComputeEpochOffset();
    LogLines log;
    const std::optional<Reply> reply = AnalyseResponse(latest, from, datagram, Instant{receiveTick, receiveTime, 0},
                                                       epochOffset);
    if (reply)
        ReportResponse(*reply, log);
    else
        log.push_back("★受信データは送信データへの応答ではありませんので無視します。");
    return log;
}

bool AllZero(ByteView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// The warnings a reply's header and its request's history call for, worked
// out here from the raw bytes: the Kiss-o'-Death code's line (its meaning
// left out), the root distance's (its figure left out), then the impossible
// reply's (its fields left out), the Kiss-o'-Death's or the unsynchronised
// server's, then the repeated reply's.
std::vector<std::string> ExpectedWarnings(ByteView reply, bool alreadyAnswered)
{
    const unsigned leap = reply[0] >> 6;
    const unsigned version = (reply[0] >> 3) & 7;
    const unsigned mode = reply[0] & 7;
    const unsigned stratum = reply[1];
    const double rootDelay = std::int16_t(reply[4] << 8 | reply[5]) + (reply[6] << 8 | reply[7]) / 65536.0;
    const double rootDispersion = (reply[8] << 8 | reply[9]) + (reply[10] << 8 | reply[11]) / 65536.0;
    const bool tooFar = rootDelay / 2 + rootDispersion > 16;
    const bool zeroTimestamp = AllZero(reply.subspan(32, 8)) || AllZero(reply.subspan(40, 8));
    // The harness's request went and its reply came at Unix time 0: a round
    // trip of nothing, so the server may have held it 1 ms at most.
    const std::int64_t heldNs = NtpTimestamp::Read(reply, 40).UnixNs() - NtpTimestamp::Read(reply, 32).UnixNs();
    const bool impossibleTiming = !zeroTimestamp && (heldNs < 0 || heldNs > 1'000'000);
    const bool impossible = mode != 4 || version == 0 || zeroTimestamp || impossibleTiming;
    std::vector<std::string> warnings;
    std::string code;
    for (std::size_t i = 12; i < 16 && stratum == 0; ++i) {
        if (reply[i] <= 32 || reply[i] > 126) {
            code.clear();
            break;
        }
        code += char(reply[i]);
    }
    if (!code.empty())
        warnings.push_back("\tKoDコード = " + code + " (");
    if (tooFar)
        warnings.push_back("\tルート距離 = ");
    if (impossible)
        warnings.push_back("★サーバーの応答として不正なため、この結果は使えません。(");
    else if (!code.empty())
        warnings.push_back("★サーバーがKiss-o'-Death (" + code + ") で応答したため、この結果は使えません。");
    else if (leap == 3 || stratum == 0 || stratum >= 16 || tooFar)
        warnings.push_back("★サーバーの時計は同期していないため、この結果は信頼できません。");
    if (alreadyAnswered)
        warnings.push_back("★この要求への応答は既に受信しています。偽の応答の可能性があります。");
    return warnings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The raw bytes as a datagram of their own. The report holds their dump,
    // which is where the dump of arbitrary bytes is checked.
    {
        const ByteView raw(data, size);
        Recorder report(raw);
        report.Take(ReportRaw(raw));
        FUZZ_CHECK(CheckReport(report, 0, raw) == report.Lines().size());
    }

    std::uint8_t control[ControlSize] = {};
    std::memcpy(control, data, std::min(size, ControlSize));
    std::vector<std::uint8_t> datagram;
    if (size > ControlSize)
        datagram.assign(data + ControlSize, data + size);

    const unsigned flags = control[FlagsAt];
    // SentTick always holds a tick token, a whole number below 2^32.
    const std::uint32_t token = Be32(control + TokenAt);
    const std::uint32_t tickField = Be32(control + TickAt);
    const std::uint32_t receiveTick = (flags & RawReceiveTick) ? tickField : token + tickField;
    const auto field = [&](std::size_t index) {
        const std::uint8_t *p = control + ClockFieldsAt + 2 * index;
        return std::uint16_t(p[0] << 8 | p[1]);
    };
    SYSTEMTIME receiveTime{field(0), field(1), field(2), field(3),
                           field(4), field(5), field(6), field(7)};
    // Out-of-range fields are harmless to the arithmetic (it only ever wraps
    // unsigned values), so they are fuzzed too; the expected date text is
    // known only for valid ones.
    const bool validClock = !(flags & RawClockFields);
    if (validClock)
        receiveTime = FoldValid(receiveTime);

    if ((flags & EchoToken) && datagram.size() >= Message::Size) {
        // All 64 bits must match, so only a split of 0 echoes the request.
        const std::uint32_t inFraction = std::min<std::uint32_t>(control[EchoSplitAt], token);
        PutBe32(datagram.data() + Message::OriginateOffset, token - inFraction);
        PutBe32(datagram.data() + Message::OriginateOffset + 4, inFraction);
    }

    const bool alreadyAnswered = flags & AlreadyAnswered;
    const std::optional<Request> latest = RequestAfterSend(token, flags & RequestOutstanding, alreadyAnswered);
    const SocketAddress &from = (flags & FromRequestPeer)
        ? RequestPeer
        : Strangers[control[OtherPeerAt] % std::size(Strangers)];

    // Every stranger differs from RequestPeer in address or port.
    const bool expectReply = (flags & RequestOutstanding) && (flags & FromRequestPeer)
        && datagram.size() >= Message::Size
        && Be32(datagram.data() + Message::OriginateOffset) == token
        && Be32(datagram.data() + Message::OriginateOffset + 4) == 0;
    FUZZ_CHECK(IsReply(latest, from, datagram) == expectReply);

    Recorder analysis(datagram);
    analysis.Take(Analyse(latest, from, datagram, receiveTick, receiveTime));
    const std::vector<std::string> &lines = analysis.Lines();
    if (!expectReply) {
        FUZZ_CHECK(lines.size() == 1 && analysis.DumpsAt().empty());
        return 0;
    }

    // The warnings come first, right after the entry's first line.
    const std::vector<std::string> warnings = ExpectedWarnings(datagram, alreadyAnswered);
    FUZZ_CHECK(lines.size() >= 6 + warnings.size());
    FUZZ_CHECK(lines[0] == "■ メッセージを受信しました");
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const std::string &line = lines[1 + i];
        // Lines with a figure, a meaning or fields end in a parenthesis the oracle leaves to the code.
        if (warnings[i].ends_with("(") || warnings[i].ends_with("= "))
            FUZZ_CHECK(line.starts_with(warnings[i]) && line.ends_with(")"));
        else
            FUZZ_CHECK(line == warnings[i]);
    }
    const std::size_t figures = 1 + warnings.size();
    if (validClock)
        FUZZ_CHECK(ShowsReceiveTime(lines[figures + 3], receiveTime));
    // The correction note appears exactly when the round trip took over a second.
    const bool slow = std::uint32_t(receiveTick - token) > 1000;
    const std::size_t verdictAt = figures + (slow ? 5 : 4);
    FUZZ_CHECK(lines.size() > verdictAt);
    FUZZ_CHECK(lines[figures + 4].starts_with("\t(サーバー時刻は") == slow);
    FUZZ_CHECK(lines[verdictAt].starts_with("\tローカル時刻はサーバー時刻"));
    const std::size_t end = CheckReport(analysis, verdictAt + 1, datagram);
    FUZZ_CHECK(end + 1 == lines.size());
    FUZZ_CHECK(lines.back().empty());
    return 0;
}
