#pragma once

#include <exchange/session.h>

#include <string>

// The command line's JSON Lines: one object per request, on one line.

// An analysed reply: header fields, the four timestamps as Unix seconds to
// the nanosecond, and the figures derived from them.
std::string ReplyJson(const Reply &reply);

// A request that got no reply: {"server": ..., "error": ...}.
std::string FailureJson(const std::string &server, const std::string &error);
