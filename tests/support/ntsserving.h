#pragma once

#include <QString>
#include <QtGlobal>

// How a real server under test serves NTS: its certificate and key (PEM),
// the key-exchange port, and for chronyd the NTPv4 server its key-exchange
// answers name (`ntsntpserver`), say a UDP proxy a test puts in between.
struct NtsServing {
    QString certificateFile;
    QString keyFile;
    quint16 kePort = 4460; // chronyd's ntsport; ntpsec's ntpd serves 4460 only
    QString ntpServer;     // empty: none named, so clients use the key-exchange host
};
