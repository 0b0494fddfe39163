#include <nts/keyexchangejob.h>

#include <support/waits.h>

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <poll.h>

using namespace Nts;

// The key exchange off the caller's thread: only the latest Start answers,
// on the caller's thread, once the run's thread has ended; a Cancel or the
// job's end silences it and cancels the run, and the job's end waits for it.
class TestKeyExchangeJob : public QObject {
    Q_OBJECT

private slots:
    void start_onlyTheLatestAnswersOnThisThread();
    void cancelledOrDestroyed_cancelsTheRunAndNeverAnswers_data();
    void cancelledOrDestroyed_cancelsTheRunAndNeverAnswers();
    void answered_onlyOnceTheRunsThreadHasEnded();
    void destroyed_waitsForTheRunsThreadToEnd();
    void runOutOfMemory_answersSoAtOnce();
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

void TestKeyExchangeJob::runOutOfMemory_answersSoAtOnce()
{
    KeyExchangeJob job;
    job.SetRunner([](const KeyExchangeRequest &, const CancelToken &) -> KeyExchangeOutcome { throw std::bad_alloc(); });
    std::optional<KeyExchangeOutcome> outcome;
    job.Start({}, [&](KeyExchangeOutcome answered) { outcome = std::move(answered); });
    QTRY_VERIFY2_WITH_TIMEOUT(outcome.has_value(), "the exchange's answer", GenerousWaitMs);
    const auto *failure = std::get_if<KeyExchangeFailure>(&*outcome);
    QVERIFY(failure);
    QCOMPARE(int(failure->kind), int(KeyExchangeFailureKind::NoResources));
    QCOMPARE(failure->detail, std::string(std::strerror(ENOMEM)));
}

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
    QTRY_COMPARE_WITH_TIMEOUT(answered, QStringList{"second"}, GenerousWaitMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(run->started, GenerousWaitMs);
    if (destroyed)
        job.reset();
    else
        job->Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(run->sawCancel, GenerousWaitMs);
    QTest::qWait(100);
    QVERIFY(!answered);
}

void TestKeyExchangeJob::answered_onlyOnceTheRunsThreadHasEnded()
{
    // What the thread holds until it ends (OpenSSL's per-thread state, say),
    // let go slowly, so that an answer that does not wait for it comes first.
    static std::atomic<bool> released;
    struct HeldByTheThread {
        ~HeldByTheThread()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            released = true;
        }
    };
    released = false;
    KeyExchangeJob job;
    job.SetRunner([](const KeyExchangeRequest &, const CancelToken &) {
        thread_local HeldByTheThread held;
        static_cast<void>(held);
        return Failed(KeyExchangeFailureKind::Timeout, {});
    });
    std::optional<bool> releasedWhenAnswered;
    job.Start({}, [&](KeyExchangeOutcome) { releasedWhenAnswered = released.load(); });
    QTRY_VERIFY2_WITH_TIMEOUT(releasedWhenAnswered.has_value(), "the exchange's answer", GenerousWaitMs);
    QVERIFY2(*releasedWhenAnswered, "the thread had ended before the answer");
}

void TestKeyExchangeJob::destroyed_waitsForTheRunsThreadToEnd()
{
    // The run sees the cancel, then lets go of what it holds only slowly.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> started = false;
    bool answered = false;
    {
        KeyExchangeJob job;
        job.SetRunner([held = std::move(held), &started](const KeyExchangeRequest &, const CancelToken &cancel) mutable {
            started = true;
            pollfd readable{cancel.Descriptor(), POLLIN, 0};
            poll(&readable, 1, 60000);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            held.reset();
            return Failed(KeyExchangeFailureKind::Cancelled, {});
        });
        job.Start({}, [&](KeyExchangeOutcome) { answered = true; });
        QTRY_VERIFY2_WITH_TIMEOUT(started, "the run's start", GenerousWaitMs);
    }
    QVERIFY2(watch.expired(), "the run's thread had let go of what it held");
    QTest::qWait(100);
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(TestKeyExchangeJob)
#include "tst_keyexchangejob.moc"
