#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A certificate authority made afresh for one test run, and the server
// certificates it issues: P-256 keys, chosen names and validity, PEM files in
// a folder of its own. Built with OpenSSL's API, so dates can be in the past.
class TestPki {
public:
    struct Request {
        QString commonName = QStringLiteral("localhost");
        QStringList dnsNames{QStringLiteral("localhost")};
        QStringList ipAddresses{QStringLiteral("127.0.0.1")};
        long validFromSeconds = -3600; // relative to now
        long validForSeconds = 86400;  // from validFromSeconds
        bool selfSigned = false;       // signed by its own key instead of the CA
    };
    struct Issued {
        QString certificateFile;
        QString keyFile;
    };

    TestPki();
    TestPki(const TestPki &) = delete;
    TestPki &operator=(const TestPki &) = delete;
    ~TestPki();

    // False with the reason in `error` when the CA could not be made.
    bool Usable(QString *error) const;
    QString CaFile() const;
    QString CaCommonName() const { return QStringLiteral("SNTP Test CA"); }
    // Issues a certificate and writes it and its key as `name`.pem and `name`.key.
    Issued Issue(const QString &name, const Request &request);

private:
    struct Authority;

    QTemporaryDir dir;
    std::unique_ptr<Authority> authority;
    QString problem;
};
