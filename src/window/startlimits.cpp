/*
 * Reads the process's soft resource limits and words a Japanese refusal for the first one found
 * below the minimum for opening a window.
 */
#include "startlimits.h"

#include <sys/resource.h>

namespace {
// Empty means unlimited or unreadable; StartLimitRefusal skips either, so neither blocks the
// start.
std::optional<std::uint64_t> SoftLimit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return std::uint64_t(limit.rlim_cur);
}

std::string Refusal(const char *what, const char *option, std::uint64_t have, std::uint64_t need, const char *unit)
{
    return std::string("sntpclient: ") + what + "の上限 (ulimit " + option + ") が" + std::to_string(have) + unit
        + "では少なすぎるため、ウィンドウを開けません (" + std::to_string(need) + unit + "以上が必要です)";
}
} // namespace

StartLimits CurrentStartLimits()
{
    // Filled by position: descriptors, address space in bytes, processes.
    return {SoftLimit(RLIMIT_NOFILE), SoftLimit(RLIMIT_AS), SoftLimit(RLIMIT_NPROC)};
}

std::optional<std::string> StartLimitRefusal(const StartLimits &limits)
{
    // Each minimum is dereferenced unchecked, so all three must be set; a limit equal to its
    // minimum passes.
    const StartLimits &least = WindowMinimumLimits;
    if (limits.descriptors && *limits.descriptors < *least.descriptors)
        return Refusal("開けるファイルの数", "-n", *limits.descriptors, *least.descriptors, "");
    // ulimit -v counts in kilobytes.
    if (limits.addressSpaceBytes && *limits.addressSpaceBytes < *least.addressSpaceBytes)
        return Refusal("アドレス空間", "-v", *limits.addressSpaceBytes >> 10, *least.addressSpaceBytes >> 10, " KB");
    // Reached only when descriptors and address space pass, so one shortage is reported at a time.
    if (limits.processes && *limits.processes < *least.processes)
        return Refusal("プロセスとスレッドの数", "-u", *limits.processes, *least.processes, "");
    return std::nullopt;
}
