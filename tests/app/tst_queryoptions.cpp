#include <queryoptions.h>

#include <QtTest>

// The command line's arguments, good and bad, as one table.
class TestQueryOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void help_listsEveryOptionOnce();
};

namespace {
QString RangeText(const PluginRange &range)
{
    return (range.inside ? QStringLiteral("@") : QString()) + QString::number(range.start) + u':'
        + QString::number(range.end);
}

// "hosts port v3 count interval timeout json plugin family[ all][ nts:KE-PORT:TRUST-FILE][ vN][ log][ openmetrics:FILE] xleave|basic", the
// plugin as "warning,critical[,o=SECONDS][,q][,W=RANGE][,C=RANGE]",
// "exit N: text" or "window: arguments".
QString Outcome(const std::variant<QueryOptions, QueryExit, WindowRequest> &parsed)
{
    if (const auto *exit = std::get_if<QueryExit>(&parsed))
        return QStringLiteral("exit %1: %2").arg(exit->status).arg(exit->text);
    if (const auto *window = std::get_if<WindowRequest>(&parsed))
        return QStringLiteral("window: ") + window->arguments.join(u' ');
    const QueryOptions &o = std::get<QueryOptions>(parsed);
    QString plugin = QStringLiteral("-");
    if (o.plugin) {
        plugin = RangeText(o.plugin->thresholds.warning) + u',' + RangeText(o.plugin->thresholds.critical);
        if (o.plugin->timeOffsetSeconds != 0)
            plugin += QStringLiteral(",o=%1").arg(o.plugin->timeOffsetSeconds);
        if (o.plugin->quiet)
            plugin += QStringLiteral(",q");
        if (o.plugin->thresholds.stratumWarning)
            plugin += QStringLiteral(",W=") + RangeText(*o.plugin->thresholds.stratumWarning);
        if (o.plugin->thresholds.stratumCritical)
            plugin += QStringLiteral(",C=") + RangeText(*o.plugin->thresholds.stratumCritical);
    }
    const char *family = o.family == AddressFamily::IPv4 ? "4" : o.family == AddressFamily::IPv6 ? "6" : "any";
    const QString nts = o.nts ? QStringLiteral(" nts:%1:%2").arg(o.ntsKePort).arg(QString::fromStdString(o.ntsTrustFile))
                              : QString();
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9%10")
        .arg(o.hosts.join(u','), o.port)
        .arg(int(o.version3))
        .arg(o.count)
        .arg(o.intervalSeconds)
        .arg(o.timeoutSeconds)
        .arg(int(o.json))
        .arg(plugin)
        .arg(QLatin1String(family), o.everyAddress ? QStringLiteral(" all") : QString())
        + nts + (o.verbosity ? QStringLiteral(" v%1").arg(o.verbosity) : QString())
        + (o.log ? QStringLiteral(" log") : QString())
        + (o.openMetrics ? QStringLiteral(" openmetrics:") + o.outputFile : QString())
        + (o.interleaved ? QStringLiteral(" xleave") : QStringLiteral(" basic"));
}
} // namespace

void TestQueryOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("sntpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
}

void TestQueryOptions::parse_data()
{
    QTest::addColumn<QString>("arguments"); // split at "|"; none when empty
    QTest::addColumn<QString>("outcome");   // the start of Outcome()

    QTest::newRow("host alone: the defaults") << "ntp.example" << "ntp.example 123 0 1 15 5 0 - any";
    QTest::newRow("IPv4 only") << "ntp.example|-4" << "ntp.example 123 0 1 15 5 0 - 4";
    QTest::newRow("IPv6 only, every address") << "ntp.example|--ipv6|--all" << "ntp.example 123 0 1 15 5 0 - 6 all";
    QTest::newRow("several hosts, in order") << "b.example|a.example" << "b.example,a.example 123";
    QTest::newRow("--query adds a host like an argument") << "--query|b.example|a.example"
                                                           << "b.example,a.example 123";
    QTest::newRow("options before and after the host") << "-j|ntp.example|-3" << "ntp.example 123 1 1 15 5 1";
    QTest::newRow("every short option")
        << "ntp.example|-p|1123|-3|-n|4|-i|0.5|-t|1|-j" << "ntp.example 1123 1 4 0.5 1 1 -";
    QTest::newRow("every long option")
        << "--query=::1|--port|65535|--version3|--count|2|--interval|0|--timeout|2.5|--json"
        << "::1 65535 1 2 0 2.5 1 -";
    QTest::newRow("long option with =") << "ntp.example|--port=1123" << "ntp.example 1123 ";
    QTest::newRow("value attached to a short option") << "ntp.example|-p1123" << "ntp.example 1123 ";
    QTest::newRow("short flags together") << "ntp.example|-3j" << "ntp.example 123 1 1 15 5 1";
    QTest::newRow("a dash begins a host after --") << "--|-x.example" << "-x.example 123";
    QTest::newRow("repeated flag") << "ntp.example|-j|--json" << "ntp.example 123 0 1 15 5 1";
    QTest::newRow("port with leading zeros") << "ntp.example|-p|00123" << "ntp.example 00123 ";
    QTest::newRow("full-width address and port") << "１２７．０．０．１|-p|１２３" << "127.0.0.1 123 ";
    QTest::newRow("ideographic spaces around the host") << "　ntp.example　" << "ntp.example 123 ";
    QTest::newRow("internationalised name, kept as typed") << "日本.jp" << "日本.jp 123 ";
    QTest::newRow("plugin: both thresholds") << "ntp.example|-w|0.5|-c|1" << "ntp.example 123 0 1 15 5 0 0:0.5,0:1";
    QTest::newRow("plugin: critical by default") << "ntp.example|--warning=@1:2" << "ntp.example 123 0 1 15 5 0 @1:2,0:120";
    QTest::newRow("NTS: the defaults") << "ntp.example|--nts" << "ntp.example 123 0 1 15 5 0 - any nts:4460:";
    QTest::newRow("NTS: a CA and a key-exchange port")
        << "--nts|--nts-ca|/tmp/ca.pem|--nts-port=14460|ntp.example" << "ntp.example 123 0 1 15 5 0 - any nts:14460:/tmp/ca.pem";
    QTest::newRow("NTS: full-width key-exchange port") << "ntp.example|--nts|--nts-port|４４６０" << "ntp.example 123 0 1 15 5 0 - any nts:4460:";
    // check_ntp_time's options, so that its commands run unchanged.
    QTest::newRow("plugin: -H alone, check_ntp_time's defaults") << "-H|ntp.example"
                                                                << "ntp.example 123 0 1 15 5 0 0:60,0:120 any";
    QTest::newRow("plugin: every check_ntp_time option")
        << "-H|ntp.example|-p|1123|-w|0.5|-c|1|-t|2|-4|-q|-o|-5|-v|-v"
        << "ntp.example 1123 0 1 15 2 0 0:0.5,0:1,o=-5,q 4 v2";
    QTest::newRow("plugin: check_ntp_time's long names")
        << "--hostname=ntp.example|--use-ipv6|--quiet|--time_offset=0.25|--verbose"
        << "ntp.example 123 0 1 15 5 0 0:60,0:120,o=0.25,q 6 v1";
    QTest::newRow("plugin: stratum thresholds") << "-H|ntp.example|-W|3|--scrit=1:5"
                                                << "ntp.example 123 0 1 15 5 0 0:60,0:120,W=0:3,C=1:5 any";
    QTest::newRow("plugin: -W alone") << "ntp.example|-W|4" << "ntp.example 123 0 1 15 5 0 0:60,0:120,W=0:4 any";
    QTest::newRow("plugin: several -H, for their verdict") << "-H|a.example|-H|b.example|-H|c.example|-w|1"
                                                           << "a.example,b.example,c.example 123 0 1 15 5 0 0:1,0:120 any";
    QTest::newRow("plugin: -q alone") << "ntp.example|-q" << "ntp.example 123 0 1 15 5 0 0:60,0:120,q any";
    QTest::newRow("plugin: short flags after -H's value") << "-Hntp.example|-qv" << "ntp.example 123 0 1 15 5 0 0:60,0:120,q any v1";
    QTest::newRow("the window's log") << "ntp.example|--log|-n|2" << "ntp.example 123 0 2 15 5 0 - any log";
    QTest::newRow("OpenMetrics on stdout") << "ntp.example|--format|openmetrics" << "ntp.example 123 0 1 15 5 0 - any openmetrics:";
    QTest::newRow("OpenMetrics into a file") << "ntp.example|--format=openmetrics|--output|/tmp/sntp.prom"
                                             << "ntp.example 123 0 1 15 5 0 - any openmetrics:/tmp/sntp.prom";
    QTest::newRow("--format json is -j") << "ntp.example|--format|json|-j" << "ntp.example 123 0 1 15 5 1 - any";
    QTest::newRow("--format text") << "ntp.example|--format|text" << "ntp.example 123 0 1 15 5 0 - any";
    QTest::newRow("verbose without the plugin") << "ntp.example|-vvv" << "ntp.example 123 0 1 15 5 0 - any v3";
    QTest::newRow("NTS as a plugin") << "ntp.example|--nts|-w|1" << "ntp.example 123 0 1 15 5 0 0:1,0:120 any nts:4460:";

    QTest::newRow("a run: interleaved by default") << "ntp.example|-n|3" << "ntp.example 123 0 3 15 5 0 - any xleave";
    QTest::newRow("a run with --basic") << "ntp.example|-n|3|--basic" << "ntp.example 123 0 3 15 5 0 - any basic";
    QTest::newRow("one request: basic") << "ntp.example" << "ntp.example 123 0 1 15 5 0 - any basic";
    QTest::newRow("--interleaved") << "ntp.example|--interleaved" << "ntp.example 123 0 1 15 5 0 - any xleave";
    QTest::newRow("a run under NTS: basic") << "ntp.example|-n|3|--nts" << "ntp.example 123 0 3 15 5 0 - any nts:4460: basic";

    QTest::newRow("no arguments: the window") << "" << "window: ";
    QTest::newRow("--chart: the window with its file") << "--chart|samples.csv" << "window: --chart samples.csv";
    QTest::newRow("help") << "--help" << "exit 0: 使い方: sntpclient ホスト [ホスト...] [オプション]";
    QTest::newRow("short help") << "-h" << "exit 0: 使い方: ";
    QTest::newRow("version") << "--version" << "exit 0: sntpclient 9.9";
    QTest::newRow("short version") << "-V" << "exit 0: sntpclient 9.9";
    QTest::newRow("version as a plugin") << "-H|ntp.example|-V" << "exit 0: sntpclient 9.9";

    QTest::newRow("no host") << "-j" << "exit 2: 問い合わせるサーバーのホストを指定してください";
    QTest::newRow("both families") << "ntp.example|-4|-6" << "exit 2: -4 と -6 は一緒には使えません";
    QTest::newRow("--interleaved and --basic") << "ntp.example|--interleaved|--basic"
                                               << "exit 2: --interleaved と --basic は一緒には使えません";
    QTest::newRow("--interleaved under NTS") << "ntp.example|--nts|--interleaved"
                                             << "exit 2: --interleaved と --nts は一緒には使えません";
    QTest::newRow("help-all is not an option") << "--help-all" << "exit 2: 不明なオプションです: --help-all";
    QTest::newRow("long option with one dash") << "-query|ntp.example" << "exit 2: 不明なオプションです: -query";
    QTest::newRow("unknown long option") << "ntp.example|--fast" << "exit 2: 不明なオプションです: --fast";
    QTest::newRow("unknown option with a value") << "ntp.example|--fast=1" << "exit 2: 不明なオプションです: --fast\n";
    QTest::newRow("option without its value") << "ntp.example|-p" << "exit 2: オプション「-p」には値が必要です";
    QTest::newRow("--query without its host") << "--query" << "exit 2: オプション「--query」には値が必要です";
    QTest::newRow("flag given a value") << "ntp.example|--json=yes" << "exit 2: オプション「--json」は値をとりません";
    QTest::newRow("repeated port") << "ntp.example|-p|1|--port|2" << "exit 2: オプション「--port」は一度しか指定できません";
    QTest::newRow("repeated count") << "ntp.example|-n|1|-n|1" << "exit 2: オプション「-n」は一度しか指定できません";
    QTest::newRow("--chart with a host") << "--chart|samples.csv|ntp.example" << "exit 2: --chart は";
    QTest::newRow("host:port") << "127.0.0.1:21300" << "exit 2: host:port は使えません。ポート番号は -p で指定してください";
    QTest::newRow("unspecified address") << "0.0.0.0" << "exit 2: 「0.0.0.0」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("second host bad") << "ntp.example|ntp://x" << "exit 2: 「ntp://x」はURLです";
    QTest::newRow("port abc") << "ntp.example|-p|abc" << "exit 2: ポート番号「abc」は1から65535までの数字ではありません";
    QTest::newRow("port 0") << "ntp.example|-p|0" << "exit 2: ポート番号「0」は1から65535までの数字ではありません";
    QTest::newRow("empty host") << "|-p|123" << "exit 2: サーバーのホスト名が空です";
    QTest::newRow("count 0") << "ntp.example|-n|0" << "exit 2: 要求の数「0」は1以上の整数ではありません";
    QTest::newRow("count not a number") << "ntp.example|-n|x" << "exit 2: 要求の数「x」は1以上の整数ではありません";
    QTest::newRow("negative interval") << "ntp.example|-i|-1" << "exit 2: 間隔「-1」は0から86400までの秒数ではありません";
    QTest::newRow("interval with a decimal comma") << "ntp.example|-i|0,5"
                                                   << "exit 2: 間隔「0,5」は0から86400までの秒数ではありません";
    QTest::newRow("timeout 0") << "ntp.example|-t|0" << "exit 2: タイムアウト「0」は0.001から3600までの秒数ではありません";
    QTest::newRow("timeout not a number") << "ntp.example|-t|inf"
                                          << "exit 2: タイムアウト「inf」は0.001から3600までの秒数ではありません";
    // A value of any length is quoted by its first 80 characters, a multibyte one counted by its characters.
    QTest::newRow("a 100,000-character timeout")
        << "ntp.example|-t|" + QString(100000, u'9')
        << "exit 2: タイムアウト「" + QString(80, u'9') + "…」は0.001から3600までの秒数ではありません";
    QTest::newRow("a 100,000-character option")
        << "ntp.example|--" + QString(100000, u'x') << "exit 2: 不明なオプションです: --" + QString(78, u'x') + "…";
    QTest::newRow("a count of 81 kanji") << "ntp.example|-n|" + QString(81, u'五')
                                          << "exit 2: 要求の数「" + QString(80, u'五') + "…」は1以上の整数ではありません";
    QTest::newRow("a count of 80 kanji, quoted whole")
        << "ntp.example|-n|" + QString(80, u'五') << "exit 2: 要求の数「" + QString(80, u'五') + "」は1以上の整数ではありません";
    QTest::newRow("NTS with version 3") << "ntp.example|--nts|-3" << "exit 2: -3 と --nts は一緒には使えません";
    QTest::newRow("NTS CA without --nts") << "ntp.example|--nts-ca|ca.pem" << "exit 2: --nts-ca は --nts と一緒に";
    QTest::newRow("NTS port without --nts") << "ntp.example|--nts-port|4460" << "exit 2: --nts-port は --nts と一緒に";
    QTest::newRow("NTS CA empty") << "ntp.example|--nts|--nts-ca=" << "exit 2: --nts-ca には証明書のファイルを";
    QTest::newRow("NTS port 0") << "ntp.example|--nts|--nts-port|0"
                                << "exit 2: NTS鍵交換のポート番号「0」は1から65535までの数字ではありません";
    QTest::newRow("NTS port 65536") << "ntp.example|--nts|--nts-port|65536"
                                    << "exit 2: NTS鍵交換のポート番号「65536」は";
    QTest::newRow("NTS port repeated") << "ntp.example|--nts|--nts-port|1|--nts-port|2"
                                       << "exit 2: オプション「--nts-port」は一度しか";
    // As check_ntp_time, the plugin mode answers bad arguments with UNKNOWN.
    QTest::newRow("plugin: range unreadable") << "ntp.example|-w|abc" << "exit 3: -w の範囲「abc」は読めません";
    QTest::newRow("plugin: range backwards") << "ntp.example|-c|2:1" << "exit 3: -c の範囲「2:1」は読めません";
    QTest::newRow("plugin: with -n") << "a.example|-n|2|-c|1" << "exit 3: 監視プラグインとしてはホストごとに一つの要求";
    QTest::newRow("plugin: with JSON") << "ntp.example|-w|1|-j" << "exit 3: 監視プラグインとしては";
    QTest::newRow("log and JSON") << "ntp.example|--log|-j" << "exit 2: -j と --log は一緒には使えません";
    QTest::newRow("unknown format") << "ntp.example|--format|xml" << "exit 2: 形式「xml」はありません";
    QTest::newRow("OpenMetrics and -j") << "ntp.example|--format|openmetrics|-j" << "exit 2: -j と --format openmetrics は";
    QTest::newRow("OpenMetrics and the log") << "ntp.example|--format|openmetrics|--log" << "exit 2: --log と --format openmetrics は";
    QTest::newRow("--output without OpenMetrics") << "ntp.example|--output|x.prom" << "exit 2: --output は --format openmetrics と";
    QTest::newRow("--output empty") << "ntp.example|--format|openmetrics|--output=" << "exit 2: --output にはファイルを";
    QTest::newRow("plugin: OpenMetrics") << "-H|ntp.example|--format|openmetrics" << "exit 3: 監視プラグインとしては";
    QTest::newRow("plugin: with the log") << "-H|ntp.example|--log" << "exit 3: 監視プラグインとしては";
    QTest::newRow("plugin: -H with -n") << "-H|ntp.example|-n|2" << "exit 3: 監視プラグインとしては";
    QTest::newRow("plugin: -w with -n 3") << "ntp.example|-w|1|-n|3" << "exit 3: 監視プラグインとしては";
    QTest::newRow("plugin: time offset unreadable") << "-H|ntp.example|-o|x" << "exit 3: -o の秒数「x」は読めません";
    QTest::newRow("plugin: time offset beyond an era") << "-H|ntp.example|--time-offset=5e9"
                                                       << "exit 3: --time-offset の秒数「5e9」は読めません";
    QTest::newRow("plugin: stratum range unreadable") << "-H|ntp.example|-C|x" << "exit 3: -C の範囲「x」は読めません";
    QTest::newRow("plugin: -H without its host") << "-H" << "exit 3: オプション「-H」には値が必要です";
    QTest::newRow("plugin: -q's usage error is UNKNOWN") << "-q|-x" << "exit 3: 不明なオプションです: -x";
    QTest::newRow("a value that looks like -H is not the plugin") << "ntp.example|-p|-H" << "exit 2: ポート番号「-H」は";
    QTest::newRow("plugin: repeated threshold") << "ntp.example|-w|1|-w|2" << "exit 3: オプション「-w」は一度しか";
    QTest::newRow("plugin: bad host") << "ntp.example:123|-w|1" << "exit 3: host:port は使えません。ポート番号は -p で指定してください";
    QTest::newRow("plugin: NTS with version 3") << "ntp.example|--nts|-3|-c|1" << "exit 3: -3 と --nts は";
}

void TestQueryOptions::parse()
{
    QFETCH(QString, arguments);
    QFETCH(QString, outcome);
    QStringList argv{QStringLiteral("sntpclient")};
    if (!arguments.isEmpty())
        argv += arguments.split(u'|');
    const QString got = Outcome(ParseQueryOptions(argv));
    QVERIFY2(got.startsWith(outcome), qPrintable(got));
}

void TestQueryOptions::help_listsEveryOptionOnce()
{
    const auto parsed = ParseQueryOptions({QStringLiteral("sntpclient"), QStringLiteral("--help")});
    const QString help = std::get<QueryExit>(parsed).text;
    for (const char *option : {"--query", "-p, --port", "-3, --version3", "-4, --ipv4", "-6, --ipv6", "--all",
                               "-n, --count", "-i, --interval",
                               "-t, --timeout", "--interleaved", "--basic", "-j, --json", "--log", "--format", "--output", "--nts", "--nts-ca", "--nts-port", "-w, --warning", "-c, --critical",
                               "-H, --hostname", "-W, --swarn", "-C, --scrit", "-q, --quiet", "-o, --time-offset", "--chart", "-v, --verbose",
                               "-h, --help", "-V, --version"})
        QVERIFY2(help.count(QRegularExpression(QStringLiteral("^ +%1 ").arg(QRegularExpression::escape(
                                                   QLatin1String(option))),
                                               QRegularExpression::MultilineOption))
                     == 1,
                 option);
    // Nothing of Qt's own English.
    QVERIFY2(!help.contains(u"Usage") && !help.contains(u"Displays"), qPrintable(help));
}

QTEST_APPLESS_MAIN(TestQueryOptions)
#include "tst_queryoptions.moc"
