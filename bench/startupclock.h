#pragma once

// The clocks a start-up benchmark reads: milliseconds since the process
// started (from /proc/self/stat) and since boot; and where its memory lies.
#include <fstream>
#include <sstream>
#include <string>

#include <time.h>
#include <unistd.h>

namespace bench {

inline double BootTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Field 22, starttime: clock ticks after boot at which the process started.
inline double ProcessStartMs()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold blanks; the fields after it do not.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22 && rest >> field; ++n) {
    }
    return std::stod(field) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds from the process's start to now, to the clock tick.
inline double SinceProcessStartMs()
{
    return BootTimeMs() - ProcessStartMs();
}

// Copies /proc/self/smaps to `path` when one is given (argv[1]), so that the
// script can say which mappings the window holds beyond the hello's.
inline void SaveMappings(const char *path)
{
    if (!path)
        return;
    std::ifstream mappings("/proc/self/smaps"); // its size reads as 0: copied by reading
    std::ofstream(path) << mappings.rdbuf();
}

} // namespace bench
