#include <nts/keyexchangejob.h>

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <poll.h>

using namespace Nts;

// The key exchange off the caller's thread: only the latest Start answers,
// on the caller's thread; a Cancel or the job's end silences it, cancels the
// run, and never waits for it.
class TestKeyExchangeJob : public QObject {
    Q_OBJECT

private slots:
    void start_onlyTheLatestAnswersOnThisThread();
    void cancelledOrDestroyed_cancelsTheRunAndNeverAnswers_data();
    void cancelledOrDestroyed_cancelsTheRunAndNeverAnswers();
    void destroyed_doesNotWaitForARunThatIgnoresTheCancel();
};

namespace {
KeyExchangeOutcome Failed(KeyExchangeFailureKind kind, const std::string &detail)
{
    return KeyExchangeFailure{kind, detail};
}

std::string DetailOf(const KeyExchangeOutcome &outcome)
{
    return std::get<KeyExchangeFailure>(outcome).detail;
}

// A run that lasts until its token is cancelled, and says so.
struct CancellableRun {
    std::atomic<bool> started = false;
    std::atomic<bool> sawCancel = false;

    KeyExchangeOutcome operator()(const CancelToken &cancel)
    {
        started = true;
        pollfd readable{cancel.Descriptor(), POLLIN, 0};
        poll(&readable, 1, 60000);
        sawCancel = cancel.IsCancelled();
        return Failed(KeyExchangeFailureKind::Cancelled, "ended");
    }
};
} // namespace

void TestKeyExchangeJob::start_onlyTheLatestAnswersOnThisThread()
{
    KeyExchangeJob job;
    job.SetRunner([](const KeyExchangeRequest &request, const CancelToken &) {
        return Failed(KeyExchangeFailureKind::Timeout, request.host);
    });
    QStringList answered;
    QThread *answeredOn = nullptr;
    const auto record = [&](KeyExchangeOutcome outcome) {
        answered << QString::fromStdString(DetailOf(outcome));
        answeredOn = QThread::currentThread();
    };
    KeyExchangeRequest first;
    first.host = "first";
    KeyExchangeRequest second;
    second.host = "second";
    job.Start(first, record);
    job.Start(second, record);
    QTRY_COMPARE(answered, QStringList{"second"});
    QCOMPARE(answeredOn, QThread::currentThread());
    QTest::qWait(50);
    QCOMPARE(answered, QStringList{"second"});
}

void TestKeyExchangeJob::cancelledOrDestroyed_cancelsTheRunAndNeverAnswers_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("cancelled") << false;
    QTest::newRow("destroyed") << true;
}

void TestKeyExchangeJob::cancelledOrDestroyed_cancelsTheRunAndNeverAnswers()
{
    QFETCH(bool, destroyed);
    auto run = std::make_shared<CancellableRun>();
    bool answered = false;
    auto job = std::make_unique<KeyExchangeJob>();
    job->SetRunner([run](const KeyExchangeRequest &, const CancelToken &cancel) { return (*run)(cancel); });
    job->Start({}, [&](KeyExchangeOutcome) { answered = true; });
    QTRY_VERIFY(run->started);
    if (destroyed)
        job.reset();
    else
        job->Cancel();
    QTRY_VERIFY(run->sawCancel);
    QTest::qWait(100);
    QVERIFY(!answered);
}

void TestKeyExchangeJob::destroyed_doesNotWaitForARunThatIgnoresTheCancel()
{
    // The run holds on until the test lets it go: had the job's end waited for it, the test would hang.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    bool answered = false;
    {
        KeyExchangeJob job;
        job.SetRunner([gate, &started, &finished](const KeyExchangeRequest &, const CancelToken &) {
            started = true;
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
            finished = true;
            return Failed(KeyExchangeFailureKind::Timeout, {});
        });
        job.Start({}, [&](KeyExchangeOutcome) { answered = true; });
        QTRY_VERIFY(started);
    }
    QVERIFY(!finished);
    {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    QTRY_VERIFY(finished);
    QTest::qWait(100);
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(TestKeyExchangeJob)
#include "tst_keyexchangejob.moc"
