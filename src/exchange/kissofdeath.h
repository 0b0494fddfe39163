#pragma once

#include "bytes.h"

#include <optional>
#include <string>

// Kiss-o'-Death: a reply at stratum 0 carries in its reference identifier a
// four-character code saying why the server would not serve (RFC 5905 section 7.4).

// The code in these four bytes: each a printable ASCII character other than
// the space. Any other reference (0.0.0.0, say) is no code: the stratum is
// merely unspecified.
std::optional<std::string> KissCode(ByteView referenceId);

// What RFC 5905 (and RFC 8915 for NTSN) says `code` means, in Japanese, or "不明なコード".
std::string KissCodeMeaning(const std::string &code);
