#include "jsonline.h"

#include <exchange/header.h>
#include <exchange/precise.h>
#include <exchange/report.h>
#include <exchange/samples.h>
#include <exchange/timescale.h>
#include <platform/calendar.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
std::string Quoted(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            std::array<char, 8> escape;
            std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
            quoted += escape.data();
        } else {
            quoted += c; // UTF-8 passes through
        }
    }
    return quoted + '"';
}

// Shortest text that reads back as the same double; never a locale's comma.
std::string Number(double value)
{
    std::array<char, 32> text;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string Boolean(bool value)
{
    return value ? "true" : "false";
}

// The log's warnings on an unusable reply ("★…" lines), without their marks.
std::string Warnings(const Reply &reply)
{
    LogLines entry;
    ReportResponse(reply, entry);
    const std::string mark = "★";
    std::string text;
    for (const std::string &line : entry) {
        if (line.rfind(mark, 0) == 0)
            text += line.substr(mark.size());
    }
    return text;
}

class JsonObject {
public:
    JsonObject &Add(std::string_view name, const std::string &json)
    {
        text += (text.empty() ? "{" : ", ") + Quoted(std::string(name)) + ": " + json;
        return *this;
    }
    std::string Close() const { return text + "}"; }

private:
    std::string text;
};

// Every line's keys, in their order; a line that does not know one has null.
constexpr std::array<std::string_view, 30> LineKeys = {
    "time", "server", "address", "port", "error", "message", "version", "leap", "mode", "stratum", "refid",
    "poll", "precision", "root_delay", "root_dispersion", "t1", "t2", "t3", "t4", "round_trip", "delay",
    "offset", "kod", "synchronised", "usable", "repeated", "late", "t1_source", "interleaved", "nts",
};

class JsonLine {
public:
    JsonLine &Set(std::string_view name, std::string json)
    {
        const auto key = std::find(LineKeys.begin(), LineKeys.end(), name);
        assert(key != LineKeys.end());
        values[std::size_t(key - LineKeys.begin())] = std::move(json);
        return *this;
    }
    std::string Close() const
    {
        JsonObject object;
        for (std::size_t i = 0; i < LineKeys.size(); ++i)
            object.Add(LineKeys[i], values[i] ? *values[i] : "null");
        return object.Close();
    }

private:
    std::array<std::optional<std::string>, LineKeys.size()> values;
};

// ISO 8601 in UTC to the second, as certificates state their validity.
std::string UtcDateTime(std::int64_t unixSeconds)
{
    const CivilTime t = CivilTimeAt(unixSeconds);
    std::array<char, 40> text;
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text.data();
}

// What the key exchange behind an authentic reply gave; its keys and cookies
// themselves never come here, only how many cookies are in hand.
std::string NtsJson(const NtsSummary &nts)
{
    const std::string certificate = JsonObject()
                                        .Add("subject", Quoted(nts.certificate.subjectCommonName.Showable()))
                                        .Add("issuer", Quoted(nts.certificate.issuerCommonName.Showable()))
                                        .Add("not_after", Quoted(UtcDateTime(nts.certificate.notAfter)))
                                        .Close();
    return JsonObject()
        .Add("authenticated", Boolean(true))
        .Add("ke_ms", nts.keyExchangeMs ? std::to_string(*nts.keyExchangeMs) : "null")
        .Add("cookies", std::to_string(nts.cookies))
        .Add("aead", Quoted(NtsAeadName))
        .Add("certificate", certificate)
        .Add("ntp_server", Quoted(nts.ntpServer))
        .Close();
}
} // namespace

std::string ReplyJson(const Reply &reply)
{
    const ReplyHeader &h = reply.header;
    const bool usable = reply.usability.Usable();
    const PreciseComparison figures =
        ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
    JsonLine line;
    if (!usable)
        line.Set("error", Quoted("unusable")).Set("message", Quoted(Warnings(reply)));
    // An unusable reply's timestamps are what came; an offset or delay made from them is not.
    if (usable)
        line.Set("delay", NanosecondsAsSeconds(figures.delay)).Set("offset", NanosecondsAsSeconds(figures.offset));
    return line.Set("time", Quoted(IsoWallClockTime(reply.t4.UnixNs())))
        .Set("server", Quoted(reply.server))
        .Set("address", Quoted(reply.from.HostText()))
        .Set("port", std::to_string(reply.from.Port()))
        .Set("version", std::to_string(h.version))
        .Set("leap", std::to_string(h.leap))
        .Set("mode", std::to_string(h.mode))
        .Set("stratum", std::to_string(h.stratum))
        .Set("refid", Quoted(ReferenceIdText(h)))
        .Set("poll", std::to_string(h.poll))
        .Set("precision", std::to_string(h.precision))
        .Set("root_delay", Number(h.rootDelay))
        .Set("root_dispersion", Number(h.rootDispersion))
        .Set("t1", NanosecondsAsSeconds(reply.t1.UnixNs()))
        .Set("t2", NanosecondsAsSeconds(reply.t2.UnixNs()))
        .Set("t3", NanosecondsAsSeconds(reply.t3.UnixNs()))
        .Set("t4", NanosecondsAsSeconds(reply.t4.UnixNs()))
        .Set("round_trip", NanosecondsAsSeconds(figures.roundTrip))
        .Set("kod", reply.kissCode ? Quoted(*reply.kissCode) : "null")
        .Set("synchronised", Boolean(!reply.usability.Unsynchronised()))
        .Set("usable", Boolean(usable))
        .Set("repeated", Boolean(reply.repeated))
        .Set("late", Boolean(reply.late))
        .Set("t1_source", Quoted(reply.t1ByKernel ? "kernel" : "user"))
        .Set("interleaved", Boolean(reply.interleaved))
        .Set("nts", reply.nts ? NtsJson(*reply.nts) : "null")
        .Close();
}

std::string FailureJson(const std::string &server, const std::string &code, const std::string &message,
                        const std::optional<SocketAddress> &address, std::int64_t atUnixNs)
{
    JsonLine line;
    line.Set("time", Quoted(IsoWallClockTime(atUnixNs)))
        .Set("server", Quoted(server))
        .Set("error", Quoted(code))
        .Set("message", Quoted(message))
        .Set("usable", Boolean(false));
    if (address)
        line.Set("address", Quoted(address->HostText())).Set("port", std::to_string(address->Port()));
    return line.Close();
}

std::string ConsensusJson(const ConsensusReport &report)
{
    const auto &result = report.Result();
    std::string truechimers, falsetickers;
    for (std::size_t i = 0; i < report.Candidates().size(); ++i) {
        const ConsensusReport::Candidate &candidate = report.Candidates()[i];
        const std::string server = JsonObject()
                                       .Add("server", Quoted(candidate.server))
                                       .Add("address", Quoted(candidate.address.HostText()))
                                       .Add("port", std::to_string(candidate.address.Port()))
                                       .Add("offset", Number(candidate.interval.offset))
                                       .Add("bound", Number(candidate.interval.bound))
                                       .Close();
        // Without an agreement no one is known to be wrong.
        std::string &list = !result || result->truechimer[i] ? truechimers : falsetickers;
        list += (list.empty() ? "" : ", ") + server;
    }
    const std::string consensus = JsonObject()
                                      .Add("agreed", Boolean(result.has_value()))
                                      .Add("low", result ? Number(result->low) : "null")
                                      .Add("high", result ? Number(result->high) : "null")
                                      .Add("truechimers", "[" + (result ? truechimers : "") + "]")
                                      .Add("falsetickers", "[" + falsetickers + "]")
                                      .Close();
    return JsonObject().Add("consensus", consensus).Close();
}

std::string SummaryJson(const ServerStatistics &server, int requests)
{
    const std::optional<Drift> &drift = server.drift;
    const std::string summary = JsonObject()
                                    .Add("server", Quoted(server.server))
                                    .Add("port", std::to_string(server.port))
                                    .Add("requests", std::to_string(requests))
                                    .Add("n", std::to_string(server.statistics.n))
                                    .Add("lost", std::to_string(server.statistics.lost))
                                    .Add("drift_ppm", drift ? Number(drift->ppm) : "null")
                                    .Add("drift_ppm_error", drift ? Number(drift->ppmError) : "null")
                                    .Close();
    return JsonObject().Add("summary", summary).Close();
}
