#pragma once

#include "pluginstatus.h"

#include <exchange/addresschoice.h>
#include <exchange/repetition.h>
#include <nts/keyexchange.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What `sntpclient HOST [HOST...] [options]` asks for.
struct QueryOptions {
    QStringList hosts; // as they are shown (the ACE form is made for each lookup), in the order given
    QString port = QStringLiteral("123");
    bool version3 = false;
    int count = 1;
    double intervalSeconds = PublicMinimumIntervalSeconds;
    double timeoutSeconds = 5;
    // --interleaved, and by default with --count above 1: after a reply, the
    // next request asks for the server's true transmit time of it (--basic: never).
    bool interleaved = false;
    bool json = false;
    bool log = false; // --log: the window's log instead of a line per reply
    bool openMetrics = false; // --format openmetrics: one exposition for the run
    QString outputFile;       // --output: where the exposition goes instead of stdout
    AddressFamily family = AddressFamily::Any; // -4, -6
    bool everyAddress = false;                 // --all: each address of a name once, each reported
    // --nts: each request authenticated by Network Time Security, after a key
    // exchange on this port that trusts this file beside the system's store.
    bool nts = false;
    std::uint16_t ntsKePort = Nts::DefaultKePort;
    std::string ntsTrustFile; // a file name as the system takes it; empty for none
    int verbosity = 0; // -v, each one more: the log of each request on stderr
    // -H, -w, -c, -q, -o: one monitoring-plugin line instead of the log.
    std::optional<PluginOptions> plugin;
};

// Not a query: what to print, and the exit status.
struct QueryExit {
    QString text; // for stdout when the status is 0 (help, version), else for stderr
    int status;   // 0 for help and version; 2 for a usage error, 3 in the plugin mode
};

// No host: the window, with these arguments ("--chart FILE", or none).
struct WindowRequest {
    QStringList arguments;
};

inline constexpr int ExitUsage = 2;

// The command line (the program's name first) as a query, or why there is none.
std::variant<QueryOptions, QueryExit, WindowRequest> ParseQueryOptions(const QStringList &arguments);
