#include "datagramqueue.h"

#include <algorithm>
#include <iterator>

namespace {
// Besides the entry itself: malloc's header and rounding of the payload, and
// the deque's share of its blocks.
constexpr std::size_t AllocationOverhead = 64;
} // namespace

std::size_t DatagramQueue::Cost(std::size_t payloadBytes)
{
    return payloadBytes + sizeof(Entry) + AllocationOverhead;
}

DatagramQueue::DatagramQueue(Limits limits) : limits(limits) {}

DatagramQueue::Pushed DatagramQueue::Push(std::vector<Entry> &batch)
{
    Pushed result;
    {
        const std::lock_guard lock(mutex);
        for (Entry &entry : batch) {
            const std::size_t cost = Cost(entry.payload.size());
            if (entries.size() >= limits.datagrams || bytes + cost > limits.bytes) {
                ++result.dropped;
                continue;
            }
            bytes += cost;
            entries.push_back(std::move(entry));
        }
        if (!entries.empty() && !wakeOutstanding) {
            wakeOutstanding = true;
            result.wake = true;
        }
    }
    batch.clear();
    return result;
}

std::vector<ReceivedDatagram> DatagramQueue::Take(std::size_t most)
{
    std::vector<ReceivedDatagram> taken;
    const std::lock_guard lock(mutex);
    const std::size_t count = std::min(most, entries.size());
    taken.reserve(count);
    const auto end = entries.begin() + std::ptrdiff_t(count);
    for (auto entry = entries.begin(); entry != end; ++entry) {
        bytes -= Cost(entry->payload.size());
        taken.push_back({SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&entry->sender),
                                                     entry->senderLength),
                         std::move(entry->payload), entry->arrival});
    }
    entries.erase(entries.begin(), end);
    if (entries.empty())
        wakeOutstanding = false;
    return taken;
}
