#pragma once

#include <QHostAddress>

#include <optional>

// One bare client request, to see whether a test server is up yet and what
// it says about itself: the reply's stratum, or nothing when no 48-byte
// reply came within `timeoutMs`.
std::optional<int> ProbeStratum(const QHostAddress &address, quint16 port, int timeoutMs = 200);

// Whether a TCP connection to `port` is taken within `timeoutMs`: a
// key-exchange server that is up.
bool AcceptsTcp(const QHostAddress &address, quint16 port, int timeoutMs = 200);
