#pragma once

#include "failure.h"
#include "keyexchange.h"

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

// The server certificate's part in a key exchange: what it says of itself,
// and why OpenSSL's verification refused it.
namespace Nts {

CertificateSummary Summarise(X509 *certificate);

// The failure for a verification result other than X509_V_OK.
KeyExchangeFailure VerificationFailure(long result);

struct TrustStoreFree {
    void operator()(X509_STORE *store) const;
};
using TrustStore = std::unique_ptr<X509_STORE, TrustStoreFree>;

// What a key exchange trusts: the system's hashed certificate directory
// (SSL_CERT_DIR where set), whose files are read only as a chain asks for
// them, rather than the whole bundle parsed up front; the file SSL_CERT_FILE
// names, where set; and `extraTrustFile`, where given, which may hold the
// server's own certificate. One store is kept and shared for as long as
// these stay the same, so that a window's exchanges read each certificate
// once. A reference to it; null when the extra file cannot be read.
TrustStore SharedTrustStore(const std::string &extraTrustFile);

} // namespace Nts
