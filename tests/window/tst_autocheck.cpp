#include "entrycheck.h"

#include <support/fakesntpserver.h>
#include <support/kissreply.h>
#include <support/waits.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace EntryCheck;

namespace {
struct Fixture {
    FakeSntpServer server;
    sntpfrm window;
    ChartWindow *chart = nullptr;
    QSpinBox *interval = nullptr;
    QPushButton *startStop = nullptr;

    explicit Fixture(const QString &host = QStringLiteral("127.0.0.1"))
    {
        window.Combo1->setEditText(host);
        window.Text1->setText(QString::number(server.Port()));
        window.show();
        window.ShowChart();
        chart = window.Chart();
        interval = chart->findChild<QSpinBox *>(QStringLiteral("autoCheckInterval"));
        startStop = chart->findChild<QPushButton *>(QStringLiteral("autoCheck"));
    }
    bool Ready() { return QTest::qWaitFor([&] { return window.Command1->isEnabled(); }, 30000); }
};
} // namespace

// The auto-check as a poller that minds its server: a Kiss-o'-Death obeyed,
// and public servers asked at most every 15 s.
class TestAutoCheck : public QObject {
    Q_OBJECT

private slots:
    void deny_stopsTheRepetitionForThatServer_data();
    void deny_stopsTheRepetitionForThatServer();
    void rate_doublesTheIntervalEachTime();
    void floor_fifteenSecondsForServersOfOthers_data();
    void floor_fifteenSecondsForServersOfOthers();
    void floor_aNameLearnsWhereItLeads();
    void interval_keptWhileTheFieldsAreRetyped_data();
    void interval_keptWhileTheFieldsAreRetyped();
};

void TestAutoCheck::deny_stopsTheRepetitionForThatServer_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("DENY") << "DENY";
    QTest::newRow("RSTR") << "RSTR";
}

void TestAutoCheck::deny_stopsTheRepetitionForThatServer()
{
    QFETCH(QString, code);
    Fixture f;
    const QByteArray kiss = code.toLatin1();
    f.server.Answer = [&kiss](const QByteArray &request) { return KissOfDeathReply(request, kiss); };
    QVERIFY(f.Ready());
    f.interval->setValue(1);
    f.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.chart->AutoCheckRunning(), 30000);
    const QString stop = QStringLiteral("★サーバーから送信停止を求められたため、以後の要求を中止します。(KoDコード = %1)").arg(code);
    QTRY_COMPARE_WITH_TIMEOUT(Log(f.window).count(stop), 1, GenerousWaitMs);
    QCOMPARE(f.server.requests.size(), 1);

    // Started again for the same server, it sends nothing and says why.
    f.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.chart->AutoCheckRunning(), 30000);
    QCOMPARE(Log(f.window).count(stop), 2);
    QCOMPARE(f.server.requests.size(), 1);

    // A press by the user is not a poll: it is always sent.
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    f.window.Command1->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 2, GenerousWaitMs);
}

void TestAutoCheck::rate_doublesTheIntervalEachTime()
{
    Fixture f;
    f.server.Answer = [](const QByteArray &request) { return KissOfDeathReply(request, "RATE"); };
    QVERIFY(f.Ready());
    f.interval->setValue(1);
    f.startStop->click();
    const QString slower = QStringLiteral("★サーバーから送信間隔を広げるよう求められたため、間隔を%1秒にします。");
    QTRY_VERIFY_WITH_TIMEOUT(Log(f.window).contains(slower.arg(2)), 30000);
    QCOMPARE(f.chart->AutoCheckSeconds(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(Log(f.window).contains(slower.arg(4)), 30000);
    QCOMPARE(f.chart->AutoCheckSeconds(), 4);
    QVERIFY(f.chart->AutoCheckRunning());
    QCOMPARE(f.interval->value(), 4);
    f.startStop->click();
}

void TestAutoCheck::floor_fifteenSecondsForServersOfOthers_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("minimum");
    QTest::newRow("loopback") << "127.0.0.1" << 1;
    QTest::newRow("a private network's server") << "192.168.1.10" << 1;
    QTest::newRow("IPv6 unique local") << "[fd00::123]" << 1;
    QTest::newRow("a public literal") << "192.0.2.1" << 15;
    QTest::newRow("a public IPv6 literal") << "2001:db8::1" << 15;
    QTest::newRow("a name not yet resolved") << "ntp.example" << 15;
}

void TestAutoCheck::floor_fifteenSecondsForServersOfOthers()
{
    QFETCH(QString, host);
    QFETCH(int, minimum);
    Fixture f(host);
    QCOMPARE(f.interval->minimum(), minimum);
    QVERIFY(f.interval->value() >= minimum);
    // Back to a local server the floor goes down again; nothing was sent to find out.
    f.window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    QCOMPARE(f.interval->minimum(), 1);
    QVERIFY(f.server.requests.isEmpty());
}

void TestAutoCheck::floor_aNameLearnsWhereItLeads()
{
    Fixture f(QStringLiteral("mine.example"));
    f.window.Runner.Lookup().SetResolver([](const std::string &) -> LookupResult {
        return std::vector<SocketAddress>{*SocketAddress::FromText("127.0.0.1", 0)};
    });
    QCOMPARE(f.interval->minimum(), 15);
    QVERIFY(f.Ready());
    f.window.Command1->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.interval->minimum(), 1, GenerousWaitMs);
}

void TestAutoCheck::interval_keptWhileTheFieldsAreRetyped_data()
{
    QTest::addColumn<bool>("host"); // the server field retyped, else the port field
    QTest::newRow("port") << false;
    QTest::newRow("host") << true;
}

void TestAutoCheck::interval_keptWhileTheFieldsAreRetyped()
{
    QFETCH(bool, host);
    Fixture f;
    QCOMPARE(f.interval->value(), ChartWindow::DefaultAutoCheckSeconds);
    // As a user does it: select all, Backspace, then the same text key by key.
    QLineEdit *field = host ? f.window.Combo1->lineEdit() : f.window.Text1;
    const QString text = field->text();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), QString());
    for (const QChar c : text) {
        QTest::keyClicks(field, QString(c));
        if (!host) // every prefix of the port still names this machine's server
            QCOMPARE(f.interval->value(), ChartWindow::DefaultAutoCheckSeconds);
    }
    QCOMPARE(field->text(), text);
    QCOMPARE(f.interval->value(), ChartWindow::DefaultAutoCheckSeconds);
    QCOMPARE(f.interval->minimum(), 1);
}

QTEST_MAIN(TestAutoCheck)
#include "tst_autocheck.moc"
