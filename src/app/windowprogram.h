#pragma once

#include <QStringList>

// The window is a program of its own, so that a query never loads the window
// system's libraries. It lies at a fixed place relative to sntpclient, in the
// build tree as when installed.

// Replaces this process with the window's program, passing `arguments` on.
// Returns only when that fails, with the exit status after saying why on stderr.
int ExecWindow(const QStringList &arguments);
