#include "querycommand.h"

#include <window/chartviewer.h>
#include <window/sntpfrm.h>

#include <QApplication>

#include <string_view>

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string_view(argv[1]) == "--chart")
        return RunChartViewer(argc, argv);
    // Any argument means the command line: no window, no display needed.
    if (argc > 1)
        return RunCommandLine(argc, argv);

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sntpclient"));
    app.setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    // Lets the desktop find the installed entry and its icon for this window.
    app.setDesktopFileName(QStringLiteral(SNTPCLIENT_DESKTOP_ID));
    sntpfrm window;
    window.show();
    return app.exec();
}
