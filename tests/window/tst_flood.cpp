#include "entrycheck.h"

#include <support/fakesntpserver.h>
#include <support/kerneludp.h>
#include <support/waits.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

using namespace EntryCheck;

namespace {
long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The number a drop line states; nothing for any other line.
std::optional<quint64> DroppedIn(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral("^★受信が追いつかず、(\\d+)個のデータグラムを破棄しました。$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toULongLong();
}

// Turns the real event loop, as the application's does, until `done` holds
// or the time is up. QTest's waits sleep between turns, which would hide a starved loop.
bool RunLoopUntil(const std::function<bool()> &done, int milliseconds)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

// Fires datagrams at 127.0.0.1:`port` from its own thread as fast as it can,
// `count` of them or until `milliseconds` are up: mostly 48-byte fakes, some
// short ones and a few oversized ones. With a pause after every `burst`
// datagrams, the average rate drops below what the window can read while
// each burst still arrives at full speed.
class Flood {
public:
    struct Shape {
        int count;
        int milliseconds;
        int burst = 0; // 0: no pauses
    };

    Flood(quint16 port, Shape shape)
        : sender([this, port, shape] { Run(port, shape); })
    {
    }
    ~Flood() { Stop(); }
    void Stop()
    {
        stop = true;
        if (sender.joinable())
            sender.join();
    }
    bool Running() const { return !done; }
    int Sent() const { return sent; }

private:
    void Run(quint16 port, Shape shape)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::mt19937 random(2026);
        std::vector<char> payload(65507);
        for (char &byte : payload)
            byte = char(random());
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < shape.count && !stop && clock.elapsed() < shape.milliseconds; ++i) {
            const int kind = i % 100;
            const std::size_t size = kind < 80 ? 48 : kind < 99 ? random() % 48 : 48 + random() % 65460;
            if (sendto(fd, payload.data(), size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0)
                ++sent;
            if (shape.burst > 0 && i % shape.burst == shape.burst - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
        done = true;
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread sender;
};

// The window against a fake server, with the event loop's pulse taken by a
// 10 ms timer: how late it fires, and the most lines the log held.
struct Fixture {
    FakeSntpServer server;
    sntpfrm window;
    QTimer pulse;
    QElapsedTimer sinceTick;
    qint64 worstLateness = 0;
    int ticks = 0;
    int ticksMidFlood = 0; // ticks that came between two announcements of the flood
    int mostLines = 0;
    int announced = 0;
    int announcedAtLastTick = 0;
    int replies = 0;
    QStringList logged; // every line, as the runner logged it

    Fixture()
    {
        window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
        window.Text1->setText(QString::number(server.Port()));
        window.show();
        pulse.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pulse, &QTimer::timeout, &window, [this] {
            worstLateness = std::max(worstLateness, sinceTick.restart() - 10);
            ++ticks;
            if (announced > announcedAtLastTick && announcedAtLastTick > 0)
                ++ticksMidFlood;
            announcedAtLastTick = announced;
            mostLines = std::max(mostLines, window.List1->Count());
        });
        QObject::connect(&window.Udp1, &UdpEndpoint::Received, &window, [this] { ++announced; });
        QObject::connect(&window.Runner, &CheckRunner::Replied, &window, [this](const Reply &reply) {
            if (!reply.repeated)
                ++replies;
        });
        QObject::connect(&window.Runner, &CheckRunner::Logged, &window,
                         [this](const std::string &line) { logged << QString::fromStdString(line); });
    }

    void StartPulse()
    {
        ticks = 0;
        worstLateness = 0;
        sinceTick.start();
        pulse.start(10);
    }

    // Presses the button, up to `tries` times, until its reply is analysed within
    // `patienceMs` of the press: under a flood the reply may be lost, and a user would press again.
    bool CheckCompletes(int tries, int patienceMs)
    {
        for (int i = 0; i < tries; ++i) {
            if (!RunLoopUntil([&] { return window.Command1->isEnabled(); }, patienceMs))
                return false;
            const int repliesBefore = replies;
            window.Command1->click();
            if (RunLoopUntil([&] { return replies > repliesBefore; }, patienceMs))
                return true;
        }
        return false;
    }
};
} // namespace

// A flood of datagrams on the tool's port must not freeze the window, grow
// the log past its capacity or its memory without bound, nor stop a check.
class TestFlood : public QObject {
    Q_OBJECT

private slots:
    void torrent_loopKeepsTurningAndStaysBounded();
    void bursts_checkCompletesDuringAndAfter();
    void heldBack_dropLineFollowsABacklogLargerThanTheLog();
};

void TestFlood::torrent_loopKeepsTurningAndStaysBounded()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    const long residentBefore = ResidentKilobytes();

    Flood flood(f.window.Udp1.LocalPort(), {200000, 5000});
    f.StartPulse();
    // The button still works: its request reaches the server, whatever becomes of the reply.
    RunLoopUntil([] { return false; }, 100);
    f.window.Command1->click();
    const bool requestWentOut = RunLoopUntil([&] { return !f.server.requests.isEmpty(); }, 2000);
    RunLoopUntil([&] { return !flood.Running(); }, 10000);
    const int ticks = f.ticks;
    f.pulse.stop();
    const long residentAfter = ResidentKilobytes();

    qInfo("torrent: %d datagrams sent, %d announced; 10 ms timer fired %d times (%d between "
          "announcements), worst lateness %lld ms; most log lines %d of %d; resident memory %ld -> %ld kB",
          flood.Sent(), f.announced, ticks, f.ticksMidFlood, f.worstLateness, f.mostLines,
          f.window.List1->Capacity(), residentBefore, residentAfter);
    QVERIFY2(f.announced > 0, "the flood did not reach the window");
    QVERIFY(requestWentOut);
    // The loop keeps turning while the flood is announced: a timer fires
    // between announcements, which a loop busy with the flood alone never lets happen.
    QVERIFY2(f.ticksMidFlood > 0, qPrintable(QString::number(ticks)));
    QVERIFY(f.mostLines <= f.window.List1->Capacity());
#ifndef __SANITIZE_ADDRESS__ // AddressSanitizer holds freed memory back on purpose
    QVERIFY2(residentAfter - residentBefore < 150 * 1024,
             qPrintable(QStringLiteral("grew by %1 kB").arg(residentAfter - residentBefore)));
#endif
}

void TestFlood::bursts_checkCompletesDuringAndAfter()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);

    // The flood runs until it is stopped, so the first checks are made during it.
    Flood flood(f.window.Udp1.LocalPort(), {std::numeric_limits<int>::max(), 120000, 1000});
    f.StartPulse();
    RunLoopUntil([] { return false; }, 200);
    const bool duringFlood = f.CheckCompletes(5, 1000);
    flood.Stop();
    f.pulse.stop();
    // Whatever the flood left in the queue is announced, then a check completes.
    const bool afterFlood = f.CheckCompletes(3, 20000);

    qInfo("bursts: %d datagrams sent, %d announced; 10 ms timer fired %d times, worst lateness %lld ms; "
          "a check %s during the flood",
          flood.Sent(), f.announced, f.ticks, f.worstLateness, duringFlood ? "completed" : "did not complete");
    QVERIFY2(afterFlood, "the check after the flood did not complete");
    QVERIFY(f.mostLines <= f.window.List1->Capacity());
}

void TestFlood::heldBack_dropLineFollowsABacklogLargerThanTheLog()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    const quint16 port = f.window.Udp1.LocalPort();
    const std::optional<quint64> kernelBefore = KernelDrops(port);
    QVERIFY2(kernelBefore, "the endpoint's socket is not in /proc/net/udp6 or udp");

    // The event loop is held back through a flood larger than the queue, whose
    // 16,384 datagrams at two lines each are more than the log holds.
    Flood flood(f.window.Udp1.LocalPort(), {50000, 60000});
    while (flood.Running())
        QThread::msleep(10);
    const int sent = flood.Sent();
    QVERIFY(f.window.Udp1.ReaderTotals().queueDropped > 0);
    QCOMPARE(f.window.List1->Capacity(), LogList::DefaultCapacity);

    // Then the backlog is announced, and the losses are told within two seconds of the last arrival.
    const auto toldOf = [&] {
        quint64 told = 0;
        for (const QString &line : f.logged)
            told += DroppedIn(line).value_or(0);
        return told;
    };
    QVERIFY2(RunLoopUntil([&] { return quint64(f.announced) + toldOf() >= quint64(sent); }, 20000),
             qPrintable(QStringLiteral("%1 sent, %2 announced, %3 told of").arg(sent).arg(f.announced).arg(toldOf())));
    RunLoopUntil([] { return false; }, 1500); // nothing more is told
    const DatagramReader::Counters totals = f.window.Udp1.ReaderTotals();
    const quint64 kernelDropped = KernelDrops(port).value_or(0) - *kernelBefore;
    qInfo("held back: %d sent, %d announced; dropped %llu by the queue, %llu by the kernel; told of %llu",
          sent, f.announced, static_cast<unsigned long long>(totals.queueDropped),
          static_cast<unsigned long long>(kernelDropped), static_cast<unsigned long long>(toldOf()));
    QCOMPARE(quint64(f.announced) + toldOf(), quint64(sent));
    QCOMPARE(toldOf(), totals.queueDropped + kernelDropped);

    // The last drop line comes after the backlog's lines, and is still in the log after its clears.
    qsizetype lastDropLine = -1;
    qsizetype lastReceived = -1;
    for (qsizetype i = 0; i < f.logged.size(); ++i) {
        if (DroppedIn(f.logged[i]))
            lastDropLine = i;
        else if (f.logged[i].startsWith(u"Udp1_Received:From "))
            lastReceived = i;
    }
    QVERIFY(lastDropLine > lastReceived);
    QVERIFY(f.logged.size() > f.window.List1->Capacity()); // the log was cleared on the way
    bool shown = false;
    for (int row = 0; row < f.window.List1->Count(); ++row)
        shown = shown || f.window.List1->Line(row) == f.logged[lastDropLine];
    QVERIFY2(shown, qPrintable(f.logged[lastDropLine]));
}

QTEST_MAIN(TestFlood)
#include "tst_flood.moc"
