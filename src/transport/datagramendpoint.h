#pragma once

#include "datagramqueue.h"
#include "udpsocket.h"

#include <platform/clock.h>
#include <platform/socketaddress.h>

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

// What a check needs of a UDP endpoint: open, send, close and five events.
// UdpEndpoint is the real one; tests put their own in its place. Events are
// delivered one at a time on the endpoint's thread, after the call that
// caused them.
class DatagramEndpoint : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Binds `localPort` (0: any free port). Success is reported by Ready, failure by WsError.
    virtual void Open(std::uint16_t localPort) = 0;
    // Releases the socket and reports Closed.
    virtual void Close() = 0;
    // Sends one datagram now. A failure is returned; success is reported by Sent.
    virtual std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload) = 0;
    // Datagrams from `peer` are the awaited reply: they are not to be lost to
    // a flood from others. Empty: nothing is awaited.
    virtual void Expect(std::optional<SocketAddress> peer) = 0;

    // Replaces the clocks that stamp arrivals (tests).
    virtual void SetClock(ClockSource clock) = 0;

    // For the end of a run, before Close: stops reading, and counts as lost
    // what was read and never announced, with the losses not yet reported by
    // Dropped, so that none goes untold.
    virtual std::uint64_t StopCountingLosses() { return 0; }

    virtual bool IsOpen() const = 0;
    // Whether IPv6 addresses can be sent to as well as IPv4.
    virtual bool DualStack() const = 0;

signals:
    void Ready();
    // `kernelTransmitNs`: when the datagram left, by the kernel's transmit
    // timestamp (UTC, Unix nanoseconds); 0 where the kernel gave none.
    void Sent(qint64 kernelTransmitNs);
    void Received(const ReceivedDatagram &datagram);
    void Closed();
    void WsError(int number, const QString &description);
    // Datagrams lost since the last report: the reader's queue was full, or the kernel's buffer.
    void Dropped(quint64 count);
};
