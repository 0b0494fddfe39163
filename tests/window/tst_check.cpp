#include "entrycheck.h"

#include <support/fakesntpserver.h>

#include <QCheckBox>
#include <QtEndian>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QUdpSocket>

using namespace EntryCheck;

// Pressing the button against a small SNTP server on loopback, end to end
// through the real window and endpoint.
class tst_Check : public QObject {
    Q_OBJECT

private slots:
    void press_logsTheWholeEntry_data();
    void press_logsTheWholeEntry();
    void verdict_followsTheServersClock_data();
    void verdict_followsTheServersClock();
    void secondPress_lateFirstReplyIsIgnored();
    void duplicateReply_isReportedAgain();
    void echoFromAnotherSender_isIgnored();
    void userInput_givesOneClearLineOrASend_data();
    void userInput_givesOneClearLineOrASend();
    void enterInHostField_pressesTheButton();

private:
    struct Fixture {
        FakeSntpServer server;
        sntpfrm window;
        explicit Fixture(double serverAhead = 0)
            : server(serverAhead)
        {
            window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
            window.Text1->setText(QString::number(server.Port()));
        }
        bool Ready() { return QTest::qWaitFor([&] { return window.Command1->isEnabled(); }, 3000); }
        // Presses the button and waits for the closing empty line of a new entry.
        bool PressAndWaitForEntry()
        {
            const int before = window.List1->Count();
            window.Command1->click();
            return QTest::qWaitFor([&] {
                return window.List1->Count() > before + 3 && Log(window).last().isEmpty()
                    && window.Command1->isEnabled();
            }, 3000);
        }
    };
};

void tst_Check::press_logsTheWholeEntry_data()
{
    QTest::addColumn<bool>("version3");
    QTest::newRow("version 4") << false;
    QTest::newRow("version 3 checked") << true;
}

void tst_Check::press_logsTheWholeEntry()
{
    QFETCH(bool, version3);
    Fixture f;
    QVERIFY(f.Ready());
    f.window.Check1->setChecked(version3);
    const int before = f.window.List1->Count();
    QVERIFY(f.PressAndWaitForEntry());

    QCOMPARE(f.server.requests.size(), 1);
    const QByteArray request = f.server.requests.first();
    QCOMPARE(request.size(), 48);
    QCOMPARE(quint8(request[0]), version3 ? 0x1B : 0x23);
    const quint32 token = qFromBigEndian<quint32>(request.constData() + 40);
    QCOMPARE(f.window.Exchange().SentTick, double(token));

    const QString version = version3 ? QStringLiteral("3") : QStringLiteral("4");
    const QStringList expected = QStringList{
        "Udp1.Send...",
        "Udp1_Sent",
        QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(f.server.Port()),
        "■ メッセージを受信しました",
        "re:\t往復の所用時間:\\d+\\.\\d{1,2}",
        "re:\tメッセージの遅延時間\\(片道\\):-?\\d+\\.\\d{1,2}",
        "re:\tクライアントへの到着予想時刻:" + DateTime,
        "re:\tクライアントの受信時刻:" + DateTime,
        "re:\tローカル時刻はサーバー時刻(から0\\.\\d{1,4}秒(遅れています|進んでいます)|と一致しています)",
        "受信データ...",
    } + DumpOf(f.server.replies.first()) + QStringList{
        "\t閏秒指示 = 0 (警告なし)",
        "\tバージョン番号 = " + version,
        "\tMode = 4 (サーバー)",
        "\t階層 = 2 (2次参照)",
        "\t参照先識別子(IPアドレス) = 10.0.0.1",
        "\tポーリング間隔 = 6 (64秒)",
        "\t精度 = -20 (0.00000095秒)",
        "\tルート遅延 = 0.0秒",
        "\tルート分散 = 0.0秒",
        "",
    };
    QString why;
    QVERIFY2(Matches(Log(f.window).mid(before), expected, &why), qPrintable(why));
}

void tst_Check::verdict_followsTheServersClock_data()
{
    QTest::addColumn<double>("serverAhead");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("server an hour ahead: local clock behind")
        << 3600.0 << "re:\tローカル時刻はサーバー時刻から(3600\\.0\\d{0,3}|3599\\.9\\d{0,3})秒遅れています";
    QTest::newRow("server two hours behind: local clock ahead")
        << -7200.0 << "re:\tローカル時刻はサーバー時刻から(7200\\.0\\d{0,3}|7199\\.9\\d{0,3})秒進んでいます";
}

void tst_Check::verdict_followsTheServersClock()
{
    QFETCH(double, serverAhead);
    QFETCH(QString, verdict);
    Fixture f(serverAhead);
    QVERIFY(f.Ready());
    QVERIFY(f.PressAndWaitForEntry());
    const QStringList log = Log(f.window);
    const QString line = log[log.indexOf(QStringLiteral("受信データ...")) - 1];
    QString why;
    QVERIFY2(Matches({line}, {verdict}, &why), qPrintable(why));
}

void tst_Check::secondPress_lateFirstReplyIsIgnored()
{
    Fixture f;
    QVERIFY(f.Ready());
    QVERIFY(f.PressAndWaitForEntry());
    QTest::qWait(2); // the next press must carry a different tick token
    QVERIFY(f.PressAndWaitForEntry());
    QVERIFY(f.window.Exchange().SentTick
            == double(qFromBigEndian<quint32>(f.server.requests.last().constData() + 40)));
    QVERIFY(f.server.requests.first() != f.server.requests.last());

    const int before = f.window.List1->Count();
    f.server.SendToClient(f.server.replies.first());
    QTRY_COMPARE(f.window.List1->Count(), before + 2);
    QCOMPARE(Log(f.window).mid(before), (QStringList{
        QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(f.server.Port()),
        "★受信データは送信データへの応答ではありませんので無視します。"}));
}

void tst_Check::duplicateReply_isReportedAgain()
{
    Fixture f;
    QVERIFY(f.Ready());
    QVERIFY(f.PressAndWaitForEntry());
    const QStringList first = Log(f.window);
    const int entry = int(first.size()) - first.lastIndexOf(QStringLiteral("Udp1_Sent")) - 1;

    f.server.SendToClient(f.server.replies.first());
    QTRY_COMPARE(f.window.List1->Count(), first.size() + entry);
    QCOMPARE(Log(f.window).last(), QString());
    QCOMPARE(Log(f.window).count(QStringLiteral("■ メッセージを受信しました")), 2);
}

void tst_Check::echoFromAnotherSender_isIgnored()
{
    Fixture f;
    f.server.Answer = [](const QByteArray &) { return QByteArray(); }; // the real server stays silent
    QVERIFY(f.Ready());
    f.window.Command1->click();
    QTRY_COMPARE(f.server.requests.size(), 1);

    // A stranger who saw the request answers it perfectly, from another port.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
    const int before = f.window.List1->Count();
    stranger.writeDatagram(FakeSntpServer::ReplyTo(f.server.requests.first(), 0), QHostAddress::LocalHost,
                           f.window.Udp1.LocalPort());
    QTRY_COMPARE(f.window.List1->Count(), before + 2);
    QCOMPARE(Log(f.window).last(),
             QStringLiteral("★受信データは送信データへの応答ではありませんので無視します。"));
}

void tst_Check::userInput_givesOneClearLineOrASend_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("outcome"); // "Udp1_Sent", or what the error line must contain

    QTest::newRow("empty host") << "" << "123" << "Command1Err:サーバーのホスト名が空です";
    QTest::newRow("blanks around the host") << " 127.0.0.1 " << "123" << "Udp1_Sent";
    QTest::newRow("host that does not resolve") << "no-such-host.invalid" << "123"
                                                << "Command1Err:ホスト「no-such-host.invalid」が見つかりません";
    QTest::newRow("IPv6 literal") << "::1" << "123" << "Udp1_Sent";
    QTest::newRow("300-character host") << QString(300, u'x') << "123" << "Command1Err:ホスト「xxx";
    QTest::newRow("empty port") << "127.0.0.1" << "" << "Command1Err:ポート番号「」は";
    QTest::newRow("port abc") << "127.0.0.1" << "abc" << "Command1Err:ポート番号「abc」は";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "Command1Err:ポート番号「0」は";
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "Command1Err:ポート番号「65536」は";
    QTest::newRow("port -1") << "127.0.0.1" << "-1" << "Command1Err:ポート番号「-1」は";
    QTest::newRow("port with a leading blank") << "127.0.0.1" << " 123" << "Udp1_Sent";
}

void tst_Check::userInput_givesOneClearLineOrASend()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, outcome);
    if (host == u"::1") {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
    }
    sntpfrm window;
    QTRY_VERIFY(window.Command1->isEnabled());
    window.Combo1->setEditText(host);
    window.Text1->setText(port);
    const int before = window.List1->Count();

    QElapsedTimer frozen;
    frozen.start();
    window.Command1->click();
    QVERIFY2(frozen.elapsed() < 10000, "the window froze"); // a generous bound, not a timing

    if (outcome == u"Udp1_Sent") {
        QVERIFY(!window.Command1->isEnabled());
        QTRY_VERIFY(window.Command1->isEnabled());
        QCOMPARE(Log(window).mid(before, 2), (QStringList{"Udp1.Send...", "Udp1_Sent"}));
    } else {
        QVERIFY(window.Command1->isEnabled());
        QCOMPARE(window.List1->Count(), before + 2);
        QCOMPARE(Log(window)[before], QStringLiteral("Udp1.Send..."));
        QVERIFY2(Log(window)[before + 1].startsWith(outcome), qPrintable(Log(window)[before + 1]));
        QVERIFY(!window.Exchange().RequestPeer); // nothing outstanding, so nothing can match
    }
}

void tst_Check::enterInHostField_pressesTheButton()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QVERIFY(f.Ready());
    QTest::keyClick(f.window.Combo1->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(f.server.requests.size(), 1);
    QCOMPARE(f.window.Combo1->count(), 6); // Enter did not add the host to the list
    QTRY_COMPARE(Log(f.window).last(), QString());

    QTest::keyClick(f.window.Text1, Qt::Key_Return);
    QTRY_COMPARE(f.server.requests.size(), 2);
}

QTEST_MAIN(tst_Check)
#include "tst_check.moc"
