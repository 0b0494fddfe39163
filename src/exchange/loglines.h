#pragma once

#include <string>
#include <vector>

// Lines for the log, UTF-8, in the order they are added.
using LogLines = std::vector<std::string>;
