#pragma once

#include "bytes.h"
#include "logsink.h"

// The received-packet report: "受信データ...", the dump of every byte, then the
// nine header fields of bytes 0..15, one line each.
void ReportHeader(ByteView data, const LogSink &AddLog);

// A hex and character dump, 16 bytes a line; a shorter last line is padded so
// that its character column lines up with the full lines'.
void DumpBytes(ByteView data, const LogSink &AddLog);
