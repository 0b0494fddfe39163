#include <check/serverinputnormalisation.h>

#include <QtTest>

// Typed text made into what the checks and the resolver take.
class TestServerInputNormalisation : public QObject {
    Q_OBJECT

private slots:
    void host_data();
    void host();
    void port_data();
    void port();
};

void TestServerInputNormalisation::host_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("ASCII unchanged") << "Ntp.Example" << "Ntp.Example";
    QTest::newRow("blanks trimmed") << " \tntp.example \t" << "ntp.example";
    QTest::newRow("ideographic spaces trimmed") << "\u3000ntp.example\u3000" << "ntp.example";
    QTest::newRow("no-break space trimmed") << "\u00a0ntp.example" << "ntp.example";
    QTest::newRow("full-width digits and dots") << "１２７．０．０．１" << "127.0.0.1";
    QTest::newRow("full-width letters") << "ｎｔｐ．ｅｘａｍｐｌｅ" << "ntp.example";
    QTest::newRow("full-width colons") << "：：１" << "::1";
    QTest::newRow("internationalised name") << "日本.jp" << "xn--wgv71a.jp";
    QTest::newRow("ideographic full stop") << "日本。jp" << "xn--wgv71a.jp";
    QTest::newRow("upper case mapped by UTS 46") << "BÜCHER.example" << "xn--bcher-kva.example";
    QTest::newRow("sharp s kept (non-transitional)") << "faß.de" << "xn--fa-hia.de";
    QTest::newRow("scope name of the loopback") << "::1%lo" << "::1%1";
    QTest::newRow("link-local scope name kept") << "fe80::1%lo" << "fe80::1%lo";
    QTest::newRow("unknown scope kept") << "::1%nosuch" << "::1%nosuch";
    QTest::newRow("inner control character kept") << "ntp\nexample" << "ntp\nexample";
    QTest::newRow("invalid name left for the check") << "日本..jp" << "日本..jp";
}

void TestServerInputNormalisation::host()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    QCOMPARE(NormalisedHost(typed), normalised);
}

void TestServerInputNormalisation::port_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("digits unchanged") << "123" << "123";
    QTest::newRow("full-width digits") << "１２３" << "123";
    QTest::newRow("ideographic spaces around") << "\u3000１２３\u3000" << "123";
    QTest::newRow("letters stay letters") << "abc" << "abc";
}

void TestServerInputNormalisation::port()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    QCOMPARE(NormalisedPort(typed), normalised);
}

QTEST_APPLESS_MAIN(TestServerInputNormalisation)
#include "tst_serverinputnormalisation.moc"
