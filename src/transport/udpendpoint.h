#pragma once

#include "datagramendpoint.h"
#include "datagramreader.h"
#include "udpsocket.h"

#include <platform/clock.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

// The UDP endpoint the window and the command line host. It owns one socket,
// bound to any local address (IPv6 and IPv4 where the machine has both), whose
// datagrams a reader thread drains at the machine's pace, and from which
// that thread also sends; it reports what happens only through its signals.
// Sent carries the kernel's transmit timestamp where the kernel gives one in
// time.
class UdpEndpoint : public DatagramEndpoint {
    Q_OBJECT

public:
    // Datagrams announced per turn of the event loop, so a flood cannot starve it.
    static constexpr std::size_t MaxDatagramsPerTurn = 64;
    // How long Sent waits for the kernel's transmit timestamp before it goes without.
    static constexpr int StampWaitMs = 20;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    // The kernel's timestamps are then not used.
    void SetClock(ClockSource clock) override;
    // Replaces the cap of the queue between the reader and this thread (tests).
    void SetQueueLimits(DatagramReader::Limits limits);

    void Open(std::uint16_t localPort) override;
    void Close() override;
    std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload) override;
    void Expect(std::optional<SocketAddress> peer) override;
    std::uint64_t StopCountingLosses() override;
    bool IsOpen() const override { return socket != nullptr; }
    bool DualStack() const override { return socket && socket->DualStack(); }

    // The bound local port, 0 when not open.
    quint16 LocalPort() const { return socket ? socket->LocalPort() : 0; }
    // What the reader has seen since the last Open (tests and benchmarks).
    DatagramReader::Counters ReaderTotals() const { return reader ? reader->Totals() : DatagramReader::Counters{}; }

private:
    // A send whose Sent is still to come.
    struct SendDue {
        std::uint32_t key;              // its transmit stamp's
        std::int64_t startedMonotonicNs; // read right before it went
    };

    // Starts the reader on the open socket; when it cannot start, the socket
    // is released and WsError reports why.
    bool StartReader();
    void Failed(int number, const QString &description);
    void Release();
    // The eventfd and its notifier, made once; an error when they cannot be.
    std::error_code MakeWake();
    // From the reader's wake, and again after a full batch: one turn's worth of events.
    void Deliver();
    void Wake() const;
    // The kernel's stamp, if the one awaited has come.
    void TakeStamp();
    void ReportSent(qint64 kernelTransmitNs);
    bool Stamping() const { return kernelTimestamps && socket && socket->Timestamps(); }
    void Later(void (UdpEndpoint::*event)());

    ClockSource clock = ReadClocks;
    bool kernelTimestamps = true;
    DatagramReader::Limits queueLimits;
    std::optional<SocketAddress> expected;
    std::unique_ptr<UdpSocket> socket;
    // The reader's wake: an eventfd written from its thread, which allocates nothing and cannot throw.
    int wakeEvent = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier;
    std::unique_ptr<DatagramReader> reader; // declared after the socket and the wake: goes first
    // What one turn announces, reused so that a datagram costs no allocation.
    std::vector<ReceivedDatagram> batch = std::vector<ReceivedDatagram>(MaxDatagramsPerTurn);
    std::optional<SendDue> sentDue; // Sent comes before any datagram that may have followed the send
    std::uint32_t sends = 0;        // on this socket: the key of the next send's stamp
    std::size_t unannounced = 0;    // of the batch being delivered
    std::uint64_t opens = 0;        // moves on each release, so that a delivery sees a Close under it
    QTimer stampWait;
};
