#pragma once

#include <platform/clock.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Clocks that read what the test sets, for exact log lines. Safe to read from
// the endpoint's reader thread while the test changes them.
class FakeClock {
public:
    // Starts at 2026-12-20 07:00:00.000 UTC (16:00 in the UTC+9 frame), tick 1000.
    FakeClock() = default;

    ClockSource Source() const
    {
        return [state = state] {
            return ClockReading{state->monotonicNs.load(), state->realtimeNs.load()};
        };
    }

    void AdvanceMs(std::int64_t ms)
    {
        state->monotonicNs += ms * 1'000'000;
        state->realtimeNs += ms * 1'000'000;
    }

    std::uint32_t Tick() const { return TickCountAt(state->monotonicNs); }
    std::int64_t RealtimeNs() const { return state->realtimeNs; }

private:
    struct State {
        std::atomic<std::int64_t> monotonicNs{1'000'000'000};
        std::atomic<std::int64_t> realtimeNs{1'797'750'000'000'000'000};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};
