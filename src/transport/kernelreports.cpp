#include "kernelreports.h"

#include <cerrno>
#include <cstring>

#include <ctime>

#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
// Room for SCM_TIMESTAMPING and the extended error that names its key.
constexpr std::size_t ControlBytes = 256;

// The key of a send timestamp, from the extended error that carries it.
std::optional<std::uint32_t> SendKey(const cmsghdr &item)
{
    const bool extendedError = (item.cmsg_level == SOL_IP && item.cmsg_type == IP_RECVERR)
        || (item.cmsg_level == SOL_IPV6 && item.cmsg_type == IPV6_RECVERR);
    if (!extendedError)
        return std::nullopt;
    sock_extended_err error{};
    std::memcpy(&error, CMSG_DATA(&item), sizeof error);
    if (error.ee_origin != SO_EE_ORIGIN_TIMESTAMPING || error.ee_errno != ENOMSG || error.ee_info != SCM_TSTAMP_SND)
        return std::nullopt;
    return error.ee_data;
}
} // namespace

std::optional<std::int64_t> SoftwareStampNs(const cmsghdr &item)
{
    if (item.cmsg_level != SOL_SOCKET || item.cmsg_type != SCM_TIMESTAMPING)
        return std::nullopt;
    scm_timestamping stamps{};
    std::memcpy(&stamps, CMSG_DATA(&item), sizeof stamps);
    return std::int64_t(stamps.ts[0].tv_sec) * 1'000'000'000 + stamps.ts[0].tv_nsec;
}

std::optional<TransmitStamp> DrainErrorQueue(int descriptor)
{
    std::optional<TransmitStamp> newest;
    alignas(cmsghdr) unsigned char control[ControlBytes];
    for (;;) {
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // No data buffer: a stamp comes without its datagram (OPT_TSONLY), and an ICMP error's copy is not wanted.
        if (recvmsg(descriptor, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            if (errno == EINTR)
                continue;
            return newest; // EAGAIN: emptied
        }
        std::optional<std::uint32_t> key;
        std::optional<std::int64_t> stampNs;
        for (cmsghdr *item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
            if (const auto stamp = SoftwareStampNs(*item)) {
                stampNs = stamp;
            } else if (const auto found = SendKey(*item)) {
                key = found;
            }
        }
        if (key && stampNs && (!newest || StampIsFor(*key, newest->key)))
            newest = TransmitStamp{*key, *stampNs};
    }
}

std::optional<std::uint32_t> ReadDropCount(int descriptor)
{
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (getsockopt(descriptor, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0
        || length < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof memory[0]))
        return std::nullopt;
    return memory[SK_MEMINFO_DROPS];
}
