/*
 * Builds monitoring entries by hand, passes them to OpenMetricsExposition and compares the text it
 * returns, with no network or clock involved. One test pins a whole exposition byte for byte, one
 * the escaping inside a label value, and one the result for no entries. The tests share no state,
 * so they can run in any order or alone.
 */
#include <openmetrics.h>

#include <QtTest>

// The OpenMetrics exposition from fixed entries: exact text.
class TestOpenMetrics : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds its tests through the private slots: a function declared outside this section
    // would compile but not run.
    void exposition_familiesInOrderUnknownFiguresLeftOut();
    void exposition_labelValuesEscaped();
    void exposition_nothingButTheEnd();
};

void TestOpenMetrics::exposition_familiesInOrderUnknownFiguresLeftOut()
{
    MetricsEntry usable;
    usable.server = "ntp.example";
    usable.address = "192.0.2.7";
    usable.port = 123;
    // The digit separator parts whole seconds from nanoseconds. The expected sample is
    // 1797750000.250000000, with all nine decimals, which a double of this size could not hold.
    usable.checkUnixNs = 1797750000'250000000;
    usable.usable = true;
    usable.authenticated = true;
    usable.offset = -0.0025;
    usable.delay = 0.0005;
    // Larger than the delay by 0.000125 s, so swapping the two figures would change the text.
    usable.roundTrip = 0.000625;
    usable.rootDistance = 0.015;
    usable.stratum = 2;
    // A Kiss-o'-Death: figures of the reply itself, but no offset or delay.
    MetricsEntry kiss;
    kiss.server = "kiss.example";
    kiss.address = "2001:db8::7";
    kiss.port = 123;
    kiss.checkUnixNs = 1797750001'000000000;
    kiss.roundTrip = 0.001;
    // Zero here is a known figure: the root distance and stratum must be printed as 0, while the
    // offset and delay, never set, must have no sample at all.
    kiss.rootDistance = 0;
    kiss.stratum = 0;
    // No address: the name did not resolve.
    MetricsEntry lost;
    lost.server = "lost.example";
    // Only the name and time are set, so this entry appears in just the usable, authenticated and
    // timestamp families, the first two with 0.
    lost.checkUnixNs = 1797750002'000000000;
    const QString labels1 = QStringLiteral("{server=\"ntp.example\",address=\"192.0.2.7\",port=\"123\"}");
    const QString labels2 = QStringLiteral("{server=\"kiss.example\",address=\"2001:db8::7\",port=\"123\"}");
    // An unset port must give an empty label value, not "0".
    const QString labels3 = QStringLiteral("{server=\"lost.example\",address=\"\",port=\"\"}");
    // Samples are grouped by family first and follow the entries' order within each. The
    // three-argument arg() fills all places in one pass, so label text is not itself searched for
    // place markers.
    QCOMPARE(QString::fromStdString(OpenMetricsExposition({usable, kiss, lost})),
             QStringLiteral("# TYPE sntp_offset_seconds gauge\n"
                            "# UNIT sntp_offset_seconds seconds\n"
                            "# HELP sntp_offset_seconds How far the local clock is behind the server's (negative: ahead).\n"
                            "sntp_offset_seconds%1 -0.0025\n"
                            "# TYPE sntp_delay_seconds gauge\n"
                            "# UNIT sntp_delay_seconds seconds\n"
                            "# HELP sntp_delay_seconds The round trip less the time the server held the request.\n"
                            "sntp_delay_seconds%1 5e-04\n"
                            "# TYPE sntp_round_trip_seconds gauge\n"
                            "# UNIT sntp_round_trip_seconds seconds\n"
                            "# HELP sntp_round_trip_seconds From the request leaving to the reply arriving.\n"
                            "sntp_round_trip_seconds%1 0.000625\n"
                            "sntp_round_trip_seconds%2 0.001\n"
                            "# TYPE sntp_root_distance_seconds gauge\n"
                            "# UNIT sntp_root_distance_seconds seconds\n"
                            "# HELP sntp_root_distance_seconds The server's root delay / 2 plus its root dispersion.\n"
                            "sntp_root_distance_seconds%1 0.015\n"
                            "sntp_root_distance_seconds%2 0\n"
                            "# TYPE sntp_stratum gauge\n"
                            "# HELP sntp_stratum The server's stratum.\n"
                            "sntp_stratum%1 2\n"
                            "sntp_stratum%2 0\n"
                            "# TYPE sntp_usable gauge\n"
                            "# HELP sntp_usable 1 when a reply could give a verdict, else 0.\n"
                            "sntp_usable%1 1\n"
                            "sntp_usable%2 0\n"
                            "sntp_usable%3 0\n"
                            "# TYPE sntp_nts_authenticated gauge\n"
                            "# HELP sntp_nts_authenticated 1 when the reply was authenticated by Network Time Security, else 0.\n"
                            "sntp_nts_authenticated%1 1\n"
                            "sntp_nts_authenticated%2 0\n"
                            "sntp_nts_authenticated%3 0\n"
                            "# TYPE sntp_check_timestamp_seconds gauge\n"
                            "# UNIT sntp_check_timestamp_seconds seconds\n"
                            "# HELP sntp_check_timestamp_seconds When the check's outcome was known, in Unix time.\n"
                            "sntp_check_timestamp_seconds%1 1797750000.250000000\n"
                            "sntp_check_timestamp_seconds%2 1797750001.000000000\n"
                            "sntp_check_timestamp_seconds%3 1797750002.000000000\n"
                            "# EOF")
                 .arg(labels1, labels2, labels3));
}

void TestOpenMetrics::exposition_labelValuesEscaped()
{
    MetricsEntry entry;
    // Seven characters that must become ten: the quote, the backslash and the newline each turn
    // into two. A raw newline would split the sample over two lines.
    entry.server = "a\"b\\c\nd";
    const std::string text = OpenMetricsExposition({entry});
    // The usable family is searched because even an entry without a reply has a sample there. The
    // closing newline makes sure the value is exactly 0.
    QVERIFY2(QString::fromStdString(text).contains(QStringLiteral("sntp_usable{server=\"a\\\"b\\\\c\\nd\",address=\"\",port=\"\"} 0\n")),
             text.c_str());
}

void TestOpenMetrics::exposition_nothingButTheEnd()
{
    // With no entries even the TYPE and HELP lines go, and no newline follows the end marker.
    QCOMPARE(QString::fromStdString(OpenMetricsExposition({})), QStringLiteral("# EOF"));
}

QTEST_APPLESS_MAIN(TestOpenMetrics)
#include "tst_openmetrics.moc"
