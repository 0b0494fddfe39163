#pragma once

// What a program does with an exception nothing else caught, whether it
// escaped main, a thread or a function that may not throw: one line on
// stderr and status 1, never "terminate called" and an abort.
constexpr int ExitUncaught = 1;

// From here on, an exception that reaches std::terminate ends the program
// so. main catches nothing on purpose: an exception that no one catches ends
// here where it was thrown, without unwinding through objects that Qt may
// have left half-built (a connect that ran out of memory, say).
void InstallLastResort();
