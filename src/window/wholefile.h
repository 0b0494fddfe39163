#pragma once

#include <QString>

#include <optional>
#include <string_view>

// Why a file could not be written whole: the step that failed, for the user,
// and the system's reason.
struct WholeFileFault {
    QString step;
    QString reason;
};

// Puts `contents` at `path` whole or not at all: into a new file beside it,
// every write checked and the data flushed to the disk, then renamed over the
// old file, which until that moment is left byte for byte as it was. A
// symbolic link is followed and its target replaced.
std::optional<WholeFileFault> WriteWholeFile(const QString &path, std::string_view contents);
