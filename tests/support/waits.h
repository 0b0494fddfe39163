#pragma once

// How long a test waits for what another thread or process must do (a
// reply, a window's state, a thread's end): enough for a sanitizer build on
// two loaded cores. A wait ends as soon as its condition holds, so the bound
// costs nothing when all goes well.
constexpr int GenerousWaitMs = 30000;
