#include "datagramqueue.h"

#include <utility>

DatagramQueue::DatagramQueue(Limits limits)
    : expectedLane(ExpectedLaneLimits.datagrams, ExpectedLaneLimits.bytes)
    , otherLane(limits.datagrams, limits.bytes)
{
}

bool DatagramQueue::WakeIfIdle()
{
    if (wakeOutstanding)
        return false;
    wakeOutstanding = true;
    return true;
}

void DatagramQueue::Mark(std::uint64_t count)
{
    if (markCount == 0 || (markCount == 1 && marks[0].after != othersPushed))
        marks[markCount++] = {0, othersPushed};
    DropMark &latest = marks[markCount - 1];
    latest.count += count;
    latest.after = othersPushed;
}

DatagramQueue::Pushed DatagramQueue::Push(std::span<const ArrivedDatagram> batch)
{
    Pushed result;
    const std::lock_guard lock(mutex);
    for (const ArrivedDatagram &datagram : batch) {
        const bool fromExpected =
            expected && SocketAddress::FromSockaddr(datagram.sender, datagram.senderLength) == *expected;
        DatagramRing &lane = fromExpected ? expectedLane : otherLane;
        if (!lane.Fits(datagram.payload.size())) {
            ++result.dropped;
            continue;
        }
        lane.Push(datagram);
        result.expected = result.expected || fromExpected;
        if (!fromExpected)
            ++othersPushed;
    }
    if (result.dropped > 0)
        Mark(result.dropped);
    if (!expectedLane.Empty() || !otherLane.Empty() || markCount > 0)
        result.wake = WakeIfIdle();
    return result;
}

bool DatagramQueue::AddDropped(std::uint64_t count)
{
    const std::lock_guard lock(mutex);
    Mark(count);
    return WakeIfIdle();
}

bool DatagramQueue::AddStamp(const TransmitStamp &newest)
{
    const std::lock_guard lock(mutex);
    stamp = newest;
    return WakeIfIdle();
}

std::size_t DatagramQueue::Take(std::span<ReceivedDatagram> into)
{
    const std::lock_guard lock(mutex);
    std::size_t taken = 0;
    for (; taken < into.size() && !expectedLane.Empty(); ++taken)
        expectedLane.Pop(into[taken]);
    for (; taken < into.size() && !otherLane.Empty(); ++taken) {
        otherLane.Pop(into[taken]);
        ++othersTaken;
    }
    if (taken < into.size())
        wakeOutstanding = false;
    return taken;
}

std::uint64_t DatagramQueue::TakeDropped()
{
    const std::lock_guard lock(mutex);
    std::uint64_t due = 0;
    while (markCount > 0 && marks[0].after <= othersTaken) {
        due += marks[0].count;
        marks[0] = marks[1];
        --markCount;
    }
    return due;
}

std::optional<TransmitStamp> DatagramQueue::TakeStamp()
{
    const std::lock_guard lock(mutex);
    return std::exchange(stamp, std::nullopt);
}

void DatagramQueue::Expect(std::optional<SocketAddress> peer)
{
    const std::lock_guard lock(mutex);
    expected = std::move(peer);
}
