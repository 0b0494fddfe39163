#include "linewriter.h"

#include <cerrno>
#include <cstring>

bool LineWriter::Write(std::string_view line)
{
    if (Failed())
        return false;
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stream) == line.size()
        && std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    if (!written)
        error = std::strerror(errno != 0 ? errno : EIO);
    return written;
}
