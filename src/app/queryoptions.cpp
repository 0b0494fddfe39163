#include "queryoptions.h"

#include <check/serverinputnormalisation.h>
#include <exchange/serverinput.h>
#include <platform/characters.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>

namespace {
// A value as an error quotes it: its first characters only.
QString Shown(const QString &value)
{
    return QString::fromStdString(Excerpt(value.toStdString()));
}

constexpr int ExitPluginUsage = int(PluginStatus::Unknown);
// One NTP era: any offset a reply can show.
constexpr double MaxTimeOffsetSeconds = 4294967296.0;

enum class Key {
    Query, Hostname, Port, Version3, IPv4, IPv6, All, Count, Interval, Timeout, Interleaved, Basic, Json, Log, Format,
    Output, Nts, NtsCa, NtsPort, Warning, Critical, StratumWarning, StratumCritical, Quiet, TimeOffset, Chart, Verbose,
    Help, Version,
};

// The options that make the run a monitoring plugin, as check_ntp_time's.
bool IsPluginKey(Key key)
{
    return key == Key::Hostname || key == Key::Warning || key == Key::Critical || key == Key::StratumWarning
        || key == Key::StratumCritical || key == Key::Quiet || key == Key::TimeOffset;
}

// One option as it is typed and as --help shows it.
struct OptionDefinition {
    Key key;
    char shortName;        // '\0': long only
    const char *longName;
    const char *valueName; // nullptr: a flag, which takes no value
    const char *help;
    const char *alias = nullptr; // check_ntp_time's long name, where it differs; not in --help
};

// In --help's order; each option once.
const OptionDefinition Options[] = {
    {Key::Query, '\0', "query", "ホスト", "ホスト引数と同じ (何度でも指定できます)"},
    {Key::Hostname, 'H', "hostname", "ホスト", "監視プラグインとしてこのホストに問い合わせる"},
    {Key::Port, 'p', "port", "N", "サーバーのポート番号 (既定 123)"},
    {Key::Version3, '3', "version3", nullptr, "バージョン3の要求を送る (既定はバージョン4)"},
    {Key::IPv4, '4', "ipv4", nullptr, "名前のIPv4アドレスだけを使う", "use-ipv4"},
    {Key::IPv6, '6', "ipv6", nullptr, "名前のIPv6アドレスだけを使う", "use-ipv6"},
    {Key::All, '\0', "all", nullptr, "名前のすべてのアドレスに一度ずつ問い合わせ、それぞれを報告する"},
    {Key::Count, 'n', "count", "N", "ホストごとの要求の数 (既定 1)"},
    {Key::Interval, 'i', "interval", "秒", "要求の間隔の秒数 (既定 15。自分のネットワークの外へは15以上)"},
    {Key::Timeout, 't', "timeout", "秒", "応答を待つ秒数 (既定 5)"},
    {Key::Interleaved, '\0', "interleaved", nullptr,
     "2回目からの要求でサーバーの前回の応答の正確な送信時刻を求める (-n が2以上なら既定)"},
    {Key::Basic, '\0', "basic", nullptr, "インターリーブモードを使わず、基本モードだけで問い合わせる"},
    {Key::Json, 'j', "json", nullptr, "JSON Lines で出力する"},
    {Key::Log, '\0', "log", nullptr, "応答ごとの一行の代わりに、ウィンドウのログと同じ記録を出力する"},
    {Key::Format, '\0', "format", "形式", "text (既定)、json (-j と同じ) または openmetrics (Prometheus 向け)"},
    {Key::Output, '\0', "output", "ファイル", "openmetrics の結果をこのファイルに置き換える (一時ファイルから名前を変えて)"},
    {Key::Nts, '\0', "nts", nullptr, "Network Time Security (RFC 8915) で応答を認証する"},
    {Key::NtsCa, '\0', "nts-ca", "ファイル", "NTSの鍵交換で、システムの証明書に加えて信頼する証明書 (PEM)"},
    {Key::NtsPort, '\0', "nts-port", "N", "NTS鍵交換のポート番号 (既定 4460)"},
    {Key::Warning, 'w', "warning", "範囲", "監視プラグインとして、|オフセット|が範囲外なら WARNING (既定 60)"},
    {Key::Critical, 'c', "critical", "範囲", "監視プラグインとして、|オフセット|が範囲外なら CRITICAL (既定 120)"},
    {Key::StratumWarning, 'W', "swarn", "範囲", "監視プラグインとして、サーバーの階層が範囲外なら WARNING"},
    {Key::StratumCritical, 'C', "scrit", "範囲", "監視プラグインとして、サーバーの階層が範囲外なら CRITICAL"},
    {Key::Quiet, 'q', "quiet", nullptr, "監視プラグインとして、オフセットが分からないときは CRITICAL でなく UNKNOWN"},
    {Key::TimeOffset, 'o', "time-offset", "秒", "監視プラグインとして、判定の前にオフセットに足す秒数 (既定 0)",
     "time_offset"},
    {Key::Chart, '\0', "chart", "ファイル", "CSVファイルをグラフのウィンドウで開く"},
    {Key::Verbose, 'v', "verbose", nullptr, "各要求の記録を標準エラー出力に書く (-vv で受信データのダンプも)"},
    {Key::Help, 'h', "help", nullptr, "この説明を表示して終了する"},
    {Key::Version, 'V', "version", nullptr, "バージョンを表示して終了する"},
};

const OptionDefinition *ByLong(QStringView name)
{
    for (const OptionDefinition &option : Options) {
        if (name == QLatin1StringView(option.longName) || (option.alias && name == QLatin1StringView(option.alias)))
            return &option;
    }
    return nullptr;
}

const OptionDefinition *ByShort(QChar name)
{
    for (const OptionDefinition &option : Options) {
        if (option.shortName != '\0' && name == QLatin1Char(option.shortName))
            return &option;
    }
    return nullptr;
}

// Columns in a terminal: CJK characters take two.
qsizetype DisplayWidth(const QString &text)
{
    qsizetype width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

QString HelpText()
{
    QString text = QStringLiteral(
        "使い方: sntpclient ホスト [ホスト...] [オプション]\n"
        "        sntpclient -H ホスト [-w 範囲] [-c 範囲]  監視プラグインとして一行を書く\n"
        "        sntpclient                        ウィンドウを開く\n"
        "        sntpclient --chart ファイル.csv     CSVファイルをグラフのウィンドウで開く\n"
        "\n"
        "SNTPサーバーに問い合わせ、このコンピューターの時計とサーバーの時計を比べます。\n"
        "ホストは順に問い合わせます。時計を合わせることはしません。二つ以上のホスト (または --all)\n"
        "では最後に、どのサーバーの時計が一致しているかを RFC 5905 の交差アルゴリズムで判定します。\n"
        "\n"
        "オプション:\n");
    for (const OptionDefinition &option : Options) {
        QString names = option.shortName != '\0' ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName))
                                               : QStringLiteral("    ");
        names += QStringLiteral("--") + QLatin1StringView(option.longName);
        if (option.valueName)
            names += u' ' + QString::fromUtf8(option.valueName);
        const qsizetype padding = std::max<qsizetype>(1, 24 - DisplayWidth(names));
        text += QStringLiteral("  ") + names + QString(padding, u' ') + QString::fromUtf8(option.help) + u'\n';
    }
    text += QStringLiteral(
        "\n"
        "範囲は監視プラグインの書式です: 10 は0から10まで、10: は10以上、~:10 は10以下、\n"
        "10:20 は10から20まで、@10:20 はその内側で警告します。\n"
        "\n"
        "-H、-w、-c、-W、-C、-q、-o のどれかがあれば監視プラグインとして一行を書きます。\n"
        "check_ntp_time と同じオプションで、同じ終了ステータスになります。\n"
        "\n"
        "終了ステータス: 0 すべての要求に使える応答があった、1 応答のない、または使えない\n"
        "応答だけの要求があった、2 使い方の誤り。監視プラグインのときは 0 OK、1 WARNING、\n"
        "2 CRITICAL、3 UNKNOWN。詳しくは man sntpclient を見てください。");
    return text;
}

// A decimal number from `lowest` up to `highest`, written the same in any locale.
bool ReadSeconds(const QString &text, double lowest, double highest, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok); // QString::toDouble always takes "." as the decimal point
    return ok && std::isfinite(value) && value >= lowest && value <= highest;
}

// The plugin mode answers usage errors with UNKNOWN, as check_ntp_time does;
// told from the arguments as typed, since they may not parse.
bool AsksForPluginMode(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == u"--")
            break;
        if (argument.size() < 2 || argument[0] != u'-')
            continue;
        if (argument.startsWith(u"--")) {
            const OptionDefinition *option = ByLong(argument.mid(2).section(u'=', 0, 0));
            if (option && IsPluginKey(option->key))
                return true;
            if (option && option->valueName && !argument.contains(u'='))
                ++i;
            continue;
        }
        // Only a cluster of known options counts ("-query" is a mistyped long option).
        bool plugin = false;
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const OptionDefinition *option = ByShort(argument[at]);
            if (!option) {
                plugin = false;
                break;
            }
            plugin = plugin || IsPluginKey(option->key);
            if (option->valueName) {
                if (at + 1 == argument.size())
                    ++i;
                break;
            }
        }
        if (plugin)
            return true;
    }
    return false;
}

// The arguments as options with their values and the hosts, before any is checked.
struct Tokens {
    std::map<Key, QString> values; // the flags' values are empty
    std::map<Key, QString> typedAs;
    QStringList hosts;
    int verbosity = 0; // how often -v was given
};

std::variant<Tokens, QString> Tokenise(const QStringList &arguments)
{
    Tokens tokens;
    auto record = [&tokens](const OptionDefinition &option, const QString &typed, const QString &value) -> QString {
        if (option.key == Key::Query || option.key == Key::Hostname) {
            tokens.hosts << value;
            tokens.values[option.key] = value;
            tokens.typedAs[option.key] = typed;
            return {};
        }
        if (option.key == Key::Verbose)
            ++tokens.verbosity;
        if (option.valueName && tokens.values.count(option.key))
            return QStringLiteral("オプション「%1」は一度しか指定できません").arg(Shown(typed));
        tokens.values[option.key] = value;
        tokens.typedAs[option.key] = typed;
        return {};
    };
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != u'-') {
            tokens.hosts << argument;
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        if (argument.startsWith(u"--")) {
            const qsizetype equals = argument.indexOf(u'=');
            const QString typed = argument.left(equals);
            const OptionDefinition *option = ByLong(QStringView(typed).mid(2));
            if (!option)
                return QStringLiteral("不明なオプションです: %1").arg(Shown(typed));
            QString value;
            if (equals >= 0 && !option->valueName)
                return QStringLiteral("オプション「%1」は値をとりません").arg(Shown(typed));
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (option->valueName && i + 1 < arguments.size())
                value = arguments[++i];
            else if (option->valueName)
                return QStringLiteral("オプション「%1」には値が必要です").arg(Shown(typed));
            if (const QString problem = record(*option, typed, value); !problem.isEmpty())
                return problem;
            continue;
        }
        // Short options may share one argument ("-3j"); one that takes a value
        // takes the rest of it ("-p123") or the next argument.
        for (qsizetype at = 1; at < argument.size(); ++at) {
            const OptionDefinition *option = ByShort(argument[at]);
            if (!option)
                return QStringLiteral("不明なオプションです: %1").arg(Shown(argument));
            const QString typed = QStringLiteral("-%1").arg(argument[at]);
            QString value;
            if (option->valueName) {
                if (at + 1 < argument.size())
                    value = argument.mid(at + 1);
                else if (i + 1 < arguments.size())
                    value = arguments[++i];
                else
                    return QStringLiteral("オプション「%1」には値が必要です").arg(Shown(typed));
            }
            if (const QString problem = record(*option, typed, value); !problem.isEmpty())
                return problem;
            if (option->valueName)
                break;
        }
    }
    return tokens;
}

// --nts and the options that only go with it; the problem, if any.
QString CheckedNts(const Tokens &tokens, QueryOptions &options)
{
    const auto given = [&tokens](Key key) { return tokens.values.count(key) > 0; };
    options.nts = given(Key::Nts);
    for (const Key key : {Key::NtsCa, Key::NtsPort}) {
        if (given(key) && !options.nts)
            return QStringLiteral("%1 は --nts と一緒に使ってください").arg(tokens.typedAs.at(key));
    }
    if (options.nts && options.version3)
        return QStringLiteral("-3 と --nts は一緒には使えません (NTSはバージョン4の要求でのみ使えます)");
    if (given(Key::NtsCa)) {
        const QString file = tokens.values.at(Key::NtsCa);
        if (file.isEmpty())
            return QStringLiteral("--nts-ca には証明書のファイルを指定してください");
        options.ntsTrustFile = QFile::encodeName(file).toStdString();
    }
    if (given(Key::NtsPort)) {
        const QString typed = tokens.values.at(Key::NtsPort);
        const auto port = ParsePort(NormalisedPort(typed).toStdString(), 1);
        if (!port)
            return QStringLiteral("NTS鍵交換のポート番号「%1」は1から65535までの数字ではありません").arg(Shown(typed));
        options.ntsKePort = *port;
    }
    return {};
}

std::variant<QueryOptions, QString> Checked(const Tokens &tokens)
{
    const auto given = [&tokens](Key key) { return tokens.values.count(key) > 0; };
    const auto value = [&tokens](Key key) { return tokens.values.at(key); };
    QueryOptions options;
    options.verbosity = tokens.verbosity;
    options.version3 = given(Key::Version3);
    options.json = given(Key::Json);
    options.log = given(Key::Log);
    if (given(Key::Format)) {
        const QString format = value(Key::Format);
        if (format == u"json")
            options.json = true;
        else if (format == u"openmetrics")
            options.openMetrics = true;
        else if (format != u"text")
            return QStringLiteral("形式「%1」はありません (text、json、openmetrics)").arg(format);
        if (options.json && format != u"json")
            return QStringLiteral("-j と --format %1 は一緒には使えません").arg(format);
    }
    if (options.openMetrics && options.log)
        return QStringLiteral("--log と --format openmetrics は一緒には使えません");
    if (given(Key::Output)) {
        if (!options.openMetrics)
            return QStringLiteral("--output は --format openmetrics と一緒に使ってください");
        options.outputFile = value(Key::Output);
        if (options.outputFile.isEmpty())
            return QStringLiteral("--output にはファイルを指定してください");
    }
    if (options.json && options.log)
        return QStringLiteral("-j と --log は一緒には使えません");
    options.everyAddress = given(Key::All);
    if (given(Key::IPv4) && given(Key::IPv6))
        return QStringLiteral("-4 と -6 は一緒には使えません");
    if (given(Key::IPv4))
        options.family = AddressFamily::IPv4;
    if (given(Key::IPv6))
        options.family = AddressFamily::IPv6;
    if (given(Key::Port))
        options.port = NormalisedPort(value(Key::Port));
    if (tokens.hosts.isEmpty())
        return QStringLiteral("問い合わせるサーバーのホストを指定してください");
    for (const QString &typed : tokens.hosts) {
        // The window's own checks, so the texts are the same; the host is kept
        // as it is to be shown, and made ASCII again for each lookup.
        const auto server = CheckServerInput(NormalisedHost(typed).toStdString(), options.port.toStdString());
        if (const auto *problem = std::get_if<std::string>(&server)) {
            // The command line has no port field: its port is -p.
            if (*problem == HostPortHint)
                return QStringLiteral("host:port は使えません。ポート番号は -p で指定してください");
            return QString::fromStdString(*problem);
        }
        options.hosts << ShownHost(typed);
    }
    if (given(Key::Count)) {
        bool ok = false;
        options.count = value(Key::Count).toInt(&ok);
        if (!ok || options.count < 1)
            return QStringLiteral("要求の数「%1」は1以上の整数ではありません").arg(Shown(value(Key::Count)));
    }
    if (given(Key::Interval) && !ReadSeconds(value(Key::Interval), 0, 86400, options.intervalSeconds))
        return QStringLiteral("間隔「%1」は0から86400までの秒数ではありません").arg(Shown(value(Key::Interval)));
    if (given(Key::Timeout) && !ReadSeconds(value(Key::Timeout), 0.001, 3600, options.timeoutSeconds))
        return QStringLiteral("タイムアウト「%1」は0.001から3600までの秒数ではありません").arg(Shown(value(Key::Timeout)));
    if (const QString problem = CheckedNts(tokens, options); !problem.isEmpty())
        return problem;
    if (given(Key::Interleaved) && given(Key::Basic))
        return QStringLiteral("--interleaved と --basic は一緒には使えません");
    if (given(Key::Interleaved) && options.nts)
        return QStringLiteral("--interleaved と --nts は一緒には使えません (NTSでは基本モードだけを使います)");
    // A run of requests asks in interleaved mode unless told not to; under NTS never.
    options.interleaved = given(Key::Interleaved) || (options.count > 1 && !options.nts && !given(Key::Basic));
    if (std::none_of(tokens.values.begin(), tokens.values.end(), [](const auto &entry) { return IsPluginKey(entry.first); }))
        return options;

    PluginOptions plugin;
    for (const auto &[key, range] : {std::pair{Key::Warning, &plugin.thresholds.warning},
                                     std::pair{Key::Critical, &plugin.thresholds.critical}}) {
        if (!given(key))
            continue;
        const auto parsed = ParsePluginRange(value(key).toStdString());
        if (!parsed)
            return QStringLiteral("%1 の範囲「%2」は読めません (例: 0.5、~:1、@1:2)")
                .arg(tokens.typedAs.at(key), Shown(value(key)));
        *range = *parsed;
    }
    for (const auto &[key, range] : {std::pair{Key::StratumWarning, &plugin.thresholds.stratumWarning},
                                     std::pair{Key::StratumCritical, &plugin.thresholds.stratumCritical}}) {
        if (!given(key))
            continue;
        *range = ParsePluginRange(value(key).toStdString());
        if (!*range)
            return QStringLiteral("%1 の範囲「%2」は読めません (例: 3、1:4)").arg(tokens.typedAs.at(key), value(key));
    }
    if (given(Key::TimeOffset)
        && !ReadSeconds(value(Key::TimeOffset), -MaxTimeOffsetSeconds, MaxTimeOffsetSeconds, plugin.timeOffsetSeconds))
        return QStringLiteral("%1 の秒数「%2」は読めません (例: -5、0.25)").arg(tokens.typedAs.at(Key::TimeOffset),
                                                                        Shown(value(Key::TimeOffset)));
    plugin.quiet = given(Key::Quiet);
    if (options.count > 1 || options.json || options.log || options.openMetrics)
        return QStringLiteral(
            "監視プラグインとしてはホストごとに一つの要求だけを調べます (-n、-j、--log、--format とは一緒に使えません)");
    options.plugin = plugin;
    return options;
}
} // namespace

std::variant<QueryOptions, QueryExit, WindowRequest> ParseQueryOptions(const QStringList &arguments)
{
    const int usageStatus = AsksForPluginMode(arguments) ? ExitPluginUsage : ExitUsage;
    const auto usage = [usageStatus](const QString &problem) {
        return QueryExit{problem + QStringLiteral("\n使い方: sntpclient ホスト [ホスト...] [オプション] (詳しくは --help)"),
                         usageStatus};
    };
    if (arguments.size() <= 1)
        return WindowRequest{};
    const auto tokenised = Tokenise(arguments);
    if (const auto *problem = std::get_if<QString>(&tokenised))
        return usage(*problem);
    const Tokens &tokens = std::get<Tokens>(tokenised);
    if (tokens.values.count(Key::Help))
        return QueryExit{HelpText(), 0};
    if (tokens.values.count(Key::Version))
        return QueryExit{QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(), 0};
    if (tokens.values.count(Key::Chart)) {
        if (tokens.values.size() > 1 || !tokens.hosts.isEmpty())
            return usage(QStringLiteral("--chart は他のオプションやホストと一緒には使えません"));
        return WindowRequest{{QStringLiteral("--chart"), tokens.values.at(Key::Chart)}};
    }
    const auto checked = Checked(tokens);
    if (const auto *problem = std::get_if<QString>(&checked))
        return QueryExit{*problem, usageStatus};
    return std::get<QueryOptions>(checked);
}
