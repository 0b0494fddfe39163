#include <window/samplecsv.h>
#include <window/samplecsvreader.h>

#include <support/netns.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <clocale>
#include <limits>
#include <cstring>
#include <random>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {
// Unix nanoseconds of 2026-12-20 07:16:22.123456789 UTC (16:16:22 in UTC+9),
// of the UTC day's last nanosecond and of the next UTC day's first, worked
// out with Python's datetime.
constexpr std::int64_t Dec20At161622 = 1797750982'123456789;
constexpr std::int64_t LastNsOfUtcDay = 1797811199'999999999;
constexpr std::int64_t FirstNsOfNextUtcDay = 1797811200'000000000;

Sample MakeSample(std::int64_t receiveNs, std::string server, std::string address, std::uint16_t port,
                  std::int64_t offsetNs, std::int64_t delayNs, int stratum, int leap)
{
    return {receiveNs, std::move(server), std::move(address), port, offsetNs, delayNs, stratum, leap};
}

SampleList FixedSamples()
{
    SampleList samples;
    samples.Add(MakeSample(Dec20At161622, "127.0.0.1", "127.0.0.1", 123, 812, 72'001, 8, 0));
    samples.Add(MakeSample(LastNsOfUtcDay, "::1", "::1", 12345, -412'500, 12'500'000, 2, 3));
    samples.Add(MakeSample(FirstNsOfNextUtcDay, "a,b \"c\"", "127.0.0.2", 65535, -12'500'000'000, -3, 255, 1));
    return samples;
}

const char *const FixedCsv =
    "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n"
    "2026-12-20T16:16:22.123456789+09:00,127.0.0.1,127.0.0.1,123,0.000000812,0.000072001,0.000036001,8,0\r\n"
    "2026-12-21T08:59:59.999999999+09:00,::1,::1,12345,-0.000412500,0.012500000,0.006250000,2,3\r\n"
    "2026-12-21T09:00:00.000000000+09:00,\"a,b \"\"c\"\"\",127.0.0.2,65535,-12.500000000,-0.000000003,"
    "-0.000000002,255,1\r\n";

// What today's version wrote: times to the millisecond, seconds to six decimals.
const char *const MillisecondCsv =
    "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n"
    "2026-12-20T16:16:22.123+09:00,127.0.0.1,127.0.0.1,123,0.000812,0.001000,0.000400,8,0\r\n"
    "2026-12-21T08:59:59.999+09:00,::1,::1,12345,-0.000412,0.012500,-0.000001,2,3\r\n";

std::vector<Sample> Parsed(const std::string &csv)
{
    auto result = ParseSamplesCsv(csv);
    if (const auto *fault = std::get_if<CsvFault>(&result)) {
        qWarning("line %d: %s", fault->line, fault->reason.c_str());
        return {};
    }
    return std::get<std::vector<Sample>>(result);
}

std::vector<Sample> Held(const SampleList &samples)
{
    return std::vector<Sample>(samples.begin(), samples.end());
}

void WriteFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}
// Switches the C locale to one with a decimal comma while it lives.
class CommaLocale {
public:
    CommaLocale()
    {
        saved = std::setlocale(LC_ALL, nullptr);
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
                active = true;
                return;
            }
        }
        std::setlocale(LC_ALL, saved.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved.c_str()); }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;
    bool active = false;

private:
    std::string saved;
};
} // namespace

class TestSampleCsv : public QObject {
    Q_OBJECT

private slots:
    void csvOfFixedSamples();
    void csvIgnoresTheLocale();
    void csvOfNoSamplesIsTheHeader();
    void isoTime_data();
    void isoTime();
    void parseIsoTime_data();
    void parseIsoTime();
    void parseNanoseconds_data();
    void parseNanoseconds();
    void savedThenOpenedGivesTheSameSamples();
    void opensOlderFiles_data();
    void opensOlderFiles();
    void badRowsAreRefusedWithTheirLine_data();
    void badRowsAreRefusedWithTheirLine();
    void unreadableFileIsRefused();
    void readInChunks_sameAsWhole_data();
    void readInChunks_sameAsWhole();
    void openRefusesAllButARegularFileInBounds_data();
    void openRefusesAllButARegularFileInBounds();
    void saveWritesTheCsv();
    void saveFailureLeavesNoFile_data();
    void saveFailureLeavesNoFile();
    void saveOnAFullOrReadOnlyDisk_keepsTheOldFile_data();
    void saveOnAFullOrReadOnlyDisk_keepsTheOldFile();
    void saveOverASymbolicLink_replacesItsTarget();
};

void TestSampleCsv::csvOfFixedSamples()
{
    QCOMPARE(QString::fromStdString(SamplesCsv(FixedSamples())), QString::fromUtf8(FixedCsv));
}

void TestSampleCsv::csvIgnoresTheLocale()
{
    const CommaLocale locale;
    if (!locale.active)
        QSKIP("no locale with a decimal comma is installed");
    QCOMPARE(QString::fromStdString(SamplesCsv(FixedSamples())), QString::fromUtf8(FixedCsv));
}

void TestSampleCsv::csvOfNoSamplesIsTheHeader()
{
    QCOMPARE(SamplesCsv(SampleList()),
             std::string("time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n"));
}

void TestSampleCsv::isoTime_data()
{
    QTest::addColumn<qint64>("unixNs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the base-2000 origin") << qint64(946'652'400) * 1'000'000'000 << "2000-01-01T00:00:00.000000000+09:00";
    QTest::newRow("a nanosecond before the Unix epoch") << qint64(-1) << "1970-01-01T08:59:59.999999999+09:00";
    QTest::newRow("nanoseconds kept") << qint64(Dec20At161622) << "2026-12-20T16:16:22.123456789+09:00";
    QTest::newRow("the UTC+9 day turns at 15:00 UTC")
        << qint64(1797778800) * 1'000'000'000 << "2026-12-21T00:00:00.000000000+09:00";
    QTest::newRow("leap day") << qint64(1077980400) * 1'000'000'000 << "2004-02-29T00:00:00.000000000+09:00";
}

void TestSampleCsv::isoTime()
{
    QFETCH(qint64, unixNs);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(IsoWallClockTime(unixNs)), expected);
    QCOMPARE(ParseIsoTime(expected.toStdString()), std::optional<std::int64_t>(unixNs));
}

void TestSampleCsv::parseIsoTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("unixNs"); // -1 for a text that must be refused

    QTest::newRow("milliseconds, as older files have them") << "2026-12-20T16:16:22.123+09:00"
                                                           << qint64(1797750982'123000000);
    QTest::newRow("no decimals") << "2026-12-20T16:16:22+09:00" << qint64(1797750982'000000000);
    QTest::newRow("UTC") << "2026-12-20T07:16:22.5Z" << qint64(1797750982'500000000);
    QTest::newRow("another zone") << "2026-12-20T02:16:22-05:00" << qint64(1797750982'000000000);
    QTest::newRow("ten decimals") << "2026-12-20T16:16:22.1234567891+09:00" << qint64(-1);
    QTest::newRow("February 30") << "2026-02-30T00:00:00+09:00" << qint64(-1);
    QTest::newRow("hour 24") << "2026-12-20T24:00:00+09:00" << qint64(-1);
    QTest::newRow("no zone") << "2026-12-20T16:16:22.123" << qint64(-1);
    QTest::newRow("a space for the T") << "2026-12-20 16:16:22+09:00" << qint64(-1);
    QTest::newRow("a point without decimals") << "2026-12-20T16:16:22.+09:00" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262.
    QTest::newRow("the earliest nanosecond there is") << "1677-09-21T00:12:43.145224192Z"
                                                      << std::numeric_limits<qint64>::min();
    QTest::newRow("the latest nanosecond there is") << "2262-04-11T23:47:16.854775807Z"
                                                    << std::numeric_limits<qint64>::max();
    QTest::newRow("a nanosecond before the earliest") << "1677-09-21T00:12:43.145224191Z" << qint64(-1);
    QTest::newRow("a nanosecond after the latest") << "2262-04-11T23:47:16.854775808Z" << qint64(-1);
    QTest::newRow("the year 3027") << "3027-01-01T00:00:00Z" << qint64(-1);
}

void TestSampleCsv::parseIsoTime()
{
    QFETCH(QString, text);
    QFETCH(qint64, unixNs);
    const std::optional<std::int64_t> parsed = ParseIsoTime(text.toStdString());
    QCOMPARE(parsed, unixNs == -1 ? std::nullopt : std::optional<std::int64_t>(unixNs));
}

void TestSampleCsv::parseNanoseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ns");
    QTest::addColumn<bool>("valid");

    QTest::newRow("nine decimals") << "-0.000412500" << qint64(-412'500) << true;
    QTest::newRow("six decimals") << "0.000812" << qint64(812'000) << true;
    QTest::newRow("whole seconds") << "12" << qint64(12'000'000'000) << true;
    QTest::newRow("negative zero") << "-0.000000" << qint64(0) << true;
    QTest::newRow("ten decimals") << "0.0000000001" << qint64(0) << false;
    QTest::newRow("a comma") << "0,5" << qint64(0) << false;
    QTest::newRow("a plus") << "+0.5" << qint64(0) << false;
    QTest::newRow("exponent") << "1e-3" << qint64(0) << false;
    QTest::newRow("no digits before the point") << ".5" << qint64(0) << false;
    QTest::newRow("too large") << "9300000000" << qint64(0) << false;
    QTest::newRow("empty") << "" << qint64(0) << false;
}

void TestSampleCsv::parseNanoseconds()
{
    QFETCH(QString, text);
    QFETCH(qint64, ns);
    QFETCH(bool, valid);
    QCOMPARE(ParseNanoseconds(text.toStdString()), valid ? std::optional<std::int64_t>(ns) : std::nullopt);
}

void TestSampleCsv::savedThenOpenedGivesTheSameSamples()
{
    // Random samples, times and figures to the nanosecond, both signs.
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::int64_t> ns(-5'000'000'000, 5'000'000'000);
    SampleList samples;
    std::int64_t time = Dec20At161622;
    for (int i = 0; i < 500; ++i) {
        time += 1'000'000'000 + ns(random) / 100;
        samples.Add(MakeSample(time, i % 3 ? "127.0.0.1" : "ntp \"test\", local", i % 2 ? "127.0.0.1" : "::1",
                               std::uint16_t(1 + i * 131 % 65535), ns(random) / (i % 5 + 1), ns(random),
                               i % 256, i % 4));
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("run.csv");
    QCOMPARE(SaveSamplesCsv(path, samples), QString());
    SampleList opened;
    QCOMPARE(OpenSamplesCsv(path, opened), QString());
    QCOMPARE(opened.Size(), samples.Size());
    QVERIFY(Held(opened) == Held(samples));
}

void TestSampleCsv::opensOlderFiles_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<qint64>("firstTime");
    QTest::addColumn<qint64>("firstOffset");
    QTest::addColumn<qint64>("secondRoundTrip");

    QTest::newRow("milliseconds and six decimals") << MillisecondCsv << qint64(1797750982'123000000)
                                                   << qint64(812'000) << qint64(12'500'000);
    QTest::newRow("columns reordered, unknown ones, LF line ends, no optional columns")
        << "note,round_trip_s,offset_s,port,server,time\n"
           "x,0.000072,0.000002,123,127.0.0.1,2026-12-20T16:16:22.123+09:00\n"
           "y,0.0000001,-1,123,127.0.0.1,2026-12-20T16:16:23Z\n"
        << qint64(1797750982'123000000) << qint64(2'000) << qint64(100);
    QTest::newRow("a spreadsheet's byte order mark and blank lines")
        << "\xEF\xBB\xBFtime,server,port,offset_s,round_trip_s\r\n\r\n"
           "2026-12-20T16:16:22.123+09:00,127.0.0.1,123,0.000812,0.0\r\n"
           "2026-12-20T16:16:23.123+09:00,127.0.0.1,123,0.000812,0.012500\r\n\r\n"
        << qint64(1797750982'123000000) << qint64(812'000) << qint64(12'500'000);
}

void TestSampleCsv::opensOlderFiles()
{
    QFETCH(QString, csv);
    QFETCH(qint64, firstTime);
    QFETCH(qint64, firstOffset);
    QFETCH(qint64, secondRoundTrip);

    const std::vector<Sample> samples = Parsed(csv.toStdString());
    QCOMPARE(samples.size(), std::size_t(2));
    QCOMPARE(samples[0].receiveNs, firstTime);
    QCOMPARE(samples[0].offsetNs, firstOffset);
    QCOMPARE(samples[0].server, std::string("127.0.0.1"));
    QCOMPARE(samples[1].delayNs, secondRoundTrip);
}

void TestSampleCsv::badRowsAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QString header = "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n";
    const QString good = "2026-12-20T16:16:22.123456789+09:00,127.0.0.1,127.0.0.1,123,0.000000812,0.000072001,"
                         "0.000036001,8,0\r\n";
    QTest::newRow("empty file") << "" << 1 << "見出しの行がありません";
    QTest::newRow("a needed column missing") << "time,server,port,round_trip_s\r\n" << 1
                                              << "列「offset_s」がありません";
    QTest::newRow("a column twice") << "time,server,port,offset_s,round_trip_s,time\r\n" << 1
                                    << "列「time」が2つあります";
    QTest::newRow("a field short") << header + good + "2026-12-20T16:16:22+09:00,127.0.0.1\r\n" << 3
                                   << "項目が9個のはずが2個です";
    QTest::newRow("a field too many") << header + good + good.chopped(2) + ",x\r\n" << 3
                                      << "項目が9個のはずが10個です";
    QTest::newRow("a bad time") << header + "2026-13-20T16:16:22+09:00,a,b,123,0,0,0,0,0\r\n" << 2
                                << "時刻「2026-13-20T16:16:22+09:00」を読めません";
    QTest::newRow("a time before 1678") << header + good + "1600-01-01T00:00:00+09:00,a,b,123,0,0,0,0,0\r\n" << 3
                                        << "時刻「1600-01-01T00:00:00+09:00」は扱える範囲(1678年から2261年まで)の外です";
    QTest::newRow("a time after 2261") << header + "9999-12-31T23:59:59Z,a,b,123,0,0,0,0,0\r\n" << 2
                                       << "時刻「9999-12-31T23:59:59Z」は扱える範囲(1678年から2261年まで)の外です";
    QTest::newRow("a time of 100,000 characters, quoted by its first 80")
        << header + QString(100000, u'2') + ",a,b,123,0,0,0,0,0\r\n" << 2
        << "時刻「" + QString(80, u'2') + "…」を読めません";
    QTest::newRow("no server") << header + good + good + "2026-12-20T16:16:22+09:00,,b,123,0,0,0,0,0\r\n" << 4
                               << "サーバーが空です";
    QTest::newRow("port 0") << header + "2026-12-20T16:16:22+09:00,a,b,0,0,0,0,0,0\r\n" << 2
                            << "ポート番号「0」は1から65535までの数字ではありません";
    QTest::newRow("port 65536") << header + "2026-12-20T16:16:22+09:00,a,b,65536,0,0,0,0,0\r\n" << 2
                                << "ポート番号「65536」は1から65535までの数字ではありません";
    QTest::newRow("an offset with a decimal comma") << header + "2026-12-20T16:16:22+09:00,a,b,1,\"0,5\",0,0,0,0\r\n"
                                                    << 2 << "オフセット「0,5」は秒数ではありません";
    QTest::newRow("a round trip in words") << header + "2026-12-20T16:16:22+09:00,a,b,1,0,slow,0,0,0\r\n" << 2
                                           << "往復「slow」は秒数ではありません";
    QTest::newRow("stratum 256") << header + "2026-12-20T16:16:22+09:00,a,b,1,0,0,0,256,0\r\n" << 2
                                 << "階層「256」は0から255までの数字ではありません";
    QTest::newRow("leap -1") << header + "2026-12-20T16:16:22+09:00,a,b,1,0,0,0,1,-1\r\n" << 2
                             << "閏秒指示「-1」は0から3までの数字ではありません";
    QTest::newRow("a quote left open, after a field over two lines")
        << header + "2026-12-20T16:16:22+09:00,\"two\nlines\",b,1,0,0,0,0,0\r\n" + good + "\"open" << 5
        << "引用符が閉じていません";
    QTest::newRow("text after a closing quote") << header + "2026-12-20T16:16:22+09:00,\"a\"b,b,1,0,0,0,0,0\r\n"
                                                << 2 << "引用符の後に区切りのコンマがありません";
    QTest::newRow("a quote inside a bare field") << header + "2026-12-20T16:16:22+09:00,a\"b,b,1,0,0,0,0,0\r\n"
                                                 << 2 << "引用符で囲まれていない項目に引用符があります";
}

void TestSampleCsv::badRowsAreRefusedWithTheirLine()
{
    QFETCH(QString, csv);
    QFETCH(int, line);
    QFETCH(QString, reason);

    const auto result = ParseSamplesCsv(csv.toStdString());
    const auto *fault = std::get_if<CsvFault>(&result);
    QVERIFY(fault);
    QCOMPARE(fault->line, line);
    QCOMPARE(QString::fromStdString(fault->reason), reason);

    // Opened from a file, the message names the file, the line and the reason.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("bad.csv");
    WriteFile(path, csv.toUtf8());
    SampleList into;
    QCOMPARE(OpenSamplesCsv(path, into),
             QString("CSVファイル「%1」を開けませんでした。\n%2行目: %3").arg(path).arg(line).arg(reason));
    QVERIFY(into.Empty());
}

void TestSampleCsv::unreadableFileIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("missing.csv");
    SampleList into;
    const QString error = OpenSamplesCsv(path, into);
    QVERIFY2(error.startsWith(QString("CSVファイル「%1」を開けませんでした。\n理由: ファイルを読み込めません (").arg(path)),
             qPrintable(error));
    QVERIFY(into.Empty());
}

void TestSampleCsv::readInChunks_sameAsWhole_data()
{
    QTest::addColumn<QByteArray>("csv");
    const QByteArray header = "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n";
    const QByteArray quoted = "2026-12-20T16:16:22+09:00,\"two\r\nlines, \"\"quoted\"\"\",b,1,0,0,0,0,0\n\r\n";
    QTest::newRow("good rows, a quoted field over two lines") << QByteArray(FixedCsv) + quoted + quoted;
    QTest::newRow("a bad row after a quoted field") << header + quoted + "2026-12-20T16:16:22+09:00,a,b,1,x,0,0,0,0\r\n";
    QTest::newRow("a quote left open") << header + quoted + "\"open,";
}

void TestSampleCsv::readInChunks_sameAsWhole()
{
    QFETCH(QByteArray, csv);
    const auto whole = ParseSamplesCsv(std::string_view(csv.constData(), std::size_t(csv.size())));
    for (const qsizetype size : {1, 2, 3, 7, 64}) {
        qsizetype at = 0;
        const CsvChunks chunks = [&] {
            const std::string_view chunk(csv.constData() + at, std::size_t(std::min(size, csv.size() - at)));
            at += qsizetype(chunk.size());
            return chunk;
        };
        std::vector<Sample> samples;
        const auto fault = ReadSamplesCsv(chunks, [&samples](Sample &&sample) { samples.push_back(sample); });
        const auto *wholeFault = std::get_if<CsvFault>(&whole);
        QCOMPARE(fault.has_value(), wholeFault != nullptr);
        if (fault) {
            QCOMPARE(fault->line, wholeFault->line);
            QCOMPARE(fault->reason, wholeFault->reason);
        } else {
            QCOMPARE(samples, std::get<std::vector<Sample>>(whole));
        }
    }
}

void TestSampleCsv::openRefusesAllButARegularFileInBounds_data()
{
    QTest::addColumn<QString>("kind"); // what is made at the path, or the path itself
    QTest::addColumn<QString>("reason");
    QTest::newRow("a FIFO, with no writer") << "fifo" << "理由: 通常のファイルではありません (FIFO)";
    QTest::newRow("an endless device") << "/dev/zero" << "理由: 通常のファイルではありません (デバイス)";
    QTest::newRow("a folder") << "folder" << "理由: 通常のファイルではありません (フォルダ)";
    QTest::newRow("a file a byte over the limit") << "large" << "理由: ファイルが大きすぎます (1 GiBまで)";
}

void TestSampleCsv::openRefusesAllButARegularFileInBounds()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath("run.csv");
    if (kind == u"fifo") {
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir("run.csv"));
    } else if (kind == u"large") {
        WriteFile(path, QByteArray(FixedCsv));
        QVERIFY(QFile::resize(path, MaxCsvBytes + 1)); // sparse: takes no room on the disk
    } else {
        path = kind;
    }
    SampleList into;
    QCOMPARE(OpenSamplesCsv(path, into), QStringLiteral("CSVファイル「%1」を開けませんでした。\n%2").arg(path, reason));
    QVERIFY(into.Empty());
}

void TestSampleCsv::saveWritesTheCsv()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("samples.csv");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that must be replaced whole\n");
    old.close();

    QCOMPARE(SaveSamplesCsv(path, FixedSamples()), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(FixedCsv));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"samples.csv"});
}

void TestSampleCsv::saveFailureLeavesNoFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("expectedReason");

    // Neither depends on permission bits, which root ignores.
    QTest::newRow("directory missing") << "missing/samples.csv" << "ファイルを作成できません";
    QTest::newRow("path is a directory") << "folder" << "ファイルを作成できません";
}

void TestSampleCsv::saveFailureLeavesNoFile()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, expectedReason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString path = dir.filePath(relativePath);

    const QString error = SaveSamplesCsv(path, FixedSamples());
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY2(error.contains(expectedReason), qPrintable(error));
    QVERIFY2(error.endsWith(u')') && !error.endsWith("()"), qPrintable(error)); // the system's reason
    QVERIFY(!QFileInfo(path).isFile());
    // Nothing half-written beside it either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"folder"});
    QVERIFY(QDir(dir.filePath("folder")).isEmpty());
}

void TestSampleCsv::saveOnAFullOrReadOnlyDisk_keepsTheOldFile_data()
{
    QTest::addColumn<bool>("readOnly"); // else a small disk that the save fills
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << false << "書き込めません (No space left on device)";
    QTest::newRow("read-only disk") << true << "ファイルを作成できません (Read-only file system)";
}

void TestSampleCsv::saveOnAFullOrReadOnlyDisk_keepsTheOldFile()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    // A disk of its own, in a mount namespace.
    NETNS_RUN_INSIDE(Netns::Options{true, false});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray disk = QFile::encodeName(dir.path());
    QVERIFY2(mount("tmpfs", disk.constData(), "tmpfs", 0, "size=32k") == 0, std::strerror(errno));
    const QString path = dir.filePath("samples.csv");
    const QByteArray earlier = QByteArray("an earlier save\r\n").repeated(200);
    WriteFile(path, earlier);
    if (readOnly)
        QVERIFY2(mount(nullptr, disk.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0, std::strerror(errno));
    SampleList samples; // some hundred kilobytes, more than the disk holds
    for (int i = 0; i < 2000; ++i)
        samples.Add(MakeSample(Dec20At161622 + i, "127.0.0.1", "127.0.0.1", 123, 812, 72'001, 8, 0));

    const QString error = SaveSamplesCsv(path, samples);
    QCOMPARE(error, QStringLiteral("CSVファイル「%1」を保存できませんでした。\n理由: %2").arg(path, reason));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == earlier, "the earlier file was not left as it was");
    file.close();
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"samples.csv"});
    QVERIFY2(umount(disk.constData()) == 0, std::strerror(errno));
}

void TestSampleCsv::saveOverASymbolicLink_replacesItsTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("kept.csv");
    WriteFile(target, "older\r\n");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link("kept.csv", dir.filePath("link.csv")));

    QCOMPARE(SaveSamplesCsv(dir.filePath("link.csv"), FixedSamples()), QString());
    QVERIFY(QFileInfo(dir.filePath("link.csv")).isSymLink());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(FixedCsv));
    QCOMPARE(QFile::permissions(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

QTEST_GUILESS_MAIN(TestSampleCsv)
#include "tst_samplecsv.moc"
