// libFuzzer target for the reader of saved runs: any text as a CSV file.
// Besides crashes and sanitizer reports it traps on a reading in chunks that
// differs from the reading of the text whole, and on samples that do not
// come back the same when written as CSV and read again.
//
// Input layout: one byte choosing the chunk size, then the text.

#include <window/samplecsv.h>
#include <window/samplecsvreader.h>

#include "fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {
std::vector<Sample> Samples(const std::variant<std::vector<Sample>, CsvFault> &parsed)
{
    return std::get<std::vector<Sample>>(parsed);
}

// Three bytes at least: a byte order mark is looked for in the first chunk only.
void CheckChunked(std::string_view text, std::size_t chunkSize,
                  const std::variant<std::vector<Sample>, CsvFault> &whole)
{
    std::size_t at = 0;
    const CsvChunks chunks = [&] {
        const std::string_view chunk = text.substr(at, std::min(chunkSize, text.size() - at));
        at += chunk.size();
        return chunk;
    };
    std::vector<Sample> samples;
    const auto fault = ReadSamplesCsv(chunks, [&samples](Sample &&sample) { samples.push_back(std::move(sample)); });
    const auto *wholeFault = std::get_if<CsvFault>(&whole);
    FUZZ_CHECK(fault.has_value() == (wholeFault != nullptr));
    if (fault)
        FUZZ_CHECK(fault->line == wholeFault->line && fault->reason == wholeFault->reason);
    else
        FUZZ_CHECK(samples == Samples(whole));
}

void CheckRoundTrip(const std::vector<Sample> &read)
{
    SampleList list(std::max<std::size_t>(read.size(), 1));
    for (const Sample &sample : read)
        list.Add(sample);
    const auto again = ParseSamplesCsv(SamplesCsv(list));
    FUZZ_CHECK(std::holds_alternative<std::vector<Sample>>(again));
    FUZZ_CHECK(Samples(again) == read);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunkSize = 3 + data[0] % 14;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const auto whole = ParseSamplesCsv(text);
    CheckChunked(text, chunkSize, whole);
    if (std::holds_alternative<std::vector<Sample>>(whole))
        CheckRoundTrip(Samples(whole));
    return 0;
}
