#pragma once

#include <functional>
#include <string>

// Where the exchange writes its log lines (UTF-8), one call per line.
using LogSink = std::function<void(const std::string &line)>;
