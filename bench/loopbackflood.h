#pragma once

// Loopback floods for the benchmarks: senders in batches, a steady sender,
// and a bare recvmmsg receiver to compare the tool with. Plain C++ and POSIX;
// every datagram goes to 127.0.0.1.
#include "benchstats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// The size of an SNTP message, the traffic the tool sees.
constexpr std::size_t SmallPayload = 48;
// Datagrams per sendmmsg/recvmmsg call in the bare loops.
constexpr unsigned Batch = 64;
// A saturating flood: this many sender threads at full speed.
constexpr unsigned SaturatingSenders = 4;

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// An IPv4 socket connected to 127.0.0.1:port that sends in batches.
class Sender {
public:
    Sender(std::uint16_t port, std::size_t payloadBytes) : payload(payloadBytes, 0x23)
    {
        descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (descriptor < 0 || connect(descriptor, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
            std::perror("bench: sender");
            std::exit(1);
        }
        for (unsigned i = 0; i < Batch; ++i) {
            pieces[i] = {payload.data(), payload.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    ~Sender() { close(descriptor); }

    // Up to Batch datagrams; how many went.
    unsigned Send(unsigned count)
    {
        const int sent = sendmmsg(descriptor, messages, std::min(count, Batch), 0);
        return sent > 0 ? unsigned(sent) : 0;
    }

private:
    int descriptor = -1;
    std::vector<std::uint8_t> payload;
    iovec pieces[Batch] = {};
    mmsghdr messages[Batch] = {};
};

// Threads sending as fast as they can until destroyed. On loopback the sender
// also pays for delivery into the receiving socket, so one thread alone cannot
// outpace a receiver; several can.
class Flood {
public:
    Flood(std::uint16_t port, unsigned threadCount, std::size_t payloadBytes = SmallPayload)
    {
        for (unsigned i = 0; i < threadCount; ++i) {
            threads.emplace_back([this, port, payloadBytes] {
                Sender sender(port, payloadBytes);
                while (!stop.load(std::memory_order_relaxed))
                    sent.fetch_add(sender.Send(Batch), std::memory_order_relaxed);
            });
        }
    }
    ~Flood()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
    std::uint64_t Sent() const { return sent.load(); }

private:
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> sent = 0;
    std::vector<std::thread> threads;
};

// Sends `rate` datagrams a second for `duration`, a millisecond's worth at a time; how many went.
inline std::uint64_t SendSteadily(std::uint16_t port, int rate, Clock::duration duration)
{
    using namespace std::chrono_literals;
    Sender sender(port, SmallPayload);
    const auto start = Clock::now();
    std::uint64_t sent = 0;
    for (auto now = start; now - start < duration; now = Clock::now()) {
        const auto due = std::uint64_t(Seconds(now - start) * rate);
        while (sent < due)
            sent += sender.Send(unsigned(std::min<std::uint64_t>(due - sent, Batch)));
        std::this_thread::sleep_until(now + 1ms);
    }
    return sent;
}

// recvmmsg's buffers for a batch of full-size datagrams; with `withControl`,
// room for the control data the tool asks for (the kernel's timestamps),
// which the kernel must then copy out per datagram.
class RecvmmsgBatch {
public:
    explicit RecvmmsgBatch(bool withControl)
        : withControl(withControl), buffers(Batch * 65536), control(Batch * ControlBytes), senders(Batch),
          pieces(Batch), messages(Batch)
    {
    }

    // One recvmmsg call that does not wait; how many it read.
    int Read(int fd)
    {
        for (unsigned i = 0; i < Batch; ++i) {
            pieces[i] = {buffers.data() + i * 65536, 65536};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            if (withControl) {
                messages[i].msg_hdr.msg_control = control.data() + i * ControlBytes;
                messages[i].msg_hdr.msg_controllen = ControlBytes;
            }
        }
        return std::max(0, recvmmsg(fd, messages.data(), Batch, MSG_DONTWAIT, nullptr));
    }

private:
    static constexpr std::size_t ControlBytes = 128;
    const bool withControl;
    std::vector<std::uint8_t> buffers;
    std::vector<std::uint8_t> control;
    std::vector<sockaddr_storage> senders;
    std::vector<iovec> pieces;
    std::vector<mmsghdr> messages;
};

// The bare receiver the tool is held against: recvmmsg into 64 buffers, poll
// when empty, nothing done with what it reads. Returns when `stop` is set.
inline void BareRecvmmsgLoop(int fd, const std::atomic<bool> &stop, std::atomic<std::uint64_t> &delivered)
{
    RecvmmsgBatch batch(false);
    pollfd readable{fd, POLLIN, 0};
    while (!stop.load(std::memory_order_relaxed)) {
        const int got = batch.Read(fd);
        if (got > 0)
            delivered.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
        else
            poll(&readable, 1, 10);
    }
}

} // namespace bench
