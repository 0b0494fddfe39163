#pragma once

#include "consensusreport.h"
#include "linewriter.h"
#include "queryoptions.h"
#include "queryoutput.h"
#include "verboselog.h"

#include <check/checkrunner.h>
#include <transport/hostlookup.h>
#include <transport/udpendpoint.h>

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

// The checks from the command line: the same runner as the window's, asking
// each host in turn, `count` times each, and telling the output what came of
// each request. Needs a running QCoreApplication event loop; reports the exit
// status by Finished.
class QueryCommand : public QObject {
    Q_OBJECT

public:
    // Whatever the output, lost output is this status.
    static constexpr int ExitOutputLost = 1;

    QueryCommand(const QueryOptions &options, std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    // Replaces the clocks read for the requests' spacing and by the runner (tests).
    void SetClock(ClockSource clock);
    void Start();
    CheckRunner &Runner() { return runner; }
    // The wait last armed before a host's next request, in ms; none before the first (tests).
    std::optional<int> LastWaitMs() const { return lastWaitMs; }

signals:
    void Finished(int status);

private:
    // Before repeated requests: resolves host `index` and on, once, for the
    // runner to reuse, and refuses an interval too short for a server
    // outside one's own networks (RFC 4330 section 10) before anything is sent.
    void ResolveForRepetition(qsizetype index);
    void RepetitionResolved(qsizetype index, const std::vector<SocketAddress> &found);
    // What a reply's Kiss-o'-Death asks of the requests still due to its server.
    void ObeyDemand(const Reply &reply);
    void NextRequest();
    void EndRequest(bool usable);
    void EndHost();
    // Ends the run when output was lost; true then.
    bool OutputLost();
    void Finish(int status);
    const QString &CurrentHost() const { return options.hosts[hostIndex]; }
    SampleList HostSamples() const;
    std::int64_t NowMs() const { return clock().monotonicNs / 1'000'000; }

    const QueryOptions options;
    LineWriter out;
    LineWriter err;
    VerboseLog verbose;
    std::unique_ptr<QueryOutput> output;
    ConsensusReport consensus; // given several servers
    UdpEndpoint endpoint;
    CheckRunner runner;
    HostLookup lookup;   // before repeated requests only
    QTimer lookupDeadline;
    ClockSource clock = ReadClocks;
    QTimer nextRequest;
    qsizetype hostIndex = 0;
    int requested = 0;                // of the current host
    double intervalSeconds;           // the current host's, widened by RATE
    bool stopped = false;             // the current host said DENY or RSTR
    std::uint64_t hostFirstSample = 0; // the serial of the current host's first sample
    std::uint64_t hostFirstLoss = 0;   // and of its first loss
    std::int64_t pressedAtMs = 0;
    std::optional<int> lastWaitMs;
    bool everyRequestUsable = true;
    bool pressed = false;             // the first request has been made: from here on lines are shown
    bool pressUsable = true;          // every address the press tried gave a usable first reply
    bool finished = false;
};

// `sntpclient` with its arguments: parses them, runs the queries or starts
// the window, and returns the exit status.
int RunCommandLine(int argc, char *argv[]);
