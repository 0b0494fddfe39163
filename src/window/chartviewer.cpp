#include "chartviewer.h"

#include "chartwindow.h"
#include "samplecsvreader.h"
#include "windowapplication.h"

#include <QFileInfo>

#include <cstdio>

namespace {
constexpr int ExitBadInput = 2; // as the command line's
}

int RunChartViewer(int &argc, char **argv)
{
    const QString path = QString::fromLocal8Bit(argv[2]);
    // Read before the application is made, so that a refusal needs no display.
    auto samples = std::make_unique<SampleList>();
    const QString error = OpenSamplesCsv(path, *samples);
    if (!error.isEmpty()) {
        const QByteArray text = error.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
        return ExitBadInput;
    }
    const auto app = MakeWindowApplication(argc, argv);
    ChartWindow window(nullptr);
    window.ShowSavedRun(std::move(samples), QFileInfo(path).fileName());
    window.setWindowTitle(window.windowTitle() + QStringLiteral(" - ") + QFileInfo(path).fileName());
    window.show();
    return app->exec();
}
