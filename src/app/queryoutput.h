#pragma once

#include "consensusreport.h"
#include "linewriter.h"
#include "openmetrics.h"
#include "pluginstatus.h"

#include <exchange/samples.h>
#include <exchange/session.h>

#include <QString>

#include <string>
#include <vector>

// Where the outcomes of a query go: a line per reply, the window's log, JSON
// Lines, or one monitoring-plugin line. The command tells it what happened; it writes.
class QueryOutput {
public:
    QueryOutput(LineWriter &out, LineWriter &err) : out(out), err(err) {}
    virtual ~QueryOutput() = default;

    // A line of the window's log.
    virtual void Logged(const std::string &) {}
    // Any analysed reply: a request's first, a repeated one, a late one.
    virtual void Replied(const Reply &) {}
    // A request that got no reply, as known at `atUnixNs`.
    virtual void Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs) = 0;
    // A line of the command's own, such as what a Kiss-o'-Death makes it do.
    virtual void Notice(const std::string &line) { out.Write(line); }
    // The socket could not be opened, so nothing was asked: the system's error.
    virtual void SocketFailed(int number, const std::string &description);
    // A host's requests are over; `samples` are its usable replies'.
    virtual void HostEnded(const SampleList &, int /*requests*/) {}
    // Given several servers, after the last request: what they agree on.
    virtual void Agreed(const ConsensusReport &) {}
    // Every host's requests are over, and the run ends well.
    virtual void RunEnded() {}
    // The exit status, given whether every request got a usable reply.
    virtual int Status(bool everyRequestUsable) const { return everyRequestUsable ? 0 : 1; }

protected:
    // The summary line that closes a host's requests when there were more than one.
    void WriteSummary(const SampleList &samples, int requests);

    LineWriter &out;
    LineWriter &err;
};

// One line per reply on stdout (replyline.h) and a summary line after more
// than one request; failures and the command's notices on stderr, as
// "sntpclient: HOST: reason".
class TextOutput : public QueryOutput {
public:
    using QueryOutput::QueryOutput;
    void Replied(const Reply &reply) override;
    void Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs) override;
    void Notice(const std::string &line) override { err.Write(line); }
    void HostEnded(const SampleList &samples, int requests) override { WriteSummary(samples, requests); }
    void Agreed(const ConsensusReport &report) override { out.Write(report.Line()); }
};

// --log: the window's lines on stdout; the press failures' Command1Err: lines
// and socket errors on stderr; a summary line after more than one request.
class LogOutput : public QueryOutput {
public:
    using QueryOutput::QueryOutput;
    void Logged(const std::string &line) override;
    void Failed(const std::string &, const PressFailure &, std::int64_t) override {} // its Command1Err: line says it
    void SocketFailed(int number, const std::string &description) override;
    void HostEnded(const SampleList &samples, int requests) override { WriteSummary(samples, requests); }
    void Agreed(const ConsensusReport &report) override { out.Write(report.Line()); }
};

// One JSON object per reply and per failed request, and a summary of each
// server after more than one request, all on stdout; the command's notices on
// stderr, so that stdout stays JSON.
class JsonOutput : public QueryOutput {
public:
    using QueryOutput::QueryOutput;
    void Notice(const std::string &line) override { err.Write(line); }
    void Replied(const Reply &reply) override;
    void Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs) override;
    void HostEnded(const SampleList &samples, int requests) override;
    void Agreed(const ConsensusReport &report) override;
};

// --format openmetrics: one exposition for the whole run, after its last
// request, with the latest outcome for each server and address; on stdout or,
// given a file, into a temporary file beside it that then replaces it, so that
// a reader never sees half of one. Notices go to stderr.
class OpenMetricsOutput : public QueryOutput {
public:
    OpenMetricsOutput(LineWriter &out, LineWriter &err, const QString &file) : QueryOutput(out, err), file(file) {}
    void Notice(const std::string &line) override { err.Write(line); }
    void Replied(const Reply &reply) override;
    void Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs) override;
    void Agreed(const ConsensusReport &report) override;
    void RunEnded() override;
    int Status(bool everyRequestUsable) const override { return !fileLost && everyRequestUsable ? 0 : 1; }

private:
    void Keep(MetricsEntry entry);

    const QString file; // empty: stdout
    std::vector<MetricsEntry> entries;
    bool fileLost = false;
};

// One line in check_ntp_time's format, from the first outcome; its status is
// the exit status. With `nts` its performance data says whether the reply was authenticated.
class PluginOutput : public QueryOutput {
public:
    // `several`: the verdict is the servers' agreed offset, after the last of them.
    PluginOutput(LineWriter &out, LineWriter &err, const PluginOptions &options, bool nts, bool several)
        : QueryOutput(out, err), options(options), nts(nts), several(several) {}
    void Replied(const Reply &reply) override;
    void Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs) override;
    void Agreed(const ConsensusReport &report) override;
    void SocketFailed(int number, const std::string &description) override;
    int Status(bool) const override { return int(status); }

private:
    void Conclude(PluginStatus outcome, const std::string &line);

    const PluginOptions options;
    const bool nts;
    const bool several;
    PluginStatus status = PluginStatus::Unknown;
    bool concluded = false;
};
