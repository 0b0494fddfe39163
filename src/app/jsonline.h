#pragma once

#include "consensusreport.h"

#include <exchange/reply.h>
#include <exchange/samples.h>

#include <cstdint>
#include <optional>
#include <string>

// The command line's JSON Lines: one object per request, on one line. Every
// line has the same keys in the same order, null where it does not know one,
// and "time" first: when the outcome was known, in ISO 8601 in the UTC+9
// frame to the nanosecond.

// An analysed reply, "time" being its arrival: header fields, the four
// timestamps as Unix seconds to the nanosecond, the figures derived from
// them, and whether it is usable, repeated or late. An unusable one has
// "error": "unusable" and the log's warnings as "message", so that scripts
// find every failure by "error", and no "offset" or "delay": a figure made
// from timestamps that cannot be trusted is none.
// "nts" is null without Network Time Security, else what its key exchange
// gave: "ke_ms" (null when cookies were in hand), "cookies", "aead", the
// server's "certificate" (its names as shown in the log, "not_after" in
// ISO 8601 UTC) and "ntp_server".
std::string ReplyJson(const Reply &reply);

// A request that got no reply at `atUnixNs`: "server", "error" (a stable
// code), "message" (the Japanese description), "usable": false, and
// "address" and "port" when an address was tried.
std::string FailureJson(const std::string &server, const std::string &code, const std::string &message,
                        const std::optional<SocketAddress> &address, std::int64_t atUnixNs);

// The run's last line given several servers: {"consensus": {"agreed", "low",
// "high", "truechimers", "falsetickers"}}, the bounds null when none agreed,
// each server as {"server", "address", "port", "offset", "bound"}.
std::string ConsensusJson(const ConsensusReport &report);

// After a host's requests, when there were more than one, a line for each
// server asked: {"summary": {"server", "port", "requests", "n", "lost",
// "drift_ppm", "drift_ppm_error"}}, "n" its usable samples, "lost" the
// requests that gave none, and the drift null until MinDriftSamples samples
// span MinDriftSpanSeconds; "drift_ppm" is positive when the local clock runs fast.
std::string SummaryJson(const ServerStatistics &server, int requests);
