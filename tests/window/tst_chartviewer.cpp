#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
struct ViewerRun {
    int status = -1;
    QString error;
    QByteArray output;
};

// `sntpclient --chart path`, with no display to open a window on.
ViewerRun RunViewer(const QString &path)
{
    QProcess viewer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    viewer.setProcessEnvironment(environment);
    viewer.start(QStringLiteral(SNTPCLIENT_BINARY), {"--chart", path});
    if (!viewer.waitForFinished(30000) || viewer.exitStatus() != QProcess::NormalExit)
        return {};
    return {viewer.exitCode(), QString::fromUtf8(viewer.readAllStandardError()), viewer.readAllStandardOutput()};
}
} // namespace

// `sntpclient --chart FILE.csv` refusing what it cannot show: the message on
// stderr, exit status 2, and no window (it needs no display for that).
class TestChartViewer : public QObject {
    Q_OBJECT

private slots:
    void refusesABadFile_data();
    void refusesABadFile();
    void refusesWhatIsNotARegularFile_data();
    void refusesWhatIsNotARegularFile();
    void aGoodFileWithoutADisplay_oneLineAndStatus2();
};

void TestChartViewer::refusesABadFile_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file at all
    QTest::addColumn<QString>("reason");

    QTest::newRow("a bad row")
        << QByteArray("time,server,port,offset_s,round_trip_s\r\n"
                      "2026-12-20T16:16:22+09:00,127.0.0.1,123,0.000001,0.000072\r\n"
                      "2026-12-20T16:16:23+09:00,127.0.0.1,123,0.000001,fast\r\n")
        << "3行目: 往復「fast」は秒数ではありません";
    QTest::newRow("no such file") << QByteArray() << "理由: ファイルを読み込めません (";
}

void TestChartViewer::refusesABadFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("run.csv");
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    const ViewerRun run = RunViewer(path);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.error.startsWith(QString("CSVファイル「%1」を開けませんでした。\n%2").arg(path, reason)),
             qPrintable(run.error));
    QCOMPARE(run.output, QByteArray());
}

void TestChartViewer::refusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("path"); // empty: a FIFO that no one writes to
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/zero") << "/dev/zero" << "デバイス";
    QTest::newRow("/dev/urandom") << "/dev/urandom" << "デバイス";
    QTest::newRow("a FIFO") << "" << "FIFO";
}

void TestChartViewer::refusesWhatIsNotARegularFile()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path.isEmpty()) {
        path = dir.filePath("run.csv");
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    const ViewerRun run = RunViewer(path);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.error, QString("CSVファイル「%1」を開けませんでした。\n理由: 通常のファイルではありません (%2)\n").arg(path, kind));
}

void TestChartViewer::aGoodFileWithoutADisplay_oneLineAndStatus2()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("run.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("time,server,port,offset_s,round_trip_s\r\n2026-12-20T16:16:22+09:00,127.0.0.1,123,0.000001,0.000072\r\n");
    file.close();

    const ViewerRun run = RunViewer(path);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.error.startsWith(u"sntpclient: ウィンドウを開くにはディスプレイが必要です。"), qPrintable(run.error));
}

QTEST_APPLESS_MAIN(TestChartViewer)
#include "tst_chartviewer.moc"
