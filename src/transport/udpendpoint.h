#pragma once

#include "datagramreader.h"
#include "udpsocket.h"

#include <platform/clock.h>

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// The UDP endpoint the window hosts. It owns one socket, bound to any local
// address (IPv6 and IPv4 where the machine has both), whose datagrams a
// reader thread drains at the machine's pace; it reports what happens only
// through its signals, each delivered one at a time on its own thread, after
// the call that caused it.
class UdpEndpoint : public QObject {
    Q_OBJECT

public:
    // Datagrams announced per turn of the event loop, so a flood cannot starve it.
    static constexpr std::size_t MaxDatagramsPerTurn = 64;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    // Replaces the clocks that stamp arrivals (tests); the kernel's receive
    // timestamps are then not used.
    void SetClock(ClockSource clock);
    // Replaces the cap of the queue between the reader and this thread (tests).
    void SetQueueLimits(DatagramReader::Limits limits);

    // Binds the local port given as decimal text ("0": any free port).
    // Success is reported by Ready, failure by WsError.
    void Open(const QString &localPort);

    // Releases the socket and reports Closed.
    void Close();

    // Sends one datagram now. A failure is returned; success is reported by Sent.
    std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload);

    bool IsOpen() const { return socket != nullptr; }
    bool DualStack() const { return socket && socket->DualStack(); }
    // The bound local port, 0 when not open.
    quint16 LocalPort() const { return socket ? socket->LocalPort() : 0; }
    // What the reader has seen since the last Open (tests and benchmarks).
    DatagramReader::Counters ReaderTotals() const { return reader ? reader->Totals() : DatagramReader::Counters{}; }

signals:
    void Ready();
    void Sent();
    void Received(const ReceivedDatagram &datagram);
    void Closed();
    void WsError(int number, const QString &description);
    // Datagrams lost since the last report: the reader's queue was full, or the kernel's buffer.
    void Dropped(quint64 count);

private:
    void StartReader();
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
};
