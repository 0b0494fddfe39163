#include "entrycheck.h"

#include <support/realpeer.h>
#include <support/waits.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace EntryCheck;

// The real thing: the window against Debian's chronyd on loopback.
class TestChrony : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void press_againstChronyd_data();
    void press_againstChronyd();
    void screenshots();

private:
    ChronyServer chrony;
    sntpfrm window;
};

void TestChrony::initTestCase()
{
    QString error;
    if (!chrony.Start(&error))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(chrony.Port()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
}

void TestChrony::press_againstChronyd_data()
{
    QTest::addColumn<bool>("version3");
    QTest::newRow("version 4") << false;
    QTest::newRow("version 3 checked") << true;
}

void TestChrony::press_againstChronyd()
{
    QFETCH(bool, version3);
    window.Check1->setChecked(version3);
    const int before = window.List1->Count();
    window.Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.List1->Count() > before + 3 && Log(window).last().isEmpty(), GenerousWaitMs);
    const QStringList entry = Log(window).mid(before);

    QCOMPARE(entry.mid(0, 4), (QStringList{
        "Udp1.Send...", "Udp1_Sent", QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(chrony.Port()),
        "■ メッセージを受信しました"}));
    QVERIFY(entry.contains(QStringLiteral("\tMode = 4 (サーバー)")));
    QVERIFY(entry.contains(QStringLiteral("\tバージョン番号 = ") + (version3 ? u'3' : u'4')));
    QVERIFY(entry.contains(QStringLiteral("\t階層 = 8 (2次参照)")));
    QCOMPARE(entry.size(), 4 + 4 + 1 + 1 + 3 + 9 + 1); // no "corrected" line: loopback is fast

    // The server shares this machine's clock, so the offset must be tiny.
    static const QRegularExpression verdict(QStringLiteral(
        "^\tローカル時刻はサーバー時刻(から(\\d+\\.\\d+)秒(遅れています|進んでいます)|と一致しています)$"));
    const QRegularExpressionMatch match = verdict.match(entry[8]);
    QVERIFY2(match.hasMatch(), qPrintable(entry[8]));
    if (!match.captured(2).isEmpty())
        QVERIFY2(match.captured(2).toDouble() < 0.01, qPrintable(entry[8]));
}

void TestChrony::screenshots()
{
    // scripts/screenshot.sh sets this to refresh the README's pictures.
    const QString folder = qEnvironmentVariable("SNTP_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("SNTP_SCREENSHOTS not set");
    window.Check1->setChecked(false);
    const auto check = [&] {
        const int before = window.List1->Count();
        window.Command1->click();
        return QTest::qWaitFor([&] { return window.List1->Count() > before + 3 && Log(window).last().isEmpty(); },
                                 GenerousWaitMs);
    };
    QVERIFY(check());
    QTest::qWait(50); // the list scrolls to the newest line on the next turn of the event loop
    QVERIFY(window.grab().save(folder + QStringLiteral("/screenshot.png")));

    // The chart after a run of checks a second apart.
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(1000);
        QVERIFY(check());
    }
    window.ShowChart();
    QVERIFY(QTest::qWaitForWindowExposed(window.Chart()));
    QTest::qWait(100); // the chart follows its samples within a frame
    QVERIFY(window.Chart()->grab().save(folder + QStringLiteral("/chart.png")));
}

QTEST_MAIN(TestChrony)
#include "tst_chrony.moc"
