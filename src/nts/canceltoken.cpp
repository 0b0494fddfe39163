#include "canceltoken.h"

#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Nts {

CancelToken::CancelToken()
    : descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CancelToken::~CancelToken()
{
    if (descriptor >= 0)
        close(descriptor);
}

void CancelToken::Cancel()
{
    cancelled = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(descriptor, &one, sizeof one);
}

bool CancelToken::IsCancelled() const
{
    return cancelled;
}

} // namespace Nts
