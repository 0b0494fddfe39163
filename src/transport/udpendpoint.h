#pragma once

#include "datagramendpoint.h"
#include "datagramreader.h"
#include "udpsocket.h"

#include <platform/clock.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// The UDP endpoint the window hosts. It owns one socket, bound to any local
// address (IPv6 and IPv4 where the machine has both), whose datagrams a
// reader thread drains at the machine's pace; it reports what happens only
// through its signals.
class UdpEndpoint : public DatagramEndpoint {
    Q_OBJECT

public:
    // Datagrams announced per turn of the event loop, so a flood cannot starve it.
    static constexpr std::size_t MaxDatagramsPerTurn = 64;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    // The kernel's receive timestamps are then not used.
    void SetClock(ClockSource clock) override;
    // Replaces the cap of the queue between the reader and this thread (tests).
    void SetQueueLimits(DatagramReader::Limits limits);

    void Open(std::uint16_t localPort) override;
    void Close() override;
    std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload) override;
    void Expect(std::optional<SocketAddress> peer) override { expected = std::move(peer); }
    bool IsOpen() const override { return socket != nullptr; }
    bool DualStack() const override { return socket && socket->DualStack(); }

    // The bound local port, 0 when not open.
    quint16 LocalPort() const { return socket ? socket->LocalPort() : 0; }
    // What the reader has seen since the last Open (tests and benchmarks).
    DatagramReader::Counters ReaderTotals() const { return reader ? reader->Totals() : DatagramReader::Counters{}; }

private:
    // Starts the reader on the open socket; when it cannot start, the socket
    // is released and WsError reports why.
    bool StartReader();
    void Failed(int number, const QString &description);
    void Release();
    void PostDelivery();
    void Deliver();
    void ReportSent();
    void Later(void (UdpEndpoint::*event)());

    ClockSource clock = ReadClocks;
    bool kernelTimestamps = true;
    DatagramReader::Limits queueLimits;
    std::unique_ptr<UdpSocket> socket;
    std::unique_ptr<DatagramReader> reader; // declared after the socket: goes first
    // One delivery at a time waits in the event queue, so a turn announces one batch at most.
    std::atomic<bool> deliveryPosted = false;
    // A send has gone out and its Sent is still to come: it comes before any datagram that follows.
    bool sentDue = false;
    std::optional<SocketAddress> expected;
};
