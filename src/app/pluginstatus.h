#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The monitoring-plugin mode (-w, -c): thresholds in the plugins' range
// syntax, the status they give an offset, and the one line a monitoring
// system (Nagios, Icinga, Naemon, Sensu) parses, in that convention's English.

// The plugins' exit statuses.
enum class PluginStatus { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "[@]start:end": a value alerts outside start..end (both included), or with
// "@" inside it. "10" is 0:10, "10:" has no end, "~" as start is minus infinity.
struct PluginRange {
    double start = 0;
    double end = 0;
    bool inside = false; // "@": alert inside the range
    bool Alerts(double value) const;
};

// The range `text` stands for; none when it is not one.
std::optional<PluginRange> ParsePluginRange(std::string_view text);

// check_ntp_time's defaults: warning above 60 s, critical above 120 s.
inline constexpr double DefaultWarningSeconds = 60;
inline constexpr double DefaultCriticalSeconds = 120;

struct PluginThresholds {
    PluginRange warning{0, DefaultWarningSeconds};
    PluginRange critical{0, DefaultCriticalSeconds};
    // -W, -C: on the server's stratum, as check_ntp_peer has them; none by default.
    std::optional<PluginRange> stratumWarning;
    std::optional<PluginRange> stratumCritical;
    bool JudgesStratum() const { return stratumWarning || stratumCritical; }
};

// Everything the plugin mode is told besides the host.
struct PluginOptions {
    PluginThresholds thresholds;
    // -o: added to each measured offset before it is judged and shown, as
    // check_ntp_time adds its expected offset.
    double timeOffsetSeconds = 0;
    bool quiet = false; // -q: an offset that cannot be known is UNKNOWN, not CRITICAL
    PluginStatus OffsetUnknownStatus() const { return quiet ? PluginStatus::Unknown : PluginStatus::Critical; }
};

// Critical before warning, on |offset|.
PluginStatus StatusOfOffset(const PluginThresholds &thresholds, double offsetSeconds);
// The worse of the offset's status and the stratum's.
PluginStatus StatusOfReply(const PluginThresholds &thresholds, double offsetSeconds, int stratum);

// What a usable reply adds to the performance data after the offset.
struct ReplyFigures {
    double roundTripSeconds;
    int stratum;
    std::optional<bool> authenticated{}; // with --nts: "nts=1", or "nts=0"
};

// "NTP OK: Offset -2.1e-05 secs|offset=-0.000021s;60.000000;120.000000; rtt=…s stratum=2 [nts=1]",
// `status` being StatusOfReply's. The thresholds' figures are the ends of
// their ranges; an open end is 0, as check_ntp_time writes it. With stratum
// thresholds the text adds ", stratum 2" and the stratum its figures: "stratum=2;3;5;".
std::string OffsetLine(PluginStatus status, const PluginThresholds &thresholds, double offsetSeconds,
                       const ReplyFigures &figures);
// Several servers' agreed offset (the midpoint of their interval), each
// falseticker named: "NTP WARNING: Offset 1.5e-06 secs, falsetickers: d.example|offset=0.000002s;0.500000;1.000000;
// truechimers=3 falsetickers=1".
std::string ConsensusLine(PluginStatus status, const PluginThresholds &thresholds, double offsetSeconds,
                          int truechimers, const std::vector<std::string> &falsetickers);
// A reply that cannot be used, with why in a few ASCII words:
// "NTP CRITICAL: Offset unknown (KoD RATE)|".
std::string OffsetUnknownLine(PluginStatus status, const std::string &reason);
// No reply in time, or the request could not be sent.
std::string NoResponseLine();
// Network Time Security gave no keys, or no authentic request could be made: its code.
std::string NtsFailedLine(const std::string &code);
// Not a check at all: a name that does not resolve, bad arguments.
std::string UnknownLine(const std::string &reason);
