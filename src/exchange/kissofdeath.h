#pragma once

#include "bytes.h"

#include <string>

// Kiss-o'-Death: a reply at stratum 0 carries in its reference identifier a
// four-character code saying why the server would not serve (RFC 5905 section 7.4).

// The four bytes as ASCII, each unprintable byte as ".".
std::string KissCode(ByteView referenceId);

// A short Japanese explanation of `code`, or "不明なコード".
std::string KissCodeMeaning(const std::string &code);
