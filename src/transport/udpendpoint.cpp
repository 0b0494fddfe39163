#include "udpendpoint.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

UdpEndpoint::UdpEndpoint(QObject *parent)
    : DatagramEndpoint(parent)
{
}

UdpEndpoint::~UdpEndpoint()
{
    Release();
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
    if (StartReader())
        Later(&UdpEndpoint::Ready);
}

void UdpEndpoint::Failed(int number, const QString &description)
{
    QMetaObject::invokeMethod(this, [this, number, description] { emit WsError(number, description); },
                              Qt::QueuedConnection);
}

bool UdpEndpoint::StartReader()
{
    reader.reset();
    // Called on the reader's thread; the reader is joined before this endpoint goes.
    auto wake = [this] { PostDelivery(); };
    std::error_code error;
    try {
        reader = std::make_unique<DatagramReader>(socket->Descriptor(), clock, kernelTimestamps, queueLimits,
                                                  std::move(wake));
        return true;
    } catch (const std::system_error &failure) {
        error = failure.code();
    } catch (const std::bad_alloc &) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    socket.reset();
    Failed(error.value(), QStringLiteral("受信スレッドを開始できません [%1]")
                              .arg(QString::fromLocal8Bit(error.message())));
    return false;
}

void UdpEndpoint::Release()
{
    reader.reset(); // joins the thread before its socket closes
    socket.reset();
}

void UdpEndpoint::Close()
{
    Release();
    Later(&UdpEndpoint::Closed);
}

std::optional<SendFailure> UdpEndpoint::SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload)
{
    if (!socket)
        return SendFailure{SendError::Other, EBADF};
    auto failure = socket->SendTo(to, payload);
    if (!failure) {
        // The reply may reach the reader before this thread posts anything:
        // a delivery reports the Sent first.
        sentDue = true;
        QMetaObject::invokeMethod(this, &UdpEndpoint::ReportSent, Qt::QueuedConnection);
    }
    return failure;
}

void UdpEndpoint::ReportSent()
{
    if (!sentDue)
        return;
    sentDue = false;
    emit Sent(0);
}

void UdpEndpoint::PostDelivery()
{
    if (!deliveryPosted.exchange(true))
        QMetaObject::invokeMethod(this, &UdpEndpoint::Deliver, Qt::QueuedConnection);
}

void UdpEndpoint::Deliver()
{
    deliveryPosted = false;
    ReportSent();
    if (!reader)
        return; // posted before a Close
    if (const std::uint64_t dropped = reader->TakeDropped())
        emit Dropped(dropped);
    const std::vector<ReceivedDatagram> batch = reader->Take(MaxDatagramsPerTurn);
    for (const ReceivedDatagram &datagram : batch) {
        emit Received(datagram);
        if (!reader)
            return; // a handler closed the endpoint
    }
    // A full batch may have left more behind, which the reader will not announce again.
    if (batch.size() == MaxDatagramsPerTurn)
        PostDelivery();
}
