#include "udpendpoint.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

UdpEndpoint::UdpEndpoint(QObject *parent)
    : DatagramEndpoint(parent)
{
    stampWait.setSingleShot(true);
    stampWait.setInterval(StampWaitMs);
    connect(&stampWait, &QTimer::timeout, this, [this] { ReportSent(0); });
}

UdpEndpoint::~UdpEndpoint()
{
    Release();
    wakeNotifier.reset();
    if (wakeEvent >= 0)
        close(wakeEvent);
}

void UdpEndpoint::SetClock(ClockSource replacement)
{
    clock = std::move(replacement);
    kernelTimestamps = false;
    if (socket)
        StartReader(); // a failure is reported by WsError
}

void UdpEndpoint::SetQueueLimits(DatagramReader::Limits limits)
{
    queueLimits = limits;
    if (socket)
        StartReader(); // a failure is reported by WsError
}

void UdpEndpoint::Later(void (UdpEndpoint::*event)())
{
    // Events reach their handlers from the event loop, after the call that caused them.
    QMetaObject::invokeMethod(this, [this, event] { emit(this->*event)(); }, Qt::QueuedConnection);
}

void UdpEndpoint::Open(std::uint16_t localPort)
{
    Release();
    int error = 0;
    socket = UdpSocket::Open(localPort, error);
    if (!socket) {
        Failed(error, QStringLiteral("ローカルポート「%1」でUDPソケットを開けません [%2]")
                          .arg(localPort)
                          .arg(QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    sends = 0;
    if (StartReader())
        Later(&UdpEndpoint::Ready);
}

void UdpEndpoint::Failed(int number, const QString &description)
{
    QMetaObject::invokeMethod(this, [this, number, description] { emit WsError(number, description); },
                              Qt::QueuedConnection);
}

std::error_code UdpEndpoint::MakeWake()
{
    if (wakeEvent >= 0)
        return {};
    wakeEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeEvent < 0)
        return std::error_code(errno, std::generic_category());
    wakeNotifier = std::make_unique<QSocketNotifier>(wakeEvent, QSocketNotifier::Read);
    connect(wakeNotifier.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t got = read(wakeEvent, &wakes, sizeof wakes);
        Deliver();
    });
    return {};
}

bool UdpEndpoint::StartReader()
{
    reader.reset();
    std::error_code error = MakeWake();
    if (!error) {
        // Called on the reader's thread; the reader is joined before the eventfd closes.
        auto wake = [this] { Wake(); };
        try {
            reader = std::make_unique<DatagramReader>(socket->Descriptor(), clock, kernelTimestamps, queueLimits,
                                                      std::move(wake));
            reader->Expect(expected);
            return true;
        } catch (const std::system_error &failure) {
            error = failure.code();
        } catch (const std::bad_alloc &) {
            error = std::make_error_code(std::errc::not_enough_memory);
        }
    }
    socket.reset();
    Failed(error.value(), QStringLiteral("受信スレッドを開始できません [%1]")
                              .arg(QString::fromLocal8Bit(error.message())));
    return false;
}

void UdpEndpoint::Wake() const
{
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which is a wake all the same.
    [[maybe_unused]] const ssize_t written = write(wakeEvent, &one, sizeof one);
}

void UdpEndpoint::Release()
{
    ++opens;
    reader.reset(); // joins the thread before its socket closes
    socket.reset();
}

void UdpEndpoint::Close()
{
    Release();
    Later(&UdpEndpoint::Closed);
}

std::uint64_t UdpEndpoint::StopCountingLosses()
{
    if (!reader)
        return 0;
    reader->Stop();
    ++opens; // a delivery under way announces no more: the rest of its batch is counted here
    std::uint64_t lost = std::exchange(unannounced, 0);
    // Not into the batch, which a handler on the way here may still be reading.
    std::vector<ReceivedDatagram> left(batch.size());
    for (std::size_t taken = left.size(); taken == left.size();) {
        taken = reader->Take(left);
        lost += taken;
    }
    return lost + reader->TakeDropped() + reader->TakeKernelDropsSinceRead();
}

void UdpEndpoint::Expect(std::optional<SocketAddress> peer)
{
    expected = std::move(peer);
    if (reader)
        reader->Expect(expected);
}

std::optional<SendFailure> UdpEndpoint::SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload)
{
    if (!socket)
        return SendFailure{SendError::Other, EBADF};
    const std::int64_t startedNs = Stamping() ? clock().monotonicNs : 0;
    if (Stamping())
        reader->AwaitStamp();
    // From the reader's thread, so that no thread of ours sleeps on the socket as the request leaves.
    std::optional<SendFailure> failure;
    reader->RunOnThread([&] { failure = socket->SendTo(to, payload); });
    if (failure)
        return failure;
    sentDue = SendDue{sends++, startedNs};
    if (Stamping())
        stampWait.start();
    else
        QMetaObject::invokeMethod(this, [this] { ReportSent(0); }, Qt::QueuedConnection);
    return std::nullopt;
}

void UdpEndpoint::TakeStamp()
{
    const std::optional<TransmitStamp> stamp = reader->TakeStamp();
    if (!stamp || !sentDue || !StampIsFor(stamp->key, sentDue->key))
        return;
    sends = stamp->key + 1; // should a failed send have taken a key, the count catches up
    ReportSent(stamp->realtimeNs);
}

void UdpEndpoint::ReportSent(qint64 kernelTransmitNs)
{
    if (!sentDue)
        return;
    sentDue.reset();
    stampWait.stop();
    emit Sent(kernelTransmitNs);
}

void UdpEndpoint::Deliver()
{
    if (!reader)
        return; // woken before a Close
    // Any handler may close the endpoint, or close and open it again: nothing
    // of this turn is used or announced after that.
    const std::uint64_t opened = opens;
    const auto closed = [this, opened] { return opens != opened; };
    if (sentDue && Stamping()) {
        TakeStamp();
        if (closed())
            return;
    }
    const std::size_t count = reader->Take(batch);
    for (std::size_t i = 0; i < count; ++i) {
        unannounced = count - i;
        // Without its stamp yet, Sent goes ahead of a datagram that may have come after the send.
        if (sentDue && (!Stamping() || batch[i].arrival.monotonicNs >= sentDue->startedMonotonicNs)) {
            ReportSent(0);
            if (closed())
                return;
        }
        unannounced = count - i - 1;
        emit Received(batch[i]);
        if (closed())
            return;
    }
    unannounced = 0;
    // After the datagrams that came before the loss, so that a report of it is not buried by them.
    if (const std::uint64_t dropped = reader->TakeDropped()) {
        emit Dropped(dropped);
        if (closed())
            return;
    }
    // A full batch may have left more behind, which the reader will not announce again.
    if (count == batch.size())
        Wake();
}
