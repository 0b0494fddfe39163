#include <QProcess>
#include <QTest>

#include <support/waits.h>

// An exception that nothing catches, wherever it is thrown, ends the
// program with one line and status 1, never "terminate called" and an abort.
class TestLastResort : public QObject {
    Q_OBJECT

private slots:
    void uncaught_oneLineAndStatus1_data();
    void uncaught_oneLineAndStatus1();
};

void TestLastResort::uncaught_oneLineAndStatus1_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("line");
    const QString noMemory = QStringLiteral("sntpclient: メモリが足りないため終了します");
    QTest::newRow("out of memory, out of main") << "main" << "bad_alloc" << noMemory;
    QTest::newRow("out of memory, out of a thread") << "thread" << "bad_alloc" << noMemory;
    QTest::newRow("out of memory, out of a noexcept function") << "noexcept" << "bad_alloc" << noMemory;
    QTest::newRow("another exception, its own words")
        << "main" << "runtime_error" << "sntpclient: 予期しないエラーのため終了します (a fault of a test's making)";
    QTest::newRow("not an exception class") << "thread" << "int" << "sntpclient: 予期しないエラーのため終了します";
}

void TestLastResort::uncaught_oneLineAndStatus1()
{
    QFETCH(QString, where);
    QFETCH(QString, what);
    QFETCH(QString, line);
    QProcess thrower;
    thrower.start(QStringLiteral(LASTRESORT_THROWER), {where, what});
    QVERIFY2(thrower.waitForFinished(GenerousWaitMs), "the thrower's end");
    const QString err = QString::fromUtf8(thrower.readAllStandardError());
    QVERIFY2(thrower.exitStatus() == QProcess::NormalExit, qPrintable(err));
    QCOMPARE(thrower.exitCode(), 1);
    QCOMPARE(err, line + u'\n');
}

QTEST_GUILESS_MAIN(TestLastResort)
#include "tst_lastresort.moc"
