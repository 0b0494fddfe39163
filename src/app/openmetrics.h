#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What one server's address gave in a run, for the OpenMetrics exposition.
struct MetricsEntry {
    std::string server;  // the host as given
    std::string address; // empty when no address was tried (the name did not resolve)
    std::optional<std::uint16_t> port;
    std::int64_t checkUnixNs = 0; // when the outcome was known
    bool usable = false;
    bool authenticated = false; // by Network Time Security
    // A reply's figures in seconds; none without a reply. Offset and delay
    // only from a usable one.
    std::optional<double> offset, delay, roundTrip, rootDistance;
    std::optional<int> stratum;
    std::optional<bool> falseticker; // given several servers that agreed
};

// One OpenMetrics text exposition (for the node exporter's textfile
// collector): the families sntp_offset_seconds, sntp_delay_seconds,
// sntp_round_trip_seconds, sntp_root_distance_seconds, sntp_stratum,
// sntp_usable, sntp_nts_authenticated, sntp_check_timestamp_seconds and,
// from several servers that agreed, sntp_falseticker, each with TYPE, UNIT
// (for seconds) and HELP, one sample
// per entry labelled by server, address and port; "# EOF" last. An entry's
// unknown figures are left out of their families.
std::string OpenMetricsExposition(const std::vector<MetricsEntry> &entries);
