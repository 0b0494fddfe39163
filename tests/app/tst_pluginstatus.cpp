#include <pluginstatus.h>

#include <QtTest>

#include <cmath>

// The monitoring-plugin thresholds and lines, on fixed values.
class TestPluginStatus : public QObject {
    Q_OBJECT

private slots:
    void range_data();
    void range();
    void status_data();
    void status();
    void stratum_data();
    void stratum();
    void lines();
};

namespace {
// On the offset; the stratum's, when given, too.
PluginThresholds Thresholds(const char *warning, const char *critical, const char *stratumWarning = nullptr,
                            const char *stratumCritical = nullptr)
{
    PluginThresholds thresholds;
    thresholds.warning = *ParsePluginRange(warning);
    thresholds.critical = *ParsePluginRange(critical);
    if (stratumWarning)
        thresholds.stratumWarning = ParsePluginRange(stratumWarning);
    if (stratumCritical)
        thresholds.stratumCritical = ParsePluginRange(stratumCritical);
    return thresholds;
}
} // namespace

void TestPluginStatus::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("alerts");
    // The plugins' own examples: "10" alerts below 0 and above 10, "10:" below 10,
    // "~:10" above 10, "10:20" outside, "@10:20" inside; the ends belong to the range.
    QTest::newRow("10: at the end") << "10" << true << 10.0 << false;
    QTest::newRow("10: past the end") << "10" << true << 10.000001 << true;
    QTest::newRow("10: below zero") << "10" << true << -0.5 << true;
    QTest::newRow("10: at zero") << "10" << true << 0.0 << false;
    QTest::newRow("10 with no end: below the start") << "10:" << true << 9.9 << true;
    QTest::newRow("10 with no end: far above") << "10:" << true << 1e300 << false;
    QTest::newRow("~:10: far below") << "~:10" << true << -1e300 << false;
    QTest::newRow("~:10: above") << "~:10" << true << 11.0 << true;
    QTest::newRow("10:20: at the start") << "10:20" << true << 10.0 << false;
    QTest::newRow("10:20: outside") << "10:20" << true << 20.5 << true;
    QTest::newRow("@10:20: inside") << "@10:20" << true << 15.0 << true;
    QTest::newRow("@10:20: at the end") << "@10:20" << true << 20.0 << true;
    QTest::newRow("@10:20: outside") << "@10:20" << true << 25.0 << false;
    QTest::newRow("fractions") << "0.5" << true << 0.6 << true;
    QTest::newRow("start above end") << "2:1" << false << 0.0 << false;
    QTest::newRow("not a number") << "abc" << false << 0.0 << false;
    QTest::newRow("empty") << "" << false << 0.0 << false;
    QTest::newRow("decimal comma") << "0,5" << false << 0.0 << false;
    QTest::newRow("trailing text") << "1s" << false << 0.0 << false;
    QTest::newRow("infinite end") << "inf" << false << 0.0 << false;
}

void TestPluginStatus::range()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    QFETCH(bool, alerts);
    const auto parsed = ParsePluginRange(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(parsed->Alerts(value), alerts);
}

void TestPluginStatus::status_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("status");
    // -w 0.5 -c 1, on the offset's magnitude.
    QTest::newRow("in step") << 0.0 << int(PluginStatus::Ok);
    QTest::newRow("at the warning threshold") << 0.5 << int(PluginStatus::Ok);
    QTest::newRow("just past it, behind") << -0.500001 << int(PluginStatus::Warning);
    QTest::newRow("0.7 s ahead") << 0.7 << int(PluginStatus::Warning);
    QTest::newRow("at the critical threshold") << 1.0 << int(PluginStatus::Warning);
    QTest::newRow("5 s ahead") << 5.0 << int(PluginStatus::Critical);
    QTest::newRow("5 s behind") << -5.0 << int(PluginStatus::Critical);
}

void TestPluginStatus::status()
{
    QFETCH(double, offset);
    QFETCH(int, status);
    const PluginThresholds thresholds = Thresholds("0.5", "1");
    QCOMPARE(int(StatusOfOffset(thresholds, offset)), status);
}

void TestPluginStatus::stratum_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("stratum");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // what follows "NTP STATUS: Offset X secs"
    // -w 0.5 -c 1 -W 3 -C 5: the worse of the two statuses.
    QTest::newRow("both fine") << 0.1 << 2 << int(PluginStatus::Ok)
                               << ", stratum 2|offset=0.100000s;0.500000;1.000000; rtt=0.000500s stratum=2;3;5;";
    QTest::newRow("at the stratum warning") << 0.1 << 3 << int(PluginStatus::Ok) << ", stratum 3|";
    QTest::newRow("past it") << 0.1 << 4 << int(PluginStatus::Warning) << ", stratum 4|";
    QTest::newRow("past the critical one") << 0.1 << 6 << int(PluginStatus::Critical) << ", stratum 6|";
    QTest::newRow("the offset worse than the stratum") << 2.0 << 4 << int(PluginStatus::Critical) << ", stratum 4|";
}

void TestPluginStatus::stratum()
{
    QFETCH(double, offset);
    QFETCH(int, stratum);
    QFETCH(int, status);
    QFETCH(QString, line);
    const PluginThresholds thresholds = Thresholds("0.5", "1", "3", "5");
    QCOMPARE(int(StatusOfReply(thresholds, offset, stratum)), status);
    const QString written =
        QString::fromStdString(OffsetLine(StatusOfReply(thresholds, offset, stratum), thresholds, offset, {0.0005, stratum}));
    QVERIFY2(written.contains(QStringLiteral(" secs") + line), qPrintable(written));
    // Without stratum thresholds the stratum is judged by nothing.
    QCOMPARE(int(StatusOfReply(Thresholds("0.5", "1"), 0.1, 15)), int(PluginStatus::Ok));
    // Only a critical one: the warning's figure is left empty.
    const PluginThresholds critical = Thresholds("0.5", "1", nullptr, "@10:");
    QVERIFY(QString::fromStdString(OffsetLine(PluginStatus::Ok, critical, 0.1, {0.0005, 2})).endsWith(u" stratum=2;;0;"));
}

void TestPluginStatus::lines()
{
    const PluginThresholds thresholds = Thresholds("0.5", "1");
    const auto offsetLine = [&](double offset, const ReplyFigures &figures) {
        return OffsetLine(StatusOfOffset(thresholds, offset), thresholds, offset, figures);
    };
    // The status word, the offset to ten digits, then the performance data.
    QCOMPARE(QString::fromStdString(offsetLine(-2.101063728e-05, {0.000123, 2})),
             QStringLiteral("NTP OK: Offset -2.101063728e-05 secs|offset=-0.000021s;0.500000;1.000000; "
                            "rtt=0.000123s stratum=2"));
    QCOMPARE(QString::fromStdString(offsetLine(5.250033617, {0.001, 1})),
             QStringLiteral("NTP CRITICAL: Offset 5.250033617 secs|offset=5.250034s;0.500000;1.000000; "
                            "rtt=0.001000s stratum=1"));
    // With --nts the performance data says whether the reply was authenticated.
    QCOMPARE(QString::fromStdString(offsetLine(0.25, {0.0005, 3, true})),
             QStringLiteral("NTP OK: Offset 0.25 secs|offset=0.250000s;0.500000;1.000000; "
                            "rtt=0.000500s stratum=3 nts=1"));
    QVERIFY(QString::fromStdString(offsetLine(0.25, {0.0005, 3, false})).endsWith(u" stratum=3 nts=0"));
    QCOMPARE(QString::fromStdString(NtsFailedLine("nts_certificate_untrusted")),
             QStringLiteral("NTP CRITICAL: NTS failed (nts_certificate_untrusted)|nts=0"));
    // Open ends are written as 0, never "inf": performance data holds numbers only.
    const PluginThresholds open = Thresholds("0.6:", "~:");
    QCOMPARE(QString::fromStdString(OffsetLine(PluginStatus::Warning, open, 0.25, {0.0005, 3})),
             QStringLiteral("NTP WARNING: Offset 0.25 secs|offset=0.250000s;0.000000;0.000000; "
                            "rtt=0.000500s stratum=3"));
    const PluginThresholds inside = Thresholds("@1:2", "~:3");
    QVERIFY(QString::fromStdString(OffsetLine(PluginStatus::Ok, inside, 0.25, {0.0005, 3}))
                .contains(u"|offset=0.250000s;2.000000;3.000000; "));
    // Several servers' agreed offset, its falsetickers named.
    QCOMPARE(QString::fromStdString(ConsensusLine(PluginStatus::Warning, thresholds, 1.5e-06, 3, {"d.example"})),
             QStringLiteral("NTP WARNING: Offset 1.5e-06 secs, falsetickers: d.example|offset=0.000002s;0.500000;1.000000; "
                            "truechimers=3 falsetickers=1"));
    QCOMPARE(QString::fromStdString(ConsensusLine(PluginStatus::Ok, thresholds, -0.25, 2, {})),
             QStringLiteral("NTP OK: Offset -0.25 secs|offset=-0.250000s;0.500000;1.000000; truechimers=2 falsetickers=0"));
    QCOMPARE(QString::fromStdString(OffsetUnknownLine(PluginStatus::Critical, "KoD RATE")),
             QStringLiteral("NTP CRITICAL: Offset unknown (KoD RATE)|"));
    QCOMPARE(QString::fromStdString(OffsetUnknownLine(PluginStatus::Unknown, "stratum 16")),
             QStringLiteral("NTP UNKNOWN: Offset unknown (stratum 16)|"));
    QCOMPARE(QString::fromStdString(NoResponseLine()), QStringLiteral("NTP CRITICAL: No response from NTP server"));
}

QTEST_APPLESS_MAIN(TestPluginStatus)
#include "tst_pluginstatus.moc"
