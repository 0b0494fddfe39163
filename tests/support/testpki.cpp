#include "testpki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace {
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Key NewKey()
{
    return Key(EVP_EC_gen("P-256"));
}

bool AddExtension(X509 *certificate, X509 *issuer, int nid, const QString &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.toUtf8().constData());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for `key` named `commonName`, signed by `signer` (itself when null).
Certificate Make(EVP_PKEY *key, const QString &commonName, long from, long lifetime, X509 *issuer,
                 EVP_PKEY *signer, const QList<std::pair<int, QString>> &extensions)
{
    Certificate certificate(X509_new());
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    X509_set_version(certificate.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), from + lifetime);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.toUtf8().constData()), -1, -1, 0);
    X509 *issuedBy = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuedBy));
    for (const auto &[nid, value] : extensions) {
        if (!AddExtension(certificate.get(), issuedBy, nid, value))
            return nullptr;
    }
    if (X509_sign(certificate.get(), signer ? signer : key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

bool WritePem(const QString &path, X509 *certificate, EVP_PKEY *key)
{
    FILE *file = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!file)
        return false;
    const bool written = certificate ? PEM_write_X509(file, certificate) == 1
                                     : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(file) == 0 && written;
}
} // namespace

struct TestPki::Authority {
    Key key;
    Certificate certificate;
};

TestPki::TestPki()
{
    if (!dir.isValid()) {
        problem = QStringLiteral("no temporary folder for the certificates");
        return;
    }
    auto made = std::make_unique<Authority>();
    made->key = NewKey();
    if (made->key)
        made->certificate = Make(made->key.get(), CaCommonName(), -3600, 7 * 86400, nullptr, nullptr,
                                 {{NID_basic_constraints, QStringLiteral("critical,CA:TRUE")},
                                  {NID_key_usage, QStringLiteral("critical,keyCertSign,cRLSign")},
                                  {NID_subject_key_identifier, QStringLiteral("hash")}});
    if (!made->certificate || !WritePem(CaFile(), made->certificate.get(), nullptr)) {
        problem = QStringLiteral("the test CA could not be made");
        return;
    }
    authority = std::move(made);
}

TestPki::~TestPki() = default;

bool TestPki::Usable(QString *error) const
{
    *error = problem;
    return problem.isEmpty();
}

QString TestPki::CaFile() const
{
    return dir.filePath(QStringLiteral("ca.pem"));
}

TestPki::Issued TestPki::Issue(const QString &name, const Request &request)
{
    const Issued files{dir.filePath(name + QStringLiteral(".pem")), dir.filePath(name + QStringLiteral(".key"))};
    if (!authority)
        return files;
    QStringList alternatives;
    for (const QString &dns : request.dnsNames)
        alternatives << QStringLiteral("DNS:") + dns;
    for (const QString &ip : request.ipAddresses)
        alternatives << QStringLiteral("IP:") + ip;
    QList<std::pair<int, QString>> extensions{{NID_basic_constraints, QStringLiteral("critical,CA:FALSE")},
                                              {NID_key_usage, QStringLiteral("critical,digitalSignature")},
                                              {NID_ext_key_usage, QStringLiteral("serverAuth")},
                                              {NID_subject_key_identifier, QStringLiteral("hash")}};
    if (!request.selfSigned)
        extensions.append({NID_authority_key_identifier, QStringLiteral("keyid:always")});
    if (!alternatives.isEmpty())
        extensions.append({NID_subject_alt_name, alternatives.join(QLatin1Char(','))});
    const Key key = NewKey();
    X509 *issuer = request.selfSigned ? nullptr : authority->certificate.get();
    EVP_PKEY *signer = request.selfSigned ? nullptr : authority->key.get();
    const Certificate certificate = key ? Make(key.get(), request.commonName, request.validFromSeconds,
                                               request.validForSeconds, issuer, signer, extensions)
                                        : nullptr;
    if (certificate) {
        WritePem(files.certificateFile, certificate.get(), nullptr);
        WritePem(files.keyFile, nullptr, key.get());
    }
    return files;
}
