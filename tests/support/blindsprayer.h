#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>

// A forger who never sees a request. From a raw socket, as if from the server
// at 127.0.0.1:`serverPort`, it sprays every other UDP port on loopback (any
// local user can read them in /proc/net/udp) with replies that guess the tick
// token: originate seconds around the uptime in milliseconds, fraction 0. Their
// clock reads `forgedAheadSeconds` ahead of this one; with `deny` they are a
// Kiss-o'-Death DENY instead. For a network namespace of a test's own only.
class BlindSprayer {
public:
    BlindSprayer(quint16 serverPort, double forgedAheadSeconds, bool deny = false);
    ~BlindSprayer();
    BlindSprayer(const BlindSprayer &) = delete;
    BlindSprayer &operator=(const BlindSprayer &) = delete;

    // Why no raw socket could be had; empty while it sprays.
    QString Error() const { return error; }
    // Forged datagrams sent so far.
    quint64 Sent() const { return sent.load(); }

private:
    void Spray();

    const quint16 serverPort;
    const double forgedAheadSeconds;
    const bool deny;
    int socket = -1;
    QString error;
    std::atomic<bool> stop{false};
    std::atomic<quint64> sent{0};
    std::thread thread;
};
