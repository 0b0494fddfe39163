#include "datagramqueue.h"

#include <algorithm>
#include <iterator>

namespace {
// Besides the entry itself: malloc's header and rounding of the payload, and
// the deque's share of its blocks.
constexpr std::size_t kAllocationOverhead = 64;
} // namespace

std::size_t DatagramQueue::Cost(const ReceivedDatagram &datagram)
{
    return datagram.payload.size() + sizeof(ReceivedDatagram) + kAllocationOverhead;
}

DatagramQueue::DatagramQueue(Limits limits) : limits(limits) {}

DatagramQueue::Pushed DatagramQueue::Push(std::vector<ReceivedDatagram> &batch)
{
    Pushed result;
    {
        const std::lock_guard lock(mutex);
        for (ReceivedDatagram &datagram : batch) {
            const std::size_t cost = Cost(datagram);
            if (entries.size() >= limits.datagrams || bytes + cost > limits.bytes) {
                ++result.dropped;
                continue;
            }
            bytes += cost;
            entries.push_back(std::move(datagram));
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
        bytes -= Cost(*entry);
        taken.push_back(std::move(*entry));
    }
    entries.erase(entries.begin(), end);
    if (entries.empty())
        wakeOutstanding = false;
    return taken;
}
