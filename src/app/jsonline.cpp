#include "jsonline.h"

#include <exchange/header.h>
#include <exchange/precise.h>
#include <exchange/report.h>
#include <exchange/samples.h>
#include <platform/calendar.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    JsonObject &Add(const char *name, const std::string &json)
    {
        text += (text.empty() ? "{" : ", ") + Quoted(name) + ": " + json;
        return *this;
    }
    std::string Close() const { return text + "}"; }

private:
    std::string text;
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
    const PreciseComparison figures =
        ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
    JsonObject object;
    if (!reply.usability.Usable())
        object.Add("error", Quoted("unusable")).Add("message", Quoted(Warnings(reply)));
    return object
        .Add("server", Quoted(reply.server))
        .Add("address", Quoted(reply.from.HostText()))
        .Add("port", std::to_string(reply.from.Port()))
        .Add("version", std::to_string(h.version))
        .Add("leap", std::to_string(h.leap))
        .Add("mode", std::to_string(h.mode))
        .Add("stratum", std::to_string(h.stratum))
        .Add("refid", Quoted(ReferenceIdText(h)))
        .Add("poll", std::to_string(h.poll))
        .Add("precision", std::to_string(h.precision))
        .Add("root_delay", Number(h.rootDelay))
        .Add("root_dispersion", Number(h.rootDispersion))
        .Add("t1", NanosecondsAsSeconds(reply.t1.UnixNs()))
        .Add("t2", NanosecondsAsSeconds(reply.t2.UnixNs()))
        .Add("t3", NanosecondsAsSeconds(reply.t3.UnixNs()))
        .Add("t4", NanosecondsAsSeconds(reply.t4.UnixNs()))
        .Add("round_trip", NanosecondsAsSeconds(figures.roundTrip))
        .Add("delay", NanosecondsAsSeconds(figures.delay))
        .Add("offset", NanosecondsAsSeconds(figures.offset))
        .Add("kod", reply.kissCode ? Quoted(*reply.kissCode) : "null")
        .Add("synchronised", Boolean(!reply.usability.Unsynchronised()))
        .Add("usable", Boolean(reply.usability.Usable()))
        .Add("repeated", Boolean(reply.repeated))
        .Add("late", Boolean(reply.late))
        .Add("t1_source", Quoted(reply.t1ByKernel ? "kernel" : "user"))
        .Add("nts", reply.nts ? NtsJson(*reply.nts) : "null")
        .Close();
}

std::string FailureJson(const std::string &server, const std::string &code, const std::string &message,
                        const std::optional<SocketAddress> &address)
{
    JsonObject object;
    object.Add("server", Quoted(server)).Add("error", Quoted(code)).Add("message", Quoted(message));
    if (address)
        object.Add("address", Quoted(address->HostText())).Add("port", std::to_string(address->Port()));
    return object.Close();
}
