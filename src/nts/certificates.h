#pragma once

#include "failure.h"
#include "keyexchange.h"

typedef struct x509_st X509;

// The server certificate's part in a key exchange: what it says of itself,
// and why OpenSSL's verification refused it.
namespace Nts {

CertificateSummary Summarise(X509 *certificate);

// The failure for a verification result other than X509_V_OK.
KeyExchangeFailure VerificationFailure(long result);

} // namespace Nts
