#include "lastresort.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <unistd.h>

namespace {
std::terminate_handler previous = nullptr;

// Plain writes: with memory exhausted, nothing here may allocate.
void Write(const char *text)
{
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= std::size_t(written);
    }
}

void WriteLine(const std::exception_ptr &uncaught)
{
    try {
        std::rethrow_exception(uncaught);
    } catch (const std::bad_alloc &) {
        Write("sntpclient: メモリが足りないため終了します\n");
    } catch (const std::exception &error) {
        Write("sntpclient: 予期しないエラーのため終了します (");
        Write(error.what());
        Write(")\n");
    } catch (...) {
        Write("sntpclient: 予期しないエラーのため終了します\n");
    }
}

[[noreturn]] void Terminate()
{
    // A terminate without an exception is a fault of the program's own: the usual abort shows it.
    const std::exception_ptr uncaught = std::current_exception();
    if (!uncaught && previous)
        previous();
    if (!uncaught)
        std::abort();
    WriteLine(uncaught);
    std::_Exit(ExitUncaught);
}
} // namespace

void InstallLastResort()
{
    previous = std::set_terminate(Terminate);
}
