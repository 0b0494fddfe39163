#include <queryoptions.h>

#include <QtTest>

// The command line's options, good and bad, as one table.
class TestQueryOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
};

void TestQueryOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("sntpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
}

void TestQueryOptions::parse_data()
{
    QTest::addColumn<QString>("arguments"); // split at "|"
    QTest::addColumn<QString>("outcome"); // "host port v3 count interval timeout json", or "exit N: text"

    QTest::newRow("host alone: the defaults") << "--query|ntp.example" << "ntp.example 123 0 1 2 5 0";
    QTest::newRow("every short option")
        << "--query|ntp.example|-p|1123|-3|-n|4|-i|0.5|-t|1|-j" << "ntp.example 1123 1 4 0.5 1 1";
    QTest::newRow("every long option")
        << "--query=::1|--port|65535|--version3|--count|2|--interval|0|--timeout|2.5|--json"
        << "::1 65535 1 2 0 2.5 1";
    QTest::newRow("port with leading zeros") << "--query|ntp.example|-p|00123" << "ntp.example 00123 0 1 2 5 0";
    QTest::newRow("help") << "--help" << "exit 0: Usage: ";
    QTest::newRow("version") << "--version" << "exit 0: sntpclient 9.9";
    QTest::newRow("no query") << "-j" << "exit 2: --query でサーバーを指定してください";
    QTest::newRow("unknown option") << "--query|ntp.example|--fast" << "exit 2: 不明なオプションです: fast";
    QTest::newRow("option without its value") << "--query|ntp.example|-p" << "exit 2: オプションの値がありません [";
    QTest::newRow("stray argument") << "--query|ntp.example|extra" << "exit 2: 余分な引数があります: extra";
    QTest::newRow("port abc") << "--query|ntp.example|-p|abc"
                              << "exit 2: ポート番号「abc」は1から65535までの数字ではありません";
    QTest::newRow("port 0") << "--query|ntp.example|-p|0" << "exit 2: ポート番号「0」は1から65535までの数字ではありません";
    QTest::newRow("empty host") << "--query||-p|123" << "exit 2: サーバーのホスト名が空です";
    QTest::newRow("count 0") << "--query|ntp.example|-n|0" << "exit 2: 要求の数「0」は1以上の整数ではありません";
    QTest::newRow("count not a number") << "--query|ntp.example|-n|x" << "exit 2: 要求の数「x」は1以上の整数ではありません";
    QTest::newRow("negative interval") << "--query|ntp.example|-i|-1"
                                       << "exit 2: 間隔「-1」は0から86400までの秒数ではありません";
    QTest::newRow("interval with a decimal comma") << "--query|ntp.example|-i|0,5"
                                                   << "exit 2: 間隔「0,5」は0から86400までの秒数ではありません";
    QTest::newRow("timeout 0") << "--query|ntp.example|-t|0"
                               << "exit 2: タイムアウト「0」は0.001から3600までの秒数ではありません";
    QTest::newRow("timeout not a number") << "--query|ntp.example|-t|inf"
                                          << "exit 2: タイムアウト「inf」は0.001から3600までの秒数ではありません";
}

void TestQueryOptions::parse()
{
    QFETCH(QString, arguments);
    QFETCH(QString, outcome);
    const QStringList argv = QStringList{QStringLiteral("sntpclient")} + arguments.split(u'|');

    const auto parsed = ParseQueryOptions(argv);
    if (const auto *exit = std::get_if<QueryExit>(&parsed)) {
        const QString got = QStringLiteral("exit %1: %2").arg(exit->status).arg(exit->text);
        QVERIFY2(got.startsWith(outcome), qPrintable(got));
        if (outcome.contains(u"Usage"))
            QVERIFY2(got.contains(u"--query <host>") && got.contains(u"-3, --version3"), qPrintable(got));
        return;
    }
    const QueryOptions &o = std::get<QueryOptions>(parsed);
    const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(o.host, o.port)
                            .arg(int(o.version3))
                            .arg(o.count)
                            .arg(o.intervalSeconds)
                            .arg(o.timeoutSeconds)
                            .arg(int(o.json));
    QCOMPARE(got, outcome);
}

QTEST_APPLESS_MAIN(TestQueryOptions)
#include "tst_queryoptions.moc"
