#include "windowapplication.h"

#include "qttranslation.h"
#include "startlimits.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int ExitNoDisplay = 2;
constexpr int ExitLimits = 1;
QtMessageHandler qtHandler = nullptr;

// While the application connects to the window system: Qt's own messages
// about a missing display give way to one line of ours, and its abort to an
// exit with a status of ours.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fputs("sntpclient: ウィンドウを開くにはディスプレイが必要です。"
                   "ディスプレイなしで使うには sntpclient ホスト のようにサーバーを指定してください"
                   " (詳しくは sntpclient --help)\n",
                   stderr);
        std::fflush(stderr);
        std::_Exit(ExitNoDisplay);
    }
    // Qt explains the missing display in warnings first; ours says it instead.
    const bool platformMessage = context.category && QByteArray(context.category).startsWith("qt.qpa");
    if (!platformMessage)
        qtHandler(type, context, message);
}
} // namespace

std::unique_ptr<QApplication> MakeWindowApplication(int &argc, char **argv)
{
    if (const auto refusal = StartLimitRefusal(CurrentStartLimits())) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        std::exit(ExitLimits);
    }
    qtHandler = qInstallMessageHandler(NoDisplayHandler);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(qtHandler);
    app->setApplicationName(QStringLiteral("sntpclient"));
    InstallQtJapanese(*app);
    return app;
}
