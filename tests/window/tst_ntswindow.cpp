#include "entrycheck.h"

#include <support/netns.h>
#include <support/ntskeserver.h>
#include <support/realpeer.h>
#include <support/systemfiles.h>
#include <support/testpki.h>
#include <support/waits.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>


using namespace EntryCheck;

// The window with its 「NTS」 box checked, end to end: against chronyd
// serving NTS on ports 4460 and 123 of a namespace's loopback, trusting the
// test's CA through SSL_CERT_FILE as OpenSSL does; against key-exchange
// servers that fail; and against one that never answers, while the window
// goes on.
class TestNtsWindow : public QObject {
    Q_OBJECT

public:
    enum class KeFault { Untrusted, Tls12Only, Closed };

private slots:
    void initTestCase();
    void press_exchangesKeysThenReusesCookies();
    void keyExchangeFailure_oneLine_data();
    void keyExchangeFailure_oneLine();
    void silentKeyExchange_windowStaysResponsive();

private:
    std::unique_ptr<TestPki> pki;
    TestPki::Issued good;
};
Q_DECLARE_METATYPE(TestNtsWindow::KeFault)

namespace {
constexpr quint16 KePort = 4460; // the window's: it has no field for another
constexpr int EntryWaitMs = 20000;

// Inside a mount namespace: "localhost" is 127.0.0.1 alone, where the servers listen.
bool PinLocalhost(QTemporaryFile &hosts)
{
    return SystemFiles::BindOver("/etc/hosts", SystemFiles::HostsNaming("localhost", {"127.0.0.1"}), hosts);
}

// A window set to check localhost port 123 with NTS.
std::unique_ptr<sntpfrm> NtsWindow(double replyTimeoutSeconds = DefaultReplyTimeoutSeconds)
{
    auto window = std::make_unique<sntpfrm>(nullptr, LogList::DefaultCapacity, replyTimeoutSeconds);
    window->Combo1->setEditText(QStringLiteral("localhost"));
    window->Text1->setText(QStringLiteral("123"));
    window->Check2->setChecked(true);
    window->show();
    return window;
}

// Presses the button and returns the entry, once it has ended with its empty
// line or its Command1Err: line.
QStringList PressForEntry(sntpfrm &window)
{
    const int before = window.List1->Count();
    window.Command1->click();
    const auto ended = [&] {
        const QStringList entry = Log(window).mid(before);
        return entry.size() > 1 && (entry.last().isEmpty() || entry.last().startsWith(u"Command1Err:"));
    };
    static_cast<void>(QTest::qWaitFor(ended, EntryWaitMs)); // the caller judges what came
    return Log(window).mid(before);
}

NtsKeServer::Options KeServing(const TestPki::Issued &certificate)
{
    NtsKeServer::Options options;
    options.certificateFile = certificate.certificateFile;
    options.keyFile = certificate.keyFile;
    options.port = KePort;
    return options;
}
} // namespace

void TestNtsWindow::initTestCase()
{
    pki = std::make_unique<TestPki>();
    QString error;
    QVERIFY2(pki->Usable(&error), qPrintable(error));
    good = pki->Issue(QStringLiteral("server"), {});
}

void TestNtsWindow::press_exchangesKeysThenReusesCookies()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QTemporaryFile hosts;
    QVERIFY2(PinLocalhost(hosts), std::strerror(errno));
    NtsServing nts;
    nts.certificateFile = good.certificateFile;
    nts.keyFile = good.keyFile;
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123}, nts))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    qputenv("SSL_CERT_FILE", pki->CaFile().toLocal8Bit());
    const auto window = NtsWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);

    const QStringList first = PressForEntry(*window);
    QVERIFY2(first.size() > 12 && first.last().isEmpty(), qPrintable(first.join(u'\n')));
    QCOMPARE(first.mid(0, 2), (QStringList{"Udp1.Send...", "■ NTS鍵交換が完了しました"}));
    QVERIFY2(first[2].startsWith(QStringLiteral("\tサーバー = localhost:4460 (TLSv1.3, 所要時間 ")), qPrintable(first[2]));
    QVERIFY2(first[3].startsWith(QStringLiteral("\t証明書 = CN=localhost, 発行者 = CN=SNTP Test CA, 有効期限 = ")),
             qPrintable(first[3]));
    QVERIFY2(first[4].startsWith(QStringLiteral("\tクッキー = ")), qPrintable(first[4]));
    QCOMPARE(first.mid(5, 5), (QStringList{"\tAEAD = AEAD_AES_SIV_CMAC_256", "\tNTPサーバー = localhost:123",
                                           "Udp1_Sent", "Udp1_Received:From 127.0.0.1:123",
                                           "■ メッセージを受信しました"}));
    QCOMPARE(first[first.size() - 2], QStringLiteral("\tNTS = 認証済み"));
    const std::size_t cookies = window->Runner.CurrentSession().CookiesFor("localhost");
    QVERIFY(cookies > 0);

    // With cookies in hand the next press goes straight to the NTP server.
    const QStringList second = PressForEntry(*window);
    QVERIFY2(second.size() > 6 && second.last().isEmpty(), qPrintable(second.join(u'\n')));
    QCOMPARE(second.mid(0, 4), (QStringList{"Udp1.Send...", "Udp1_Sent", "Udp1_Received:From 127.0.0.1:123",
                                            "■ メッセージを受信しました"}));
    QVERIFY(!second.contains(QStringLiteral("■ NTS鍵交換が完了しました")));
    QCOMPARE(second[second.size() - 2], QStringLiteral("\tNTS = 認証済み"));
    // The cookie spent came back fresh.
    QCOMPARE(window->Runner.CurrentSession().CookiesFor("localhost"), cookies);
}

void TestNtsWindow::keyExchangeFailure_oneLine_data()
{
    QTest::addColumn<KeFault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("CA not trusted") << KeFault::Untrusted << "証明書の発行者を信頼できません";
    QTest::newRow("TLS 1.2 only") << KeFault::Tls12Only << "TLS 1.3で接続できません";
    QTest::newRow("closed port") << KeFault::Closed << "接続を拒否されました";
}

void TestNtsWindow::keyExchangeFailure_oneLine()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QFETCH(KeFault, fault);
    QFETCH(QString, reason);
    QTemporaryFile hosts;
    QVERIFY2(PinLocalhost(hosts), std::strerror(errno));
    NtsKeServer server;
    if (fault != KeFault::Closed) {
        NtsKeServer::Options options = KeServing(good);
        options.tls12Only = fault == KeFault::Tls12Only;
        QString error;
        QVERIFY2(server.Start(options, &error), qPrintable(error));
    }
    if (fault == KeFault::Untrusted)
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", pki->CaFile().toLocal8Bit());
    const auto window = NtsWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
    const QStringList entry = PressForEntry(*window);
    QVERIFY2(entry.size() == 2 && entry[0] == u"Udp1.Send..."
                 && entry[1].startsWith(QStringLiteral("Command1Err:NTS鍵交換に失敗しました(") + reason),
             qPrintable(entry.join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
}

void TestNtsWindow::silentKeyExchange_windowStaysResponsive()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QTemporaryFile hosts;
    QVERIFY2(PinLocalhost(hosts), std::strerror(errno));
    qputenv("SSL_CERT_FILE", pki->CaFile().toLocal8Bit());
    // Takes the connection and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, KePort));
    QList<QTcpSocket *> taken;
    connect(&silent, &QTcpServer::newConnection, this, [&] { taken << silent.nextPendingConnection(); });

    // A deadline far away: only the close can end the exchange in time.
    auto window = NtsWindow(60);
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
    const int before = window->List1->Count();
    window->Command1->click();
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, GenerousWaitMs);

    // The event loop turns while the key exchange waits: a timer fires, the
    // button waits, and another press does not queue.
    bool timerFired = false;
    QTimer::singleShot(50, this, [&] { timerFired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, GenerousWaitMs);
    QCOMPARE(window->Runner.CurrentSession().CurrentPhase(), Phase::KeyExchange);
    QVERIFY(!window->Command1->isEnabled());
    window->Command1->click();
    QCOMPARE(Log(*window).mid(before), QStringList{"Udp1.Send..."});
    window->List1->selectAll();
    QCOMPARE(window->List1->SelectedText(), Log(*window).join(u'\n'));

    // Closing the window ends the exchange at once: the server sees the connection go.
    bool gone = taken.first()->state() == QAbstractSocket::UnconnectedState;
    connect(taken.first(), &QTcpSocket::disconnected, this, [&] { gone = true; });
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(gone, GenerousWaitMs);
    QCOMPARE(Log(*window).mid(before), QStringList{"Udp1.Send..."});
    window.reset();

    // With a short timeout the exchange ends by its own deadline, and says so.
    const auto quick = NtsWindow(1);
    QTRY_VERIFY_WITH_TIMEOUT(quick->Command1->isEnabled(), GenerousWaitMs);
    const QStringList entry = PressForEntry(*quick);
    QCOMPARE(entry, (QStringList{"Udp1.Send...", "Command1Err:NTS鍵交換に失敗しました(時間内に応答がありません)"}));
    QTRY_VERIFY_WITH_TIMEOUT(quick->Command1->isEnabled(), GenerousWaitMs);
}

QTEST_MAIN(TestNtsWindow)
#include "tst_ntswindow.moc"
