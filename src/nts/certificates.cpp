#include "certificates.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>

namespace Nts {

namespace {
// The name's first common name as its UTF-8 bytes; empty when it has none.
PeerText CommonName(const X509_NAME *name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (length < 0)
        return {};
    PeerText text(std::string(reinterpret_cast<const char *>(utf8), std::size_t(length)));
    OPENSSL_free(utf8);
    return text;
}

std::int64_t UnixSeconds(const ASN1_TIME *time)
{
    std::tm fields{};
    if (!time || ASN1_TIME_to_tm(time, &fields) != 1)
        return 0;
    return std::int64_t(timegm(&fields));
}
} // namespace

CertificateSummary Summarise(X509 *certificate)
{
    if (!certificate)
        return {};
    return {CommonName(X509_get_subject_name(certificate)), CommonName(X509_get_issuer_name(certificate)),
            UnixSeconds(X509_get0_notAfter(certificate))};
}

KeyExchangeFailure VerificationFailure(long result)
{
    using Kind = KeyExchangeFailureKind;
    switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return {Kind::CertificateUntrusted, {}};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {Kind::CertificateNameMismatch, {}};
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return {Kind::CertificateExpired, {}};
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return {Kind::CertificateNotYetValid, {}};
    }
    return {Kind::CertificateInvalid, X509_verify_cert_error_string(result)};
}

} // namespace Nts
