#include <window/sntpfrm.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sntpclient"));
    // Lets the desktop find the installed entry and its icon for this window.
    app.setDesktopFileName(QStringLiteral("sntpclient"));
    sntpfrm window;
    window.show();
    return app.exec();
}
