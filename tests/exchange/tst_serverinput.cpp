#include <exchange/serverinput.h>

#include <QtTest>

#include <string>

// What the host check lets through to a lookup, and how it names what it refuses.
class TestServerInput : public QObject {
    Q_OBJECT

private slots:
    void host_data();
    void host();
};

void TestServerInput::host_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("outcome"); // "host:" and what is looked up, or the start of the description

    QTest::newRow("name") << "ntp.example" << "host:ntp.example";
    QTest::newRow("name with a final dot") << "ntp.example." << "host:ntp.example.";
    QTest::newRow("underscore in a label") << "_ntp.example" << "host:_ntp.example";
    QTest::newRow("IPv4") << "127.0.0.1" << "host:127.0.0.1";
    QTest::newRow("IPv6") << "::1" << "host:::1";
    QTest::newRow("IPv6 in brackets") << "[2001:db8::1]" << "host:2001:db8::1";
    QTest::newRow("scoped IPv6, numeric scope") << "::1%1" << "host:::1%1";
    QTest::newRow("scoped link-local IPv6") << "fe80::1%lo" << "host:fe80::1%lo";
    QTest::newRow("scoped IPv6 in brackets") << "[fe80::1%lo]" << "host:fe80::1%lo";
    const QString label63(63, u'a');
    QTest::newRow("label of 63 octets") << label63 + ".example" << "host:" + label63 + ".example";
    const QString name253 = QString(QStringLiteral("a.")).repeated(126) + u'a';
    QTest::newRow("name of 253 octets") << name253 << "host:" + name253;
    QTest::newRow("253 octets and the root's dot") << name253 + u'.' << "host:" + name253 + u'.';

    QTest::newRow("name of 254 octets") << name253 + u'a' << "ホスト名が長すぎます(254文字。253文字まで)";
    QTest::newRow("name of 300 octets") << QString(300, u'a') << "ホスト名が長すぎます(300文字。253文字まで)";
    QTest::newRow("label of 64 octets") << QString(64, u'a') + ".example"
                                        << "ホスト名のラベル「" + QString(64, u'a') + "」が長すぎます(64文字。63文字まで)";
    QTest::newRow("empty label") << "ntp..example" << "ホスト名「ntp..example」に空のラベル(点と点の間)があります";
    QTest::newRow("dot alone") << "." << "ホスト名「.」に空のラベル";
    QTest::newRow("leading dot") << ".example" << "ホスト名「.example」に空のラベル";
    QTest::newRow("blank inside") << "ntp example" << "ホスト名「ntp example」に使えない文字「 」があります";
    QTest::newRow("slash") << "ntp.example/x" << "ホスト名「ntp.example/x」に使えない文字「/」があります";
    QTest::newRow("not ASCII: IDNA failed") << "日本..jp" << "ホスト名「日本..jp」は国際化ドメイン名(IDNA)として正しくありません";
    QTest::newRow("IPv4 and port") << "127.0.0.1:21300" << "host:port は使えません。ポート番号欄に入力してください";
    QTest::newRow("name and port") << "ntp.example:123" << "host:port は使えません。ポート番号欄に入力してください";
    QTest::newRow("IPv6 in brackets and port") << "[::1]:123" << "host:port は使えません。ポート番号欄に入力してください";
    QTest::newRow("URL") << "ntp://ntp.example" << "「ntp://ntp.example」はURLです。";
    QTest::newRow("a URL of 100,000 characters, quoted by its first 80")
        << "ntp://" + QString(100000, u'a') << "「ntp://" + QString(74, u'a') + "…」はURLです。";
    QTest::newRow("URL of an IPv6 address") << "http://[::1]:80/" << "「http://[::1]:80/」はURLです。";
    QTest::newRow("opening bracket") << "[" << "「[」は角括弧で囲んだIPv6アドレスではありません";
    QTest::newRow("empty brackets") << "[]" << "「[]」は角括弧で囲んだIPv6アドレスではありません";
    QTest::newRow("unclosed bracket") << "[::1" << "「[::1」は角括弧で囲んだIPv6アドレスではありません";
    QTest::newRow("name in brackets") << "[ntp.example]" << "「[ntp.example]」は角括弧で囲んだIPv6アドレスではありません";
    QTest::newRow("closing bracket alone") << "::1]" << "「::1]」は角括弧で囲んだIPv6アドレスではありません";
    QTest::newRow("unspecified IPv4") << "0.0.0.0" << "「0.0.0.0」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("unspecified IPv6") << "::" << "「::」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("unspecified IPv6 in brackets") << "[::]" << "「::」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("bad IPv6") << "1::2::3" << "「1::2::3」はIPv6アドレスとして正しくありません";
    QTest::newRow("unknown interface") << "fe80::1%nosuch" << "「fe80::1%nosuch」のインターフェース「nosuch」がありません";
}

void TestServerInput::host()
{
    QFETCH(QString, host);
    QFETCH(QString, outcome);
    const auto checked = CheckServerInput(host.toStdString(), "123");
    const QString got = std::holds_alternative<ServerInput>(checked)
        ? "host:" + QString::fromStdString(std::get<ServerInput>(checked).host)
        : QString::fromStdString(std::get<std::string>(checked));
    QVERIFY2(got.startsWith(outcome), qPrintable(got));
}

QTEST_APPLESS_MAIN(TestServerInput)
#include "tst_serverinput.moc"
