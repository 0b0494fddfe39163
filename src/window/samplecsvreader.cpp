#include "samplecsvreader.h"

#include <exchange/serverinput.h>
#include <platform/calendar.h>
#include <platform/characters.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int MaxDecimals = 9; // nanoseconds
constexpr std::int64_t SecondsPerHour = 3600;
constexpr std::int64_t SecondsPerMinute = 60;

// One record of the file and the line it starts on.
struct Record {
    int line = 0;
    std::vector<std::string> fields;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of digits `text` begins with.
std::size_t LeadingDigits(std::string_view text)
{
    std::size_t count = 0;
    while (count < text.size() && IsDigit(text[count]))
        ++count;
    return count;
}

bool AllDigits(std::string_view text)
{
    return LeadingDigits(text) == text.size();
}

// Splits RFC 4180 text into records, reading it a chunk at a time. A quoted
// field may hold commas, doubled quotes and line breaks; lines end in CRLF or
// LF; empty lines are passed over.
class RecordReader {
public:
    explicit RecordReader(const CsvChunks &chunks)
        : chunks(chunks)
    {
        constexpr std::string_view Bom = "\xEF\xBB\xBF"; // as spreadsheets save UTF-8
        if (Refill() && chunk.substr(0, Bom.size()) == Bom)
            position = Bom.size();
    }

    // The next record into `record`, whose fields' storage is used again
    // (a file's rows are alike, so after the first there is little to
    // allocate); false at the end, or at a broken quote with Fault() set.
    bool Next(Record &record)
    {
        while (AtLineEnd())
            SkipLineEnd();
        if (Peek() < 0)
            return false;
        record.line = line;
        std::size_t count = 0;
        while (true) {
            if (count == record.fields.size())
                record.fields.emplace_back();
            std::string &field = record.fields[count++];
            field.clear();
            if (Peek() == '"') {
                if (!ReadQuoted(field))
                    return Failed(record.line, "引用符が閉じていません");
                if (Peek() >= 0 && Peek() != ',' && !AtLineEnd())
                    return Failed(line, "引用符の後に区切りのコンマがありません");
            } else {
                // A chunk's worth at a time, as most fields are bare.
                while (Peek() >= 0) {
                    const std::string_view rest = chunk.substr(position);
                    const std::size_t end = std::min(rest.find_first_of(",\r\n\""), rest.size());
                    field.append(rest.substr(0, end));
                    position += end;
                    if (end == rest.size())
                        continue;
                    if (rest[end] == '"')
                        return Failed(line, "引用符で囲まれていない項目に引用符があります");
                    break;
                }
            }
            if (Peek() == ',') {
                Take();
                continue;
            }
            SkipLineEnd();
            record.fields.resize(count);
            return true;
        }
    }

    const std::optional<CsvFault> &Fault() const { return fault; }

private:
    // The next byte, -1 at the end of the text.
    int Peek()
    {
        if (position == chunk.size() && !Refill())
            return -1;
        return static_cast<unsigned char>(chunk[position]);
    }
    // The byte Peek has just shown.
    char Take() { return chunk[position++]; }
    bool Refill()
    {
        if (ended)
            return false;
        chunk = chunks();
        position = 0;
        ended = chunk.empty();
        return !ended;
    }
    bool AtLineEnd() { return Peek() == '\r' || Peek() == '\n'; }

    bool Failed(int at, const char *reason)
    {
        fault = CsvFault{at, reason};
        return false;
    }

    void SkipLineEnd()
    {
        if (Peek() == '\r')
            Take();
        if (Peek() == '\n')
            Take();
        ++line;
    }

    // From the opening quote on; false when the text ends first.
    bool ReadQuoted(std::string &field)
    {
        Take();
        while (Peek() >= 0) {
            const char c = Take();
            if (c == '"') {
                if (Peek() == '"') {
                    field += Take();
                    continue;
                }
                return true;
            }
            if (c == '\n')
                ++line;
            field += c;
        }
        return false;
    }

    const CsvChunks &chunks;
    std::string_view chunk;
    std::size_t position = 0;
    bool ended = false;
    int line = 1;
    std::optional<CsvFault> fault;
};

template <typename Integer>
std::optional<Integer> WholeNumber(std::string_view text)
{
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<int> InRange(std::string_view text, int least, int greatest)
{
    // Digits only: from_chars would take a sign.
    if (text.empty() || !AllDigits(text))
        return std::nullopt;
    const std::optional<int> value = WholeNumber<int>(text);
    if (!value || *value < least || *value > greatest)
        return std::nullopt;
    return value;
}

// Exactly `count` digits at `at`, as a number; a few, so that it cannot overflow.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (const char c : text.substr(at, count)) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The digits after a decimal point as nanoseconds; nothing past nine of them.
std::optional<std::int64_t> Fraction(std::string_view digits)
{
    if (digits.empty() || digits.size() > MaxDecimals || !AllDigits(digits))
        return std::nullopt;
    std::int64_t ns = *WholeNumber<std::int64_t>(digits);
    for (std::size_t i = digits.size(); i < MaxDecimals; ++i)
        ns *= 10;
    return ns;
}

// A time as read, before it is put in nanoseconds, which it may not fit.
struct IsoTime {
    std::int64_t unixSeconds;
    std::int64_t ns;
};

std::optional<IsoTime> ReadIsoTime(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS, then the decimals, then the zone.
    constexpr std::string_view Shape = "0000-00-00T00:00:00";
    if (text.size() < Shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < Shape.size(); ++i) {
        if (Shape[i] != '0' && text[i] != Shape[i])
            return std::nullopt;
    }
    const std::optional<int> year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2),
                             hour = Digits(text, 11, 2), minute = Digits(text, 14, 2),
                             second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    text.remove_prefix(Shape.size());

    std::int64_t ns = 0;
    if (!text.empty() && text.front() == '.') {
        const std::size_t end = 1 + LeadingDigits(text.substr(1));
        const std::optional<std::int64_t> fraction = Fraction(text.substr(1, end - 1));
        if (!fraction)
            return std::nullopt;
        ns = *fraction;
        text.remove_prefix(end);
    }
    std::int64_t zoneSeconds = 0;
    if (text != "Z") {
        const std::optional<int> zoneHours = Digits(text, 1, 2), zoneMinutes = Digits(text, 4, 2);
        if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' || !zoneHours ||
            !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59)
            return std::nullopt;
        zoneSeconds = (text[0] == '-' ? -1 : 1) * (*zoneHours * SecondsPerHour + *zoneMinutes * SecondsPerMinute);
    }

    // Fields that do not come back from the calendar name no real time (February 30, 24:00).
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    const std::int64_t asIfUtc = SecondsAt(*year, unsigned(*month), unsigned(*day), *hour, *minute, *second);
    const CivilTime back = CivilTimeAt(asIfUtc);
    if (back.year != *year || int(back.month) != *month || int(back.day) != *day || back.hour != *hour ||
        back.minute != *minute || back.second != *second)
        return std::nullopt;
    return IsoTime{asIfUtc - zoneSeconds, ns};
}

// Nothing outside the years about 1677 to 2262 fits.
std::optional<std::int64_t> UnixNanoseconds(const IsoTime &time)
{
    // Before 1970 the fraction is taken from the next second up, so that the
    // earliest nanoseconds do not overflow on the way.
    const bool borrow = time.unixSeconds < 0 && time.ns > 0;
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(time.unixSeconds + (borrow ? 1 : 0), std::int64_t(1'000'000'000), &ns)
        || __builtin_add_overflow(ns, time.ns - (borrow ? 1'000'000'000 : 0), &ns))
        return std::nullopt;
    return ns;
}

// A named column's index in the header.
struct Columns {
    std::size_t count = 0;
    std::size_t time, server, port, offset, roundTrip;
    std::optional<std::size_t> address, stratum, leap;
};

std::variant<Columns, std::string> FindColumns(const std::vector<std::string> &header)
{
    const auto find = [&header](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name)
                return i;
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (find(header[i]) != i)
            return "列「" + Excerpt(header[i]) + "」が2つあります";
    }
    Columns columns;
    columns.count = header.size();
    const std::pair<std::string_view, std::size_t *> needed[] = {
        {"time", &columns.time},         {"server", &columns.server},
        {"port", &columns.port},         {"offset_s", &columns.offset},
        {"round_trip_s", &columns.roundTrip},
    };
    for (const auto &[name, index] : needed) {
        const std::optional<std::size_t> found = find(name);
        if (!found)
            return "列「" + std::string(name) + "」がありません";
        *index = *found;
    }
    columns.address = find("address");
    columns.stratum = find("stratum");
    columns.leap = find("leap");
    return columns;
}

// Closes its descriptor on the way out.
struct Descriptor {
    int number;
    ~Descriptor() { close(number); }
};

// What a file that is not a regular one is, for the refusal.
QString KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("フォルダ");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("デバイス");
    if (S_ISSOCK(mode))
        return QStringLiteral("ソケット");
    return QStringLiteral("特殊ファイル");
}

std::variant<Sample, std::string> SampleOf(const Columns &columns, const std::vector<std::string> &fields)
{
    if (fields.size() != columns.count)
        return "項目が" + std::to_string(columns.count) + "個のはずが" + std::to_string(fields.size()) + "個です";
    Sample sample;
    const std::optional<IsoTime> time = ReadIsoTime(fields[columns.time]);
    if (!time)
        return "時刻「" + Excerpt(fields[columns.time]) + "」を読めません";
    const std::optional<std::int64_t> receiveNs = UnixNanoseconds(*time);
    if (!receiveNs)
        return "時刻「" + Excerpt(fields[columns.time]) + "」は扱える範囲(1678年から2261年まで)の外です";
    sample.receiveNs = *receiveNs;
    sample.server = fields[columns.server];
    if (sample.server.empty())
        return "サーバーが空です";
    if (columns.address)
        sample.address = fields[*columns.address];
    const std::optional<std::uint16_t> port = ParsePort(fields[columns.port], 1);
    if (!port)
        return "ポート番号「" + Excerpt(fields[columns.port]) + "」は1から65535までの数字ではありません";
    sample.port = *port;
    const std::optional<std::int64_t> offset = ParseNanoseconds(fields[columns.offset]);
    if (!offset)
        return "オフセット「" + Excerpt(fields[columns.offset]) + "」は秒数ではありません";
    sample.offsetNs = *offset;
    const std::optional<std::int64_t> roundTrip = ParseNanoseconds(fields[columns.roundTrip]);
    if (!roundTrip)
        return "往復「" + Excerpt(fields[columns.roundTrip]) + "」は秒数ではありません";
    sample.delayNs = *roundTrip;
    if (columns.stratum) {
        const std::optional<int> stratum = InRange(fields[*columns.stratum], 0, 255);
        if (!stratum)
            return "階層「" + Excerpt(fields[*columns.stratum]) + "」は0から255までの数字ではありません";
        sample.stratum = *stratum;
    }
    if (columns.leap) {
        const std::optional<int> leap = InRange(fields[*columns.leap], 0, 3);
        if (!leap)
            return "閏秒指示「" + Excerpt(fields[*columns.leap]) + "」は0から3までの数字ではありません";
        sample.leap = *leap;
    }
    return sample;
}
} // namespace

std::optional<std::int64_t> ParseNanoseconds(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    if (whole.empty() || !AllDigits(whole))
        return std::nullopt;
    const std::optional<std::int64_t> seconds = WholeNumber<std::int64_t>(whole);
    std::optional<std::int64_t> fraction = 0;
    if (point != std::string_view::npos)
        fraction = Fraction(text.substr(point + 1));
    constexpr std::int64_t Limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (!seconds || !fraction || *seconds > Limit)
        return std::nullopt;
    const std::int64_t ns = *seconds * 1'000'000'000 + *fraction;
    return negative ? -ns : ns;
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text)
{
    const std::optional<IsoTime> time = ReadIsoTime(text);
    return time ? UnixNanoseconds(*time) : std::nullopt;
}

std::optional<CsvFault> ReadSamplesCsv(const CsvChunks &chunks, const std::function<void(Sample &&)> &take)
{
    RecordReader reader(chunks);
    Record record;
    if (!reader.Next(record))
        return reader.Fault().value_or(CsvFault{1, "見出しの行がありません"});
    auto columns = FindColumns(record.fields);
    if (auto *reason = std::get_if<std::string>(&columns))
        return CsvFault{record.line, *reason};

    while (reader.Next(record)) {
        auto sample = SampleOf(std::get<Columns>(columns), record.fields);
        if (auto *reason = std::get_if<std::string>(&sample))
            return CsvFault{record.line, *reason};
        take(std::move(std::get<Sample>(sample)));
    }
    return reader.Fault();
}

std::variant<std::vector<Sample>, CsvFault> ParseSamplesCsv(std::string_view text)
{
    const CsvChunks whole = [text, given = false]() mutable {
        const bool first = !given;
        given = true;
        return first ? text : std::string_view();
    };
    std::vector<Sample> samples;
    if (auto fault = ReadSamplesCsv(whole, [&samples](Sample &&sample) { samples.push_back(std::move(sample)); }))
        return *fault;
    return samples;
}

QString OpenSamplesCsv(const QString &path, SampleList &into)
{
    const QString failure = QStringLiteral("CSVファイル「%1」を開けませんでした。\n").arg(path);
    const auto unreadable = [&failure](int error) {
        return failure + QStringLiteral("理由: ファイルを読み込めません (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    };
    // Never blocks: a FIFO is refused below, not waited on for a writer.
    const int file = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return unreadable(errno);
    const Descriptor closing{file};
    struct stat status {};
    if (fstat(file, &status) != 0)
        return unreadable(errno);
    if (!S_ISREG(status.st_mode))
        return failure + QStringLiteral("理由: 通常のファイルではありません (%1)").arg(KindOf(status.st_mode));
    const QString tooLarge = failure + QStringLiteral("理由: ファイルが大きすぎます (%1 GiBまで)").arg(MaxCsvBytes >> 30);
    if (status.st_size > MaxCsvBytes)
        return tooLarge;

    // Memory follows the samples kept, the latest `into` can hold, not the file's size.
    std::array<char, 64 * 1024> buffer;
    std::int64_t total = 0;
    int readError = 0;
    const CsvChunks chunks = [&]() -> std::string_view {
        while (true) {
            const ssize_t got = read(file, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                readError = errno;
            total += std::max<ssize_t>(got, 0);
            // A file that grows past the limit while it is read ends there.
            if (got <= 0 || total > MaxCsvBytes)
                return {};
            return std::string_view(buffer.data(), std::size_t(got));
        }
    };
    std::deque<Sample> latest;
    const auto fault = ReadSamplesCsv(chunks, [&latest, &into](Sample &&sample) {
        latest.push_back(std::move(sample));
        if (latest.size() > into.Capacity())
            latest.pop_front();
    });
    if (readError != 0)
        return unreadable(readError);
    if (total > MaxCsvBytes)
        return tooLarge;
    if (fault)
        return failure + QStringLiteral("%1行目: %2").arg(fault->line).arg(QString::fromStdString(fault->reason));
    into.AddAll(std::vector<Sample>(std::make_move_iterator(latest.begin()), std::make_move_iterator(latest.end())));
    return {};
}
