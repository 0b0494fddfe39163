#include "pluginstatus.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {
constexpr double Infinity = std::numeric_limits<double>::infinity();

// A whole decimal number in the C locale, as the plugins read it.
std::optional<double> Number(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

const char *StatusWord(PluginStatus status)
{
    switch (status) {
    case PluginStatus::Ok: return "OK";
    case PluginStatus::Warning: return "WARNING";
    case PluginStatus::Critical: return "CRITICAL";
    case PluginStatus::Unknown: break;
    }
    return "UNKNOWN";
}

std::string Printed(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Performance data holds numbers only: never "inf".
std::string ThresholdFigure(const PluginRange &range, const char *format = "%f")
{
    return Printed(format, std::isfinite(range.end) ? range.end : 0);
}

// "stratum=2", or with thresholds "stratum=2;3;5;", a threshold not given left empty.
std::string StratumData(const PluginThresholds &thresholds, int stratum)
{
    std::string data = "stratum=" + std::to_string(stratum);
    if (!thresholds.JudgesStratum())
        return data;
    for (const auto &range : {thresholds.stratumWarning, thresholds.stratumCritical})
        data += ";" + (range ? ThresholdFigure(*range, "%g") : "");
    return data + ";";
}
} // namespace

bool PluginRange::Alerts(double value) const
{
    const bool within = value >= start && value <= end;
    return inside ? within : !within;
}

std::optional<PluginRange> ParsePluginRange(std::string_view text)
{
    PluginRange range;
    if (!text.empty() && text.front() == '@') {
        range.inside = true;
        text.remove_prefix(1);
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        const auto end = Number(text);
        if (!end)
            return std::nullopt;
        range.end = *end;
    } else {
        const std::string_view start = text.substr(0, colon);
        const std::string_view end = text.substr(colon + 1);
        if (start == "~") {
            range.start = -Infinity;
        } else if (const auto value = Number(start)) {
            range.start = *value;
        } else {
            return std::nullopt;
        }
        if (end.empty()) {
            range.end = Infinity;
        } else if (const auto value = Number(end)) {
            range.end = *value;
        } else {
            return std::nullopt;
        }
    }
    if (range.start > range.end)
        return std::nullopt;
    return range;
}

PluginStatus StatusOfOffset(const PluginThresholds &thresholds, double offsetSeconds)
{
    const double magnitude = std::fabs(offsetSeconds);
    if (thresholds.critical.Alerts(magnitude))
        return PluginStatus::Critical;
    if (thresholds.warning.Alerts(magnitude))
        return PluginStatus::Warning;
    return PluginStatus::Ok;
}

PluginStatus StatusOfReply(const PluginThresholds &thresholds, double offsetSeconds, int stratum)
{
    PluginStatus stratumStatus = PluginStatus::Ok;
    if (thresholds.stratumCritical && thresholds.stratumCritical->Alerts(stratum))
        stratumStatus = PluginStatus::Critical;
    else if (thresholds.stratumWarning && thresholds.stratumWarning->Alerts(stratum))
        stratumStatus = PluginStatus::Warning;
    return std::max(StatusOfOffset(thresholds, offsetSeconds), stratumStatus);
}

std::string OffsetLine(PluginStatus status, const PluginThresholds &thresholds, double offsetSeconds,
                       const ReplyFigures &figures)
{
    return std::string("NTP ") + StatusWord(status) + ": Offset " + Printed("%.10g", offsetSeconds) + " secs"
        + (thresholds.JudgesStratum() ? ", stratum " + std::to_string(figures.stratum) : "")
        + "|offset=" + Printed("%f", offsetSeconds) + "s;" + ThresholdFigure(thresholds.warning) + ";"
        + ThresholdFigure(thresholds.critical) + "; rtt=" + Printed("%f", figures.roundTripSeconds) + "s "
        + StratumData(thresholds, figures.stratum)
        + (figures.authenticated ? std::string(" nts=") + (*figures.authenticated ? "1" : "0") : "");
}

std::string ConsensusLine(PluginStatus status, const PluginThresholds &thresholds, double offsetSeconds,
                          int truechimers, const std::vector<std::string> &falsetickers)
{
    std::string named;
    for (const std::string &falseticker : falsetickers)
        named += (named.empty() ? ", falsetickers: " : ", ") + falseticker;
    return std::string("NTP ") + StatusWord(status) + ": Offset " + Printed("%.10g", offsetSeconds) + " secs" + named
        + "|offset=" + Printed("%f", offsetSeconds) + "s;" + ThresholdFigure(thresholds.warning) + ";"
        + ThresholdFigure(thresholds.critical) + "; truechimers=" + std::to_string(truechimers)
        + " falsetickers=" + std::to_string(falsetickers.size());
}

std::string OffsetUnknownLine(PluginStatus status, const std::string &reason)
{
    return std::string("NTP ") + StatusWord(status) + ": Offset unknown (" + reason + ")|";
}

std::string NoResponseLine()
{
    return "NTP CRITICAL: No response from NTP server";
}

std::string NtsFailedLine(const std::string &code)
{
    return "NTP CRITICAL: NTS failed (" + code + ")|nts=0";
}

std::string UnknownLine(const std::string &reason)
{
    return "NTP UNKNOWN: " + reason;
}
