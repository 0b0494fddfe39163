#include "queryoptions.h"

#include <exchange/serverinput.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace {
constexpr int ExitUsage = 2;

// A decimal number from `lowest` up to `highest`, written the same in any locale.
bool ReadSeconds(const QString &text, double lowest, double highest, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok); // QString::toDouble always takes "." as the decimal point
    return ok && std::isfinite(value) && value >= lowest && value <= highest;
}

QueryExit Usage(const QString &problem)
{
    return {problem + QStringLiteral("\n使い方: sntpclient --query ホスト [オプション] (詳しくは --help)"), ExitUsage};
}
} // namespace

std::variant<QueryOptions, QueryExit> ParseQueryOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "SNTPサーバーに問い合わせ、この機械の時計とサーバーの時計を比べます。\n"
        "引数なしで起動するとウィンドウを開きます。"));
    const QCommandLineOption query(QStringLiteral("query"), QStringLiteral("問い合わせるサーバー"),
                                   QStringLiteral("host"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("サーバーのポート番号 (既定 123)"), QStringLiteral("N"),
                                  QStringLiteral("123"));
    const QCommandLineOption version3({QStringLiteral("3"), QStringLiteral("version3")},
                                      QStringLiteral("バージョン3の要求を送る (既定はバージョン4)"));
    const QCommandLineOption count({QStringLiteral("n"), QStringLiteral("count")},
                                   QStringLiteral("要求の数 (既定 1)"), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption interval({QStringLiteral("i"), QStringLiteral("interval")},
                                      QStringLiteral("要求の間隔の秒数 (既定 2)"), QStringLiteral("S"),
                                      QStringLiteral("2"));
    const QCommandLineOption timeout({QStringLiteral("t"), QStringLiteral("timeout")},
                                     QStringLiteral("応答を待つ秒数 (既定 5)"), QStringLiteral("S"),
                                     QStringLiteral("5"));
    const QCommandLineOption json({QStringLiteral("j"), QStringLiteral("json")},
                                  QStringLiteral("JSON Lines で出力する"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({query, port, version3, count, interval, timeout, json});

    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return Usage(QStringLiteral("不明なオプションです: ") + parser.unknownOptionNames().join(u' '));
        return Usage(QStringLiteral("オプションの値がありません [%1]").arg(parser.errorText()));
    }
    if (parser.isSet(help))
        return QueryExit{parser.helpText(), 0};
    if (parser.isSet(version))
        return QueryExit{QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion(), 0};
    if (!parser.positionalArguments().isEmpty())
        return Usage(QStringLiteral("余分な引数があります: ") + parser.positionalArguments().join(u' '));
    if (!parser.isSet(query))
        return Usage(QStringLiteral("--query でサーバーを指定してください"));

    QueryOptions options;
    options.host = parser.value(query);
    options.port = parser.value(port);
    options.version3 = parser.isSet(version3);
    options.json = parser.isSet(json);
    // The window's own checks, so the texts are the same.
    const auto server = CheckServerInput(options.host.toStdString(), options.port.toStdString());
    if (const auto *problem = std::get_if<std::string>(&server))
        return QueryExit{QString::fromStdString(*problem), ExitUsage};

    bool ok = false;
    options.count = parser.value(count).toInt(&ok);
    if (!ok || options.count < 1)
        return Usage(QStringLiteral("要求の数「%1」は1以上の整数ではありません").arg(parser.value(count)));
    if (!ReadSeconds(parser.value(interval), 0, 86400, options.intervalSeconds))
        return Usage(QStringLiteral("間隔「%1」は0から86400までの秒数ではありません").arg(parser.value(interval)));
    if (!ReadSeconds(parser.value(timeout), 0.001, 3600, options.timeoutSeconds))
        return Usage(QStringLiteral("タイムアウト「%1」は0.001から3600までの秒数ではありません").arg(parser.value(timeout)));
    return options;
}
