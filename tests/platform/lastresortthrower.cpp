#include <platform/lastresort.h>

#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>

// Throws what its argument names, where it names, with the last resort installed.
namespace {
void Throw(std::string_view what)
{
    if (what == "bad_alloc")
        throw std::bad_alloc();
    if (what == "runtime_error")
        throw std::runtime_error("a fault of a test's making");
    throw 29;
}

void ThrowNoexcept(std::string_view what) noexcept
{
    Throw(what);
}
} // namespace

int main(int argc, char *argv[])
{
    InstallLastResort();
    if (argc != 3)
        return 2;
    const std::string_view where = argv[1];
    const std::string_view what = argv[2];
    if (where == "thread")
        std::thread([what] { Throw(what); }).join();
    else if (where == "noexcept")
        ThrowNoexcept(what);
    else
        Throw(what);
    return 0;
}
