#include <window/samplecsv.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <string>

namespace {
// Base-2000 seconds of 2026-12-20 07:16:22.123 UTC (16:16:22.123 in UTC+9),
// worked out with Python's datetime.
constexpr double Dec20At161622 = 851098582.123;
// 2026-12-20 23:59:59.999 UTC and the next UTC day's first instant.
constexpr double LastMsOfUtcDay = 851158799.999;
constexpr double FirstMsOfNextUtcDay = 851158800.0;

Sample MakeSample(double receiveTime, std::string server, std::string address, std::uint16_t port,
                  double offset, double roundTrip, double oneWayDelay, int stratum, int leap)
{
    return {receiveTime, std::move(server), std::move(address), port, offset, roundTrip,
            oneWayDelay, stratum, leap};
}

SampleList FixedSamples()
{
    SampleList samples;
    samples.Add(MakeSample(Dec20At161622, "127.0.0.1", "127.0.0.1", 123, 0.000812, 0.001, 0.0004, 8, 0));
    samples.Add(MakeSample(LastMsOfUtcDay, "::1", "::1", 12345, -0.0004125, 0.0125, -0.000001, 2, 3));
    samples.Add(MakeSample(FirstMsOfNextUtcDay, "a,b \"c\"", "127.0.0.2", 65535, -12.5, 1.25, 0.5, 255, 1));
    return samples;
}

const char *const FixedCsv =
    "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n"
    "2026-12-20T16:16:22.123+09:00,127.0.0.1,127.0.0.1,123,0.000812,0.001000,0.000400,8,0\r\n"
    "2026-12-21T08:59:59.999+09:00,::1,::1,12345,-0.000412,0.012500,-0.000001,2,3\r\n"
    "2026-12-21T09:00:00.000+09:00,\"a,b \"\"c\"\"\",127.0.0.2,65535,-12.500000,1.250000,0.500000,255,1\r\n";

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
    void saveWritesTheCsv();
    void saveFailureLeavesNoFile_data();
    void saveFailureLeavesNoFile();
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
    QTest::addColumn<double>("base2000");
    QTest::addColumn<QString>("expected");

    QTest::newRow("origin") << 0.0 << "2000-01-01T00:00:00.000+09:00";
    QTest::newRow("half a second before the origin") << -0.5 << "1999-12-31T23:59:59.500+09:00";
    QTest::newRow("milliseconds kept") << Dec20At161622 << "2026-12-20T16:16:22.123+09:00";
    QTest::newRow("rounds to the nearest millisecond, carrying into the day")
        << 851126399.9996 << "2026-12-21T00:00:00.000+09:00";
    QTest::newRow("leap day") << 131328000.0 << "2004-02-29T00:00:00.000+09:00";
}

void TestSampleCsv::isoTime()
{
    QFETCH(double, base2000);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(IsoTime(base2000)), expected);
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

QTEST_APPLESS_MAIN(TestSampleCsv)
#include "tst_samplecsv.moc"
