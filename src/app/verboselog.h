#pragma once

#include "linewriter.h"

#include <string>

// -v, -vv: the window's log of each request on stderr, whatever the output
// on stdout. One -v leaves out the reply's byte dump; two or more keep it.
class VerboseLog {
public:
    VerboseLog(LineWriter &err, int verbosity) : err(err), verbosity(verbosity) {}
    void Show(const std::string &line);

private:
    LineWriter &err;
    const int verbosity;
    bool inDump = false; // from "受信データ..." to the first decoded header field
};
