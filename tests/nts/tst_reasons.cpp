#include <nts/peertext.h>
#include <nts/reasons.h>

#include <QtTest>

#include <set>

using namespace Nts;

// What the user and the JSON see of a failure: stable distinct codes, the
// reason with its detail, and text from a certificate shown harmlessly.
class TestReasons : public QObject {
    Q_OBJECT

private slots:
    void codes_areDistinctAndPrefixed();
    void reason_data();
    void reason();
    void peerTextShowable_data();
    void peerTextShowable();
};

void TestReasons::codes_areDistinctAndPrefixed()
{
    std::set<std::string> codes;
    for (int kind = 0; kind <= int(KeyExchangeFailureKind::Cancelled); ++kind) {
        const std::string code = Code(KeyExchangeFailureKind(kind));
        QVERIFY2(code.starts_with("nts_") && code != "nts_unknown", code.c_str());
        QVERIFY(!Reason({KeyExchangeFailureKind(kind), {}}).empty());
        codes.insert(code);
    }
    // Expired and not yet valid share one code; every other kind has its own.
    QCOMPARE(codes.size(), std::size_t(int(KeyExchangeFailureKind::Cancelled)));
    std::set<std::string> rejections;
    for (int rejection = 0; rejection <= int(ReplyRejection::AuthenticationFailed); ++rejection) {
        const std::string code = Code(ReplyRejection(rejection));
        QVERIFY2(code.starts_with("nts_reply_") && code != "nts_reply_unknown", code.c_str());
        rejections.insert(code);
    }
    QCOMPARE(rejections.size(), std::size_t(int(ReplyRejection::AuthenticationFailed) + 1));
}

void TestReasons::reason_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("serverCode");
    QTest::addColumn<QString>("reason");
    using Kind = KeyExchangeFailureKind;
    QTest::newRow("resources, the system's words in brackets")
        << int(Kind::NoResources) << QStringLiteral("Too many open files") << 0
        << QStringLiteral("資源が足りません[Too many open files]");
    QTest::newRow("no detail") << int(Kind::Timeout) << QString() << 0 << QStringLiteral("時間内に応答がありません");
    QTest::newRow("OpenSSL's reason in brackets")
        << int(Kind::CertificateInvalid) << QStringLiteral("certificate revoked") << 0
        << QStringLiteral("証明書を検証できません[certificate revoked]");
    QTest::newRow("server error 0") << int(Kind::ServerError) << QString() << 0
                                    << QStringLiteral("サーバーがエラーを返しました(コード 0: 認識できない必須レコード)");
    QTest::newRow("server error 1") << int(Kind::ServerError) << QString() << 1
                                    << QStringLiteral("サーバーがエラーを返しました(コード 1: 不正な要求)");
    QTest::newRow("server error 2") << int(Kind::ServerError) << QString() << 2
                                    << QStringLiteral("サーバーがエラーを返しました(コード 2: サーバーの内部エラー)");
    QTest::newRow("server warning") << int(Kind::ServerWarning) << QString() << 7
                                    << QStringLiteral("サーバーから警告を受け取りました: コード 7");
    QTest::newRow("server error beyond the RFC's") << int(Kind::ServerError) << QString() << 65535
                                                   << QStringLiteral("サーバーがエラーを返しました(コード 65535: 未定義のコード)");
}

void TestReasons::reason()
{
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(int, serverCode);
    QFETCH(QString, reason);
    const KeyExchangeFailure failure{KeyExchangeFailureKind(kind), detail.toStdString(), std::uint16_t(serverCode)};
    QCOMPARE(QString::fromStdString(Reason(failure)), reason);
}

void TestReasons::peerTextShowable_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain ASCII") << QByteArray("ntp.example") << QStringLiteral("ntp.example");
    QTest::newRow("UTF-8 kept") << QStringLiteral("時刻サーバー").toUtf8() << QStringLiteral("時刻サーバー");
    QTest::newRow("newline and escape") << QByteArray("a\nb\x1b[31m") << QStringLiteral("a.b.[31m");
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QStringLiteral("a.b.");
    QTest::newRow("tab kept, as the log keeps it") << QByteArray("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("a\xff\xc3") << QStringLiteral("a..");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("..");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("...");
    QTest::newRow("four bytes kept") << QByteArray("\xf0\x9f\x95\x92") << QStringLiteral("\U0001F552");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("....");
    QTest::newRow("five-byte lead") << QByteArray("\xf8\x88\x80\x80\x80") << QStringLiteral(".....");
    QTest::newRow("cut short") << QByteArray("a\xe6\x99") << QStringLiteral("a..");
}

void TestReasons::peerTextShowable()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, shown);
    const PeerText text(raw.toStdString());
    QCOMPARE(QString::fromStdString(text.Showable()), shown);
    QCOMPARE(QByteArray::fromStdString(text.Raw()), raw);
}

QTEST_GUILESS_MAIN(TestReasons)
#include "tst_reasons.moc"
