#pragma once

#include "extensionfields.h"
#include "failure.h"
#include "kerecords.h"

#include <string>

// The stable codes (for JSON) and the Japanese reasons (for the log) of the
// module's failures, all kept here.
namespace Nts {

// "nts_certificate_untrusted", "nts_timeout", ...
std::string Code(KeyExchangeFailureKind kind);
// For "Command1Err:NTS鍵交換に失敗しました(reason)": the kind's text, then the detail in [brackets].
std::string Reason(const KeyExchangeFailure &failure);

// What is wrong with a response that is not NTS-KE, for a failure's detail.
std::string Detail(const ResponseFailure &failure);
// The detail of a response without End of Message within MaxResponseSize.
std::string OversizedDetail();
// The detail of a server that did not agree to ALPN "ntske/1".
std::string NoAlpnDetail();
// The detail of a handshake the server cut off without a TLS alert.
std::string ClosedDetail();

// "nts_reply_forged", ...
std::string Code(ReplyRejection rejection);
std::string Reason(ReplyRejection rejection);

} // namespace Nts
