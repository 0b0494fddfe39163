#include "wholefile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

WholeFileFault CannotCreate(int error)
{
    return {QStringLiteral("ファイルを作成できません"), Reason(error)};
}

WholeFileFault CannotWrite(int error)
{
    return {QStringLiteral("書き込めません"), Reason(error)};
}

// A new file beside `target` under a name no one else uses, with `mode` less the umask.
int CreateBeside(const std::string &target, mode_t mode, std::string &created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = target + '.' + std::to_string(QRandomGenerator::system()->generate64()) + ".tmp";
        const int file = open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file >= 0 || errno != EEXIST)
            return file;
    }
    return -1;
}

bool WriteAll(int file, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t written = write(file, contents.data(), contents.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        contents.remove_prefix(std::size_t(written));
    }
    return true;
}
} // namespace

std::optional<WholeFileFault> WriteWholeFile(const QString &path, std::string_view contents)
{
    const QFileInfo info(path);
    const std::string target = QFile::encodeName(info.isSymLink() ? info.symLinkTarget() : path).toStdString();
    struct stat old {};
    const bool replacing = stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return CannotCreate(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    std::string created;
    const int file = CreateBeside(target, replacing ? old.st_mode & 07777 : 0666, created);
    if (file < 0)
        return CannotCreate(errno);
    // A replaced file keeps its own mode, which the umask may have narrowed at creation.
    bool done = (!replacing || fchmod(file, old.st_mode & 07777) == 0) && WriteAll(file, contents) && fsync(file) == 0;
    int error = errno;
    if (close(file) != 0 && done) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(created.c_str());
        return CannotWrite(error);
    }
    if (rename(created.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(created.c_str());
        return WholeFileFault{QStringLiteral("書き込みを完了できません"), Reason(error)};
    }
    // The rename reaches the disk with its folder. The new file is in place
    // by now, so a failure here is not one of the save.
    const QString folder = QFileInfo(QFile::decodeName(target.c_str())).absolutePath();
    if (const int directory = open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return std::nullopt;
}
