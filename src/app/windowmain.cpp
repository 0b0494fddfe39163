#include "qttranslation.h"

#include <window/chartviewer.h>
#include <window/sntpfrm.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {
constexpr int ExitNoDisplay = 2;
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

// The window, which sntpclient starts when it is given no host; with
// "--chart FILE" the chart of a saved run instead.
int main(int argc, char *argv[])
{
    if (argc == 3 && std::string_view(argv[1]) == "--chart")
        return RunChartViewer(argc, argv);
    qtHandler = qInstallMessageHandler(NoDisplayHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    app.setApplicationName(QStringLiteral("sntpclient"));
    app.setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    // Lets the desktop find the installed entry and its icon for this window.
    app.setDesktopFileName(QStringLiteral(SNTPCLIENT_DESKTOP_ID));
    InstallQtJapanese(app);
    sntpfrm window;
    window.show();
    return app.exec();
}
