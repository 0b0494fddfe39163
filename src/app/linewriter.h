#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Writes whole lines to a stream and remembers the first one that could not
// be written (a full disk, a closed descriptor), so that lost output is an
// error rather than a silent success.
class LineWriter {
public:
    explicit LineWriter(std::FILE *stream) : stream(stream) {}

    // The line and a line break, flushed at once; false once anything failed.
    bool Write(std::string_view line);
    bool Failed() const { return !error.empty(); }
    // Why writing failed: the system's text.
    const std::string &Error() const { return error; }

private:
    std::FILE *const stream;
    std::string error;
};
