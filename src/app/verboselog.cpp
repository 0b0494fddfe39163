#include "verboselog.h"

namespace {
constexpr int DumpVerbosity = 2;
constexpr char DumpHeading[] = "受信データ...";
} // namespace

void VerboseLog::Show(const std::string &line)
{
    if (verbosity == 0)
        return;
    if (verbosity < DumpVerbosity) {
        // The dump's lines are the only untabbed ones between its heading and the header's fields.
        if (line == DumpHeading)
            inDump = true;
        else if (inDump && !line.empty() && line[0] == '\t')
            inDump = false;
        if (inDump)
            return;
    }
    err.Write(line);
}
