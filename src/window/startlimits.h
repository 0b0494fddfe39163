#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The process's resource limits that the window needs to show itself and run
// a check, NTS included. Below them it fails inside Qt or the libraries under
// it (an abort, a blank or frozen window, a display said to be missing)
// instead of saying why; these minimums leave a margin over where that began.
struct StartLimits {
    // The soft limits; none where unlimited.
    std::optional<std::uint64_t> descriptors;       // RLIMIT_NOFILE
    std::optional<std::uint64_t> addressSpaceBytes; // RLIMIT_AS
    std::optional<std::uint64_t> processes;         // RLIMIT_NPROC, which threads count against
};

inline constexpr StartLimits WindowMinimumLimits{32, std::uint64_t(512) << 20, 16};

StartLimits CurrentStartLimits();

// One line for stderr naming the first limit below its minimum, as ulimit
// sets it; nothing when all suffice.
std::optional<std::string> StartLimitRefusal(const StartLimits &limits);
