#include "queryoutput.h"

#include "jsonline.h"
#include "replyline.h"
#include "unusablereason.h"

#include <exchange/failure.h>
#include <exchange/precise.h>

#include <QSaveFile>

#include <algorithm>


namespace {
// A line the window logs for a press that failed or a socket error.
bool IsErrorLine(const std::string &line)
{
    return line.rfind("Command1Err:", 0) == 0 || line.rfind("Udp1_WsError:", 0) == 0;
}

// Network Time Security's failure codes all begin so (nts/reasons.h).
constexpr char NtsCodePrefix[] = "nts_";
} // namespace

void QueryOutput::SocketFailed(int number, const std::string &description)
{
    err.Write("sntpclient: UDPソケットを開けません: " + description + " (" + std::to_string(number) + ")");
}

void TextOutput::Replied(const Reply &reply)
{
    out.Write(ReplyLine(reply));
}

void TextOutput::Failed(const std::string &server, const PressFailure &failure, std::int64_t)
{
    err.Write("sntpclient: " + server + ": " + failure.message);
}

void QueryOutput::WriteSummary(const SampleList &samples, int requests)
{
    if (requests <= 1)
        return;
    // One host's samples: the drift against it, when there are enough of them.
    const std::vector<ServerStatistics> servers = samples.PerServer();
    out.Write(StatisticsText(ComputeStatistics(samples), servers.size() == 1 ? servers[0].drift : std::nullopt));
}

void LogOutput::Logged(const std::string &line)
{
    (IsErrorLine(line) ? err : out).Write(line);
}

void LogOutput::SocketFailed(int number, const std::string &description)
{
    err.Write(WsErrorLine(number, description));
}


void JsonOutput::Replied(const Reply &reply)
{
    out.Write(ReplyJson(reply));
}

void JsonOutput::Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs)
{
    out.Write(FailureJson(server, failure.code, failure.message, failure.address, atUnixNs));
}

void JsonOutput::HostEnded(const SampleList &samples, int requests)
{
    if (requests <= 1)
        return;
    for (const ServerStatistics &server : samples.PerServer())
        out.Write(SummaryJson(server, requests));
}

void JsonOutput::Agreed(const ConsensusReport &report)
{
    out.Write(ConsensusJson(report));
}

void OpenMetricsOutput::Agreed(const ConsensusReport &report)
{
    if (!report.Result())
        return; // without an agreement no one is known to be wrong
    for (std::size_t i = 0; i < report.Candidates().size(); ++i) {
        const ConsensusReport::Candidate &candidate = report.Candidates()[i];
        for (MetricsEntry &entry : entries) {
            if (entry.server == candidate.server && entry.address == candidate.address.HostText()
                && entry.port == candidate.address.Port())
                entry.falseticker = !report.Result()->truechimer[i];
        }
    }
}

void OpenMetricsOutput::Replied(const Reply &reply)
{
    if (reply.repeated || reply.late)
        return;
    const PreciseComparison figures =
        ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
    MetricsEntry entry;
    entry.server = reply.server;
    entry.address = reply.from.HostText();
    entry.port = reply.from.Port();
    entry.checkUnixNs = reply.t4.UnixNs();
    entry.usable = reply.usability.Usable();
    entry.authenticated = reply.nts.has_value();
    if (entry.usable) {
        entry.offset = InSeconds(figures.offset);
        entry.delay = InSeconds(figures.delay);
    }
    entry.roundTrip = InSeconds(figures.roundTrip);
    entry.rootDistance = reply.header.rootDelay / 2 + reply.header.rootDispersion;
    entry.stratum = int(reply.header.stratum);
    Keep(std::move(entry));
}

void OpenMetricsOutput::Failed(const std::string &server, const PressFailure &failure, std::int64_t atUnixNs)
{
    MetricsEntry entry;
    entry.server = server;
    entry.checkUnixNs = atUnixNs;
    if (failure.address) {
        entry.address = failure.address->HostText();
        entry.port = failure.address->Port();
    }
    Keep(std::move(entry));
}

void OpenMetricsOutput::Keep(MetricsEntry entry)
{
    // One sample per server and address: the latest request's.
    const auto same = std::find_if(entries.begin(), entries.end(), [&entry](const MetricsEntry &kept) {
        return kept.server == entry.server && kept.address == entry.address && kept.port == entry.port;
    });
    if (same != entries.end())
        *same = std::move(entry);
    else
        entries.push_back(std::move(entry));
}

void OpenMetricsOutput::RunEnded()
{
    const std::string exposition = OpenMetricsExposition(entries);
    if (file.isEmpty()) {
        out.Write(exposition);
        return;
    }
    QSaveFile saved(file);
    const QByteArray bytes = QByteArray::fromStdString(exposition + '\n');
    if (saved.open(QIODevice::WriteOnly) && saved.write(bytes) == bytes.size() && saved.commit())
        return;
    fileLost = true;
    err.Write("sntpclient: 「" + file.toStdString() + "」に書き込めません(" + saved.errorString().toStdString() + ")");
}

void PluginOutput::Replied(const Reply &reply)
{
    if (several || reply.repeated || reply.late)
        return;
    if (!reply.usability.Usable()) {
        const PluginStatus status = options.OffsetUnknownStatus();
        Conclude(status, OffsetUnknownLine(status, UnusableReason(reply)));
        return;
    }
    const PreciseComparison figures =
        ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
    const double offset = InSeconds(figures.offset) + options.timeOffsetSeconds;
    ReplyFigures replyFigures{InSeconds(figures.roundTrip), int(reply.header.stratum)};
    if (nts)
        replyFigures.authenticated = reply.nts.has_value();
    const PluginStatus status = StatusOfReply(options.thresholds, offset, replyFigures.stratum);
    Conclude(status, OffsetLine(status, options.thresholds, offset, replyFigures));
}

void PluginOutput::Agreed(const ConsensusReport &report)
{
    const auto &agreed = report.Result();
    if (!agreed) {
        const PluginStatus status = options.OffsetUnknownStatus();
        Conclude(status, OffsetUnknownLine(status, report.Candidates().empty()
                                                       ? "no usable reply"
                                                       : "no majority of " + std::to_string(report.Candidates().size())
                                                           + " servers agrees"));
        return;
    }
    int truechimers = 0;
    std::vector<std::string> falsetickers;
    for (std::size_t i = 0; i < report.Candidates().size(); ++i) {
        if (agreed->truechimer[i])
            ++truechimers;
        else
            falsetickers.push_back(report.Candidates()[i].server);
    }
    const double offset = (agreed->low + agreed->high) / 2 + options.timeOffsetSeconds;
    // Each falseticker is a warning at least, whatever the agreed offset.
    PluginStatus status = StatusOfOffset(options.thresholds, offset);
    if (!falsetickers.empty())
        status = std::max(status, PluginStatus::Warning);
    Conclude(status, ConsensusLine(status, options.thresholds, offset, truechimers, falsetickers));
}

void PluginOutput::Failed(const std::string &server, const PressFailure &failure, std::int64_t)
{
    if (several)
        return; // a server that did not answer only gives no interval
    if (IsLookupFailureCode(failure.code)) // reported as UNKNOWN, as check_ntp_time does
        Conclude(PluginStatus::Unknown, UnknownLine("Cannot resolve " + server + " (" + failure.code + ")"));
    else if (failure.code.rfind(NtsCodePrefix, 0) == 0)
        Conclude(PluginStatus::Critical, NtsFailedLine(failure.code));
    else
        Conclude(PluginStatus::Critical, NoResponseLine());
}

void PluginOutput::SocketFailed(int number, const std::string &description)
{
    QueryOutput::SocketFailed(number, description);
    Conclude(PluginStatus::Unknown, UnknownLine("Cannot open a UDP socket"));
}

void PluginOutput::Conclude(PluginStatus outcome, const std::string &line)
{
    if (concluded)
        return;
    concluded = true;
    status = outcome;
    out.Write(line);
}
