#include "peerfilter.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <array>

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
// A socket filter program (SO_ATTACH_FILTER) over a UDP datagram: offset 0
// is its UDP header, SKF_NET_OFF its IP header; the protocol tells IPv4 from
// IPv6 on a dual-stack socket.
constexpr std::uint32_t KeepAll = 0xffffffff;
constexpr std::uint32_t KeepNone = 0;
constexpr std::uint32_t IPv4Source = 12; // in the IPv4 header
constexpr std::uint32_t IPv6Source = 8;  // in the IPv6 header

sock_filter Statement(std::uint16_t code, std::uint32_t k)
{
    return BPF_STMT(code, k);
}

sock_filter Jump(std::uint16_t code, std::uint32_t k, std::uint8_t ifTrue, std::uint8_t ifFalse)
{
    return BPF_JUMP(code, k, ifTrue, ifFalse);
}

// Room for the program with an IPv6 peer, the longest.
struct Filter {
    std::array<sock_filter, 20> statements;
    std::size_t count = 0;
    void Add(sock_filter statement) { statements[count++] = statement; }
};

// Keeps a datagram from `peer`; anything else goes on to the statements that follow.
void KeepFrom(Filter &program, const SocketAddress &peer)
{
    const SocketAddress::Raw raw = peer.ForSocket(false);
    std::array<std::uint32_t, 4> sourceWords{}; // as BPF loads them: big-endian words
    std::size_t words = 0;
    std::uint32_t protocol = 0;
    std::uint32_t sourceAt = 0;
    std::uint16_t port = 0;
    if (peer.IsIPv4()) {
        const auto &address = reinterpret_cast<const sockaddr_in &>(raw.storage);
        sourceWords[words++] = ntohl(address.sin_addr.s_addr);
        protocol = 0x0800; // ETH_P_IP
        sourceAt = IPv4Source;
        port = ntohs(address.sin_port);
    } else {
        const auto &address = reinterpret_cast<const sockaddr_in6 &>(raw.storage);
        for (int i = 0; i < 4; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, &address.sin6_addr.s6_addr[4 * i], sizeof word);
            sourceWords[words++] = ntohl(word);
        }
        protocol = 0x86DD; // ETH_P_IPV6
        sourceAt = IPv6Source;
        port = ntohs(address.sin6_port);
    }
    // Each test skips, on a mismatch, the tests still to come, then the port's two and the keep.
    const auto pastTheKeep = [](std::size_t testsLeft) { return std::uint8_t(2 * testsLeft + 3); };
    program.Add(Statement(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL)));
    program.Add(Jump(BPF_JMP | BPF_JEQ | BPF_K, protocol, 0, pastTheKeep(words)));
    for (std::size_t i = 0; i < words; ++i) {
        program.Add(Statement(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(SKF_NET_OFF) + sourceAt + 4 * std::uint32_t(i)));
        program.Add(Jump(BPF_JMP | BPF_JEQ | BPF_K, sourceWords[i], 0, pastTheKeep(words - i - 1)));
    }
    program.Add(Statement(BPF_LD | BPF_H | BPF_ABS, 0)); // the source port
    program.Add(Jump(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1));
    program.Add(Statement(BPF_RET | BPF_K, KeepAll));
}

// Keeps the share `keep` of datagrams: those whose random 32-bit number falls below it.
void Thin(Filter &program, double keep)
{
    const double scaled = std::clamp(keep, 0.0, 1.0) * 4294967296.0;
    const std::uint32_t below = scaled >= 4294967295.0 ? 0xffffffff : std::uint32_t(scaled);
    program.Add(Statement(BPF_LD | BPF_W | BPF_ABS, std::uint32_t(SKF_AD_OFF + SKF_AD_RANDOM)));
    program.Add(Jump(BPF_JMP | BPF_JGE | BPF_K, below, 1, 0));
    program.Add(Statement(BPF_RET | BPF_K, KeepAll));
    program.Add(Statement(BPF_RET | BPF_K, KeepNone));
}

// The program; jumps count the statements they skip. Allocates nothing, so
// that the reader thread that attaches it cannot fail for memory.
Filter Program(const std::optional<SocketAddress> &awaited, double keep)
{
    Filter program;
    if (awaited)
        KeepFrom(program, *awaited);
    Thin(program, keep);
    return program;
}

} // namespace

namespace PeerFilter {

bool Attach(int descriptor, const std::optional<SocketAddress> &awaited, double keep)
{
    Filter program = Program(awaited, keep);
    const sock_fprog filter{static_cast<unsigned short>(program.count), program.statements.data()};
    return setsockopt(descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

void Detach(int descriptor)
{
    const int unused = 0;
    setsockopt(descriptor, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
}

} // namespace PeerFilter
