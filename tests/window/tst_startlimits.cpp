/*
 * Checks the start limits in two ways: directly, by passing limits to StartLimitRefusal and
 * comparing the line it returns, and from outside, by running the built program under a lowered
 * descriptor limit. Qt Test calls each function ending in _data first, then runs its namesake once
 * per row, where QFETCH reads the columns by name.
 */
#include <window/startlimits.h>

#include <QProcess>
#include <QtTest>

// The limits below which the window does not try to start: the line that
// names the first one short, and the program saying it instead of failing
// inside the window system's libraries.
class TestStartLimits : public QObject {
    Q_OBJECT

private slots:
    void refusal_data();
    void refusal();
    void program_underTooFewDescriptors_oneLineAndStatus1_data();
    void program_underTooFewDescriptors_oneLineAndStatus1();
};

void TestStartLimits::refusal_data()
{
    QTest::addColumn<qint64>("descriptors"); // -1: unlimited
    QTest::addColumn<qint64>("addressSpaceBytes");
    QTest::addColumn<qint64>("processes");
    QTest::addColumn<QString>("line"); // empty: none
    const qint64 enough = 512 << 20;
    QTest::newRow("unlimited") << qint64(-1) << qint64(-1) << qint64(-1) << "";
    // A limit equal to its minimum is still accepted; 512 << 20 bytes is the 524288 KB named in
    // the refusal below.
    QTest::newRow("each at its minimum") << qint64(32) << enough << qint64(16) << "";
    QTest::newRow("one descriptor short")
        << qint64(31) << qint64(-1) << qint64(-1)
        << "sntpclient: 開けるファイルの数の上限 (ulimit -n) が31では少なすぎるため、ウィンドウを開けません (32以上が必要です)";
    // The limit goes in as bytes but is reported in kilobytes: 150 << 20 is 157286400 bytes, and
    // divided by 1024 that gives 153600.
    QTest::newRow("address space short, in ulimit's kilobytes")
        << qint64(-1) << qint64(150 << 20) << qint64(-1)
        << "sntpclient: アドレス空間の上限 (ulimit -v) が153600 KBでは少なすぎるため、ウィンドウを開けません "
           "(524288 KB以上が必要です)";
    QTest::newRow("threads short")
        << qint64(-1) << qint64(-1) << qint64(8)
        << "sntpclient: プロセスとスレッドの数の上限 (ulimit -u) が8では少なすぎるため、ウィンドウを開けません (16以上が必要です)";
    // All three values are too low here, yet only the descriptor line is expected, so this row
    // pins the order of precedence.
    QTest::newRow("several short: the descriptors named")
        << qint64(10) << qint64(1 << 20) << qint64(1)
        << "sntpclient: 開けるファイルの数の上限 (ulimit -n) が10では少なすぎるため、ウィンドウを開けません (32以上が必要です)";
}

void TestStartLimits::refusal()
{
    QFETCH(qint64, descriptors);
    QFETCH(qint64, addressSpaceBytes);
    QFETCH(qint64, processes);
    QFETCH(QString, line);
    // Any negative value becomes nullopt, which stands for unlimited.
    const auto limit = [](qint64 value) { return value < 0 ? std::nullopt : std::optional<std::uint64_t>(value); };
    const std::optional<std::string> refusal =
        StartLimitRefusal({limit(descriptors), limit(addressSpaceBytes), limit(processes)});
    // Comparing presence first catches both a missing and an unexpected refusal, and the text is
    // read only when there is one.
    QCOMPARE(refusal.has_value(), !line.isEmpty());
    if (refusal)
        QCOMPARE(QString::fromStdString(*refusal), line);
}

void TestStartLimits::program_underTooFewDescriptors_oneLineAndStatus1_data()
{
    QTest::addColumn<int>("descriptors");
    QTest::newRow("10") << 10;
    QTest::newRow("11") << 11;
}

void TestStartLimits::program_underTooFewDescriptors_oneLineAndStatus1()
{
    QFETCH(int, descriptors);
    QProcess program;
    // The shell receives the binary's path as $0. The && keeps the program from running if ulimit
    // fails, and exec replaces the shell, so the exit status and output checked below are the
    // program's own.
    program.start("sh", {"-c", QStringLiteral("ulimit -n %1 && exec \"$0\"").arg(descriptors), SNTPCLIENT_BINARY});
    QVERIFY2(program.waitForFinished(30000), "the program did not end within 30 s");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("sntpclient: 開けるファイルの数の上限 (ulimit -n) が%1では少なすぎるため、ウィンドウを開けません "
                            "(32以上が必要です)\n")
                 .arg(descriptors));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

// No GUI application is created, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestStartLimits)
#include "tst_startlimits.moc"
