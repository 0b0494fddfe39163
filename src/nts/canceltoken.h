#pragma once

#include <atomic>

// Lets the owner of a blocking run abandon it: the run polls Descriptor()
// beside its socket and stops as soon as it is readable.
namespace Nts {

class CancelToken {
public:
    CancelToken();
    CancelToken(const CancelToken &) = delete;
    CancelToken &operator=(const CancelToken &) = delete;
    ~CancelToken();

    void Cancel();
    bool IsCancelled() const;
    // An eventfd that becomes readable on Cancel; -1 when none could be made (then only IsCancelled tells).
    int Descriptor() const { return descriptor; }

private:
    std::atomic<bool> cancelled = false;
    int descriptor = -1;
};

} // namespace Nts
