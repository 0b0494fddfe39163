#include <platform/lastresort.h>
#include <window/chartviewer.h>
#include <window/sntpfrm.h>
#include <window/windowapplication.h>

#include <string_view>

namespace {
int RunWindow(int argc, char *argv[])
{
    if (argc == 3 && std::string_view(argv[1]) == "--chart")
        return RunChartViewer(argc, argv);
    const auto app = MakeWindowApplication(argc, argv);
    app->setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    // Lets the desktop find the installed entry and its icon for this window.
    app->setDesktopFileName(QStringLiteral(SNTPCLIENT_DESKTOP_ID));
    sntpfrm window;
    window.show();
    return app->exec();
}
} // namespace

// The window, which sntpclient starts when it is given no host; with
// "--chart FILE" the chart of a saved run instead.
int main(int argc, char *argv[])
{
    InstallLastResort();
    return RunWindow(argc, argv);
}
