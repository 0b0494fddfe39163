#pragma once

#include <QString>
#include <QStringList>

#include <variant>

// What `sntpclient --query HOST [options]` asks for.
struct QueryOptions {
    QString host;
    QString port = QStringLiteral("123");
    bool version3 = false;
    int count = 1;
    double intervalSeconds = 2;
    double timeoutSeconds = 5;
    bool json = false;
};

// Not a query: what to print, and the exit status.
struct QueryExit {
    QString text;       // for stdout when the status is 0 (help, version), else for stderr
    int status;         // 0 for help and version, 2 for a usage error or bad input
};

// The command line (the program's name first) as a query, or why there is none.
std::variant<QueryOptions, QueryExit> ParseQueryOptions(const QStringList &arguments);
