#include "openmetrics.h"

#include <exchange/samples.h>

#include <array>
#include <charconv>
#include <functional>

namespace {
// A label value: backslash, quote and line feed escaped.
std::string LabelValue(const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string Number(double value)
{
    std::array<char, 32> text;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string Labels(const MetricsEntry &entry)
{
    return "{server=\"" + LabelValue(entry.server) + "\",address=\"" + LabelValue(entry.address) + "\",port=\""
        + (entry.port ? std::to_string(*entry.port) : "") + "\"}";
}

struct Family {
    const char *name;
    const char *unit; // nullptr: none
    const char *help;
    std::function<std::optional<std::string>(const MetricsEntry &)> value; // as written
};

std::optional<std::string> Figure(std::optional<double> value)
{
    return value ? std::optional<std::string>(Number(*value)) : std::nullopt;
}

std::string Flag(bool flag)
{
    return flag ? "1" : "0";
}
} // namespace

std::string OpenMetricsExposition(const std::vector<MetricsEntry> &entries)
{
    const Family families[] = {
        {"sntp_offset_seconds", "seconds", "How far the local clock is behind the server's (negative: ahead).",
         [](const MetricsEntry &e) { return Figure(e.offset); }},
        {"sntp_delay_seconds", "seconds", "The round trip less the time the server held the request.",
         [](const MetricsEntry &e) { return Figure(e.delay); }},
        {"sntp_round_trip_seconds", "seconds", "From the request leaving to the reply arriving.",
         [](const MetricsEntry &e) { return Figure(e.roundTrip); }},
        {"sntp_root_distance_seconds", "seconds", "The server's root delay / 2 plus its root dispersion.",
         [](const MetricsEntry &e) { return Figure(e.rootDistance); }},
        {"sntp_stratum", nullptr, "The server's stratum.",
         [](const MetricsEntry &e) {
             return e.stratum ? std::optional<std::string>(std::to_string(*e.stratum)) : std::nullopt;
         }},
        {"sntp_usable", nullptr, "1 when a reply could give a verdict, else 0.",
         [](const MetricsEntry &e) { return std::optional<std::string>(Flag(e.usable)); }},
        {"sntp_nts_authenticated", nullptr, "1 when the reply was authenticated by Network Time Security, else 0.",
         [](const MetricsEntry &e) { return std::optional<std::string>(Flag(e.authenticated)); }},
        {"sntp_check_timestamp_seconds", "seconds", "When the check's outcome was known, in Unix time.",
         // to the nanosecond, which a double does not hold
         [](const MetricsEntry &e) { return std::optional<std::string>(NanosecondsAsSeconds(e.checkUnixNs)); }},
        {"sntp_falseticker", nullptr, "1 when the server's interval missed the one the others agreed on, else 0.",
         [](const MetricsEntry &e) {
             return e.falseticker ? std::optional<std::string>(Flag(*e.falseticker)) : std::nullopt;
         }},
    };
    std::string text;
    for (const Family &family : families) {
        std::string samples;
        for (const MetricsEntry &entry : entries) {
            if (const auto value = family.value(entry))
                samples += family.name + Labels(entry) + ' ' + *value + '\n';
        }
        if (samples.empty())
            continue; // a family with no sample says nothing
        const std::string name = family.name;
        text += "# TYPE " + name + " gauge\n";
        if (family.unit)
            text += "# UNIT " + name + ' ' + family.unit + '\n';
        text += "# HELP " + name + ' ' + family.help + '\n' + samples;
    }
    return text + "# EOF";
}
