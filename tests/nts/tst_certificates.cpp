#include <nts/certificates.h>
#include <nts/kerecords.h>
#include <nts/keyexchange.h>
#include <nts/reasons.h>

#include <support/loopbackkerequest.h>
#include <support/ntskeserver.h>
#include <support/testpki.h>

#include <QtTest>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <optional>

using namespace Nts;

// The store key exchanges verify against: made from the system's hashed
// directory without reading it, its certificates read as chains ask for
// them, and one store shared for as long as its sources stay the same.
class TestCertificates : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sharedTrustStore_keptWhileItsSourcesStay_data();
    void sharedTrustStore_keptWhileItsSourcesStay();
    void hashedDirectory_readOnlyAsAChainAsks();

private:
    std::unique_ptr<TestPki> pki;
    TestPki::Issued good;
};

namespace {
// Sets or unsets an environment variable for a scope, restoring it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, std::optional<QByteArray> value)
        : name(name), before(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        Set(value);
    }
    ~ScopedEnvironment() { Set(before); }

private:
    void Set(const std::optional<QByteArray> &value) const
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    const char *name;
    std::optional<QByteArray> before;
};

// NTPv4, AEAD_AES_SIV_CMAC_256, one cookie, End of Message.
QByteArray GoodResponse()
{
    QByteArray response;
    for (const Record &record : {Record{true, std::uint16_t(RecordType::NextProtocol), {0, 0}},
                                   Record{false, std::uint16_t(RecordType::AeadAlgorithm), {0, 15}},
                                   Record{false, std::uint16_t(RecordType::NewCookie), Bytes(100, 'a')},
                                   Record{true, std::uint16_t(RecordType::EndOfMessage), {}}}) {
        const Bytes encoded = EncodeRecord(record);
        response.append(reinterpret_cast<const char *>(encoded.data()), qsizetype(encoded.size()));
    }
    return response;
}

int Certificates(X509_STORE *store)
{
    int count = 0;
    STACK_OF(X509_OBJECT) *objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        count += X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509;
    return count;
}

// A hashed directory, as c_rehash makes one, holding the certificate in `pemFile`; empty on failure.
QString HashedDirectoryWith(const QTemporaryDir &dir, const QString &pemFile)
{
    FILE *in = std::fopen(pemFile.toLocal8Bit().constData(), "r");
    if (!in)
        return {};
    X509 *certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (!certificate)
        return {};
    const QString name = QStringLiteral("%1.0").arg(X509_subject_name_hash(certificate), 8, 16, QLatin1Char('0'));
    X509_free(certificate);
    return QFile::copy(pemFile, dir.filePath(name)) ? dir.path() : QString();
}
} // namespace

void TestCertificates::initTestCase()
{
    pki = std::make_unique<TestPki>();
    QString error;
    QVERIFY2(pki->Usable(&error), qPrintable(error));
    good = pki->Issue("good", {});
}

void TestCertificates::sharedTrustStore_keptWhileItsSourcesStay_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing changed: the same store") << QString();
    QTest::newRow("SSL_CERT_FILE set") << "SSL_CERT_FILE";
    QTest::newRow("SSL_CERT_DIR set") << "SSL_CERT_DIR";
    QTest::newRow("an extra trust file") << "extra";
}

void TestCertificates::sharedTrustStore_keptWhileItsSourcesStay()
{
    QFETCH(QString, change);
    const ScopedEnvironment noFile("SSL_CERT_FILE", std::nullopt);
    const ScopedEnvironment noDirectory("SSL_CERT_DIR", std::nullopt);
    const TrustStore first = SharedTrustStore({});
    QVERIFY(first);
    // Not the system's bundle parsed up front: its directory is only looked in.
    QCOMPARE(Certificates(first.get()), 0);

    std::optional<ScopedEnvironment> changed;
    std::string extra;
    if (change == u"extra")
        extra = pki->CaFile().toStdString();
    else if (!change.isEmpty())
        changed.emplace(change.toLatin1().constData(), change == u"SSL_CERT_FILE" ? pki->CaFile().toLocal8Bit()
                                                                                 : QFileInfo(pki->CaFile()).path().toLocal8Bit());
    const TrustStore second = SharedTrustStore(extra);
    const TrustStore third = SharedTrustStore(extra);
    QVERIFY(second && third);
    QCOMPARE(second.get() == first.get(), change.isEmpty());
    QCOMPARE(third.get(), second.get());
}

void TestCertificates::hashedDirectory_readOnlyAsAChainAsks()
{
    QTemporaryDir dir;
    const QString hashed = HashedDirectoryWith(dir, pki->CaFile());
    QVERIFY2(!hashed.isEmpty(), qPrintable(pki->CaFile()));
    const ScopedEnvironment noFile("SSL_CERT_FILE", std::nullopt);
    const ScopedEnvironment directory("SSL_CERT_DIR", hashed.toLocal8Bit());
    NtsKeServer server;
    NtsKeServer::Options options;
    options.certificateFile = good.certificateFile;
    options.keyFile = good.keyFile;
    options.response = GoodResponse();
    QString error;
    QVERIFY2(server.Start(options, &error), qPrintable(error));

    const TrustStore store = SharedTrustStore({});
    QVERIFY(store);
    QCOMPARE(Certificates(store.get()), 0);
    for (int exchange = 0; exchange < 2; ++exchange) {
        const CancelToken cancel;
        const KeyExchangeOutcome outcome = RunKeyExchange(LoopbackKeRequest("localhost", server.Port(), {}), cancel);
        const auto *failure = std::get_if<KeyExchangeFailure>(&outcome);
        QVERIFY2(!failure, failure ? Reason(*failure).c_str() : "");
        // The CA was read from the directory once, for the first chain, and kept.
        QCOMPARE(Certificates(store.get()), 1);
    }
}

QTEST_GUILESS_MAIN(TestCertificates)
#include "tst_certificates.moc"
