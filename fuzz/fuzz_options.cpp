// libFuzzer target for the command line's option parser: the arguments are
// the input split at NUL bytes, after the program's name. Besides crashes and
// sanitizer reports it traps on an exit status the manual does not list, on
// a refusal without a message, and on a query outside the bounds the parser
// promises.

#include <queryoptions.h>

#include "fuzzcheck.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QStringList arguments{QStringLiteral("sntpclient")};
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\0'), rest.size());
        arguments << QString::fromUtf8(rest.data(), qsizetype(end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const auto parsed = ParseQueryOptions(arguments);
    if (const auto *exit = std::get_if<QueryExit>(&parsed)) {
        FUZZ_CHECK(exit->status == 0 || exit->status == 2 || exit->status == 3);
        FUZZ_CHECK(!exit->text.isEmpty());
    } else if (const auto *options = std::get_if<QueryOptions>(&parsed)) {
        FUZZ_CHECK(!options->hosts.isEmpty());
        FUZZ_CHECK(options->count >= 1);
        FUZZ_CHECK(options->intervalSeconds >= 0 && options->intervalSeconds <= 86400);
        FUZZ_CHECK(options->timeoutSeconds >= 0.001 && options->timeoutSeconds <= 3600);
    }
    return 0;
}
