#include <window/sntpfrm.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    sntpfrm window;
    window.show();
    return app.exec();
}
