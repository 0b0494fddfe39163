#include "certificates.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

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

std::optional<std::string> Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// What a store is made from; an equal one can share it.
struct TrustSources {
    std::optional<std::string> directory; // SSL_CERT_DIR
    std::optional<std::string> file;      // SSL_CERT_FILE
    std::string extraFile;

    bool operator==(const TrustSources &) const = default;
};

TrustStore MakeTrustStore(const TrustSources &sources)
{
    TrustStore store(X509_STORE_new());
    if (!store)
        return {};
    // As OpenSSL's defaults would, short of its bundle file; a missing directory or file trusts nothing more.
    X509_STORE_load_path(store.get(), sources.directory.value_or(X509_get_default_cert_dir()).c_str());
    if (sources.file)
        X509_STORE_load_file(store.get(), sources.file->c_str());
    if (!sources.extraFile.empty()) {
        if (X509_STORE_load_file(store.get(), sources.extraFile.c_str()) != 1)
            return {};
        // The file may hold the server's own certificate rather than its CA.
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    }
    return store;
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

void TrustStoreFree::operator()(X509_STORE *store) const
{
    X509_STORE_free(store);
}

TrustStore SharedTrustStore(const std::string &extraTrustFile)
{
    static std::mutex mutex;
    static std::optional<TrustSources> keptFor;
    static TrustStore kept;
    TrustSources sources{Environment(X509_get_default_cert_dir_env()), Environment(X509_get_default_cert_file_env()),
                         extraTrustFile};
    const std::lock_guard lock(mutex);
    if (!kept || sources != keptFor) {
        kept = MakeTrustStore(sources);
        keptFor = std::move(sources);
    }
    if (!kept || X509_STORE_up_ref(kept.get()) != 1)
        return {};
    return TrustStore(kept.get());
}

} // namespace Nts
