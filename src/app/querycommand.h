#pragma once

#include "queryoptions.h"

#include <check/checkrunner.h>
#include <transport/udpendpoint.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>

// The check from the command line: the same runner as the window's, writing
// either the window's log lines or JSON Lines to `out`. Needs a running
// QCoreApplication event loop; reports the exit status by Finished.
class QueryCommand : public QObject {
    Q_OBJECT

public:
    // 0: every request got its reply; 1: some got none.
    static constexpr int ExitAllAnswered = 0;
    static constexpr int ExitSomeUnanswered = 1;

    QueryCommand(const QueryOptions &options, std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    void Start();
    CheckRunner &Runner() { return runner; }

signals:
    void Finished(int status);

private:
    void Print(std::FILE *stream, const QString &line);
    void NextRequest();
    void EndRequest(bool replied);
    void Finish(int status);

    const QueryOptions options;
    std::FILE *const out;
    std::FILE *const err;
    UdpEndpoint endpoint;
    CheckRunner runner;
    QTimer nextRequest;
    QElapsedTimer sincePress;
    int requested = 0;
    int answered = 0;
    bool pressed = false;      // the first request has been made: from here on lines are printed
    bool awaitingOutcome = false;
};

// `sntpclient` with arguments: parses them, runs the queries, returns the exit status.
int RunCommandLine(int argc, char *argv[]);
