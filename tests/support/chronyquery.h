#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// chronyd as a one-shot NTS client (`chronyd -Q`): measures `server` with NTS,
// trusting `caFile`, and prints the clock's error without touching the clock.
// It runs as root, so only inside a user namespace. The offset has this
// tool's sign: positive when the local clock is behind. None when chronyd
// could not be found or measured nothing; `output` has what it said.
std::optional<double> ChronydNtsOffset(const QString &server, const QString &caFile, QString *output);

// The same without NTS, in interleaved mode (xleave) where `interleaved`: the
// server's transmit time is then the kernel's stamp of its previous reply.
// chronyd prints it to the microsecond.
std::optional<double> ChronydOffset(const QString &server, bool interleaved, QString *output);

// chronyd's arguments for that measurement, its pid file in `pidFile`:
// -Q measures and prints, never setting the clock; -t gives up after 15 s.
QStringList ChronydNtsArguments(const QString &server, const QString &caFile, const QString &pidFile);
