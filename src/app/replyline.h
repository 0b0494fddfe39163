#pragma once

#include <exchange/reply.h>

#include <string>

// The command line's default text: one line per reply, in the manner of
// ntpdig, for people and for grep:
//   2027-01-02 15:12:24.988731 (+0900) +0.000017 ± 0.000080秒 遅延 0.000160秒 ntp.example 192.0.2.1:123 s2 閏秒なし NTSなし ローカル時刻は誤差の範囲で合っています
// The arrival in the UTC+9 frame to the microsecond; the offset (positive when
// the local clock is behind) ± its error bound, half the delay plus the
// server's root distance; the delay; server, address, stratum, leap
// indicator, NTS and a short verdict. An unusable reply has no figures, only
// why it cannot be used.
std::string ReplyLine(const Reply &reply);

// Half the delay plus the root distance: how far the true offset may lie from
// the measured one (RFC 5905's bound on a sample).
double ErrorBoundSeconds(double delaySeconds, const ReplyHeader &header);
