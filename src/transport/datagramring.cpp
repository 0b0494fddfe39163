#include "datagramring.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {
// memcpy, which must not be given the null pointer of an empty payload.
void Copy(std::uint8_t *to, const std::uint8_t *from, std::size_t bytes)
{
    if (bytes > 0)
        std::memcpy(to, from, bytes);
}
} // namespace

DatagramRing::DatagramRing(std::size_t datagrams, std::size_t bytes)
    : capacity(datagrams)
    , byteCapacity(bytes)
    , stored(std::make_unique_for_overwrite<Stored[]>(datagrams))
    , bytes(std::make_unique_for_overwrite<std::uint8_t[]>(bytes))
{
    static_assert(std::is_trivially_default_constructible_v<Stored>);
}

bool DatagramRing::Fits(std::size_t payloadBytes) const
{
    return count < capacity && payloadBytes <= byteCapacity - byteCount;
}

void DatagramRing::Push(const ArrivedDatagram &datagram)
{
    Stored &slot = stored[(first + count) % capacity];
    slot.senderLength = std::min<socklen_t>(datagram.senderLength, sizeof slot.sender);
    std::memcpy(&slot.sender, datagram.sender, slot.senderLength);
    slot.arrivalMonotonicNs = datagram.arrival.monotonicNs;
    slot.arrivalRealtimeNs = datagram.arrival.realtimeNs;
    slot.offset = (byteFirst + byteCount) % std::max<std::size_t>(byteCapacity, 1);
    slot.length = datagram.payload.size();
    // A payload that runs past the end of the ring goes on at its start.
    const std::size_t head = std::min(slot.length, byteCapacity - slot.offset);
    Copy(&bytes[slot.offset], datagram.payload.data(), head);
    Copy(&bytes[0], datagram.payload.data() + head, slot.length - head);
    ++count;
    byteCount += slot.length;
}

void DatagramRing::Pop(ReceivedDatagram &into)
{
    const Stored &slot = stored[first];
    into.sender = SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&slot.sender), slot.senderLength);
    into.arrival = {slot.arrivalMonotonicNs, slot.arrivalRealtimeNs};
    into.payload.resize(slot.length);
    const std::size_t head = std::min(slot.length, byteCapacity - slot.offset);
    Copy(into.payload.data(), &bytes[slot.offset], head);
    Copy(into.payload.data() + head, &bytes[0], slot.length - head);
    first = (first + 1) % capacity;
    --count;
    byteCount -= slot.length;
    byteFirst = count == 0 ? 0 : stored[first].offset;
    if (count == 0)
        first = 0; // an emptied ring starts over, so that light traffic keeps to its first pages
}
