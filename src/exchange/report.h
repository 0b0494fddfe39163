#pragma once

#include "bytes.h"
#include "header.h"
#include "loglines.h"
#include "reply.h"

// The entry of an analysed reply: "■ メッセージを受信しました", the warnings where
// it cannot be trusted, the timing lines and the verdict, the packet report,
// and a closing empty line.
void ReportResponse(const Reply &reply, LogLines &log);

// The received-packet report: "受信データ...", the dump of every byte, then the
// nine fields of the header, one line each.
void ReportHeader(ByteView data, const ReplyHeader &header, LogLines &log);

// A hex and character dump, 16 bytes a line; a shorter last line is padded so
// that its character column lines up with the full lines'.
void DumpBytes(ByteView data, LogLines &log);
