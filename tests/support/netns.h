#pragma once

// Runs one Qt Test function again inside fresh namespaces, by re-executing the
// test binary under `unshare -Ur -n [-m]`: a network namespace has no routes
// and (until told otherwise) a loopback that is down, so a send that must fail
// can be tried there without any traffic leaving the machine.
namespace Netns {

struct Options {
    bool mountNamespace = false; // also a private mount namespace (-m)
    bool loopbackUp = true;      // `ip link set lo up` before the test runs
};

// True inside the child that RunHere started.
bool Inside();

// Inside the child: returns true, and the test goes on. In the parent: re-runs
// the current test function (and data row) in the namespaces, waits for it and
// makes its outcome this test's outcome (pass, fail with the child's output, or
// skip with its reason), then returns false. Where unshare or ip cannot be used
// the test skips, or fails when SNTP_REQUIRE_NAMESPACES=1 is set.
bool RunHere(const Options &options);

} // namespace Netns

// At the top of a test function; the parent returns here with the child's result.
// Variadic so that a braced Options{a, b} passes as one argument.
#define NETNS_RUN_INSIDE(...)                                                                      \
    do {                                                                                           \
        if (!Netns::RunHere(__VA_ARGS__))                                                          \
            return;                                                                                \
    } while (false)
