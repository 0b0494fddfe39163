#include <platform/textformat.h>

#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {
// Switches the C locale to one with a decimal comma for the lifetime of the
// object, so that any use of locale-aware conversions shows up as a comma.
class CommaLocale {
public:
    CommaLocale()
    {
        saved_ = std::setlocale(LC_ALL, nullptr);
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "ru_RU.UTF-8", "nl_NL.UTF-8", "es_ES.UTF-8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name)
                && std::string(std::localeconv()->decimal_point) == ",") {
                active_ = true;
                return;
            }
        }
        std::setlocale(LC_ALL, saved_.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};
} // namespace

class TestTextFormat : public QObject {
    Q_OBJECT

private slots:
    void formatPattern_data();
    void formatPattern();
    void formatPatternUnderCommaLocale_data() { formatPattern_data(); }
    void formatPatternUnderCommaLocale();

    void formatGeneralNumber_data();
    void formatGeneralNumber();
    void formatGeneralNumberUnderCommaLocale_data() { formatGeneralNumber_data(); }
    void formatGeneralNumberUnderCommaLocale();

    void formatGeneralDateTime_data();
    void formatGeneralDateTime();
};

void TestTextFormat::formatPattern_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    QTest::newRow("half in the widest delay pattern") << 0.5 << "0.0######" << "0.5";
    QTest::newRow("zero keeps its one fixed decimal") << 0.0 << "0.0#" << "0.0";
    QTest::newRow("negative whole number") << -1.0 << "0.0#" << "-1.0";
    QTest::newRow("integer part written in full") << 32768.0 << "0.0######" << "32768.0";
    QTest::newRow("integer digit supplied below one") << 0.25 << "0.0#" << "0.25";
    QTest::newRow("trailing optional zeros dropped") << 1.1 << "0.0###" << "1.1";
    QTest::newRow("all optional places used") << 0.1234 << "0.0###" << "0.1234";
    QTest::newRow("2^-20 rounded at the eighth decimal")
        << std::ldexp(1.0, -20) << "0.0#######" << "0.00000095";
    QTest::newRow("2^-27 rounds up to the last place")
        << std::ldexp(1.0, -27) << "0.0#######" << "0.00000001";
    QTest::newRow("2^-28 rounds away entirely") << std::ldexp(1.0, -28) << "0.0#######" << "0.0";
    QTest::newRow("below half the last place gives zero") << 0.00004 << "0.0###" << "0.0";
    QTest::newRow("above half the last place rounds up") << 0.00006 << "0.0###" << "0.0001";
    QTest::newRow("rounding up at the second decimal") << 1.006 << "0.0#" << "1.01";
    QTest::newRow("just under half at the second decimal") << 1.0049 << "0.0#" << "1.0";
    // Values round as they read with 15 digits: the double nearest 1.005 is
    // 1.00499999999999989..., which reads 1.005.
    QTest::newRow("1.005 reads as a half and rounds up") << 1.005 << "0.0#" << "1.01";
    QTest::newRow("a round trip of 15 ms reads as a half") << 0.015 << "0.0#" << "0.02";
    QTest::newRow("exact half rounds away from zero") << 0.125 << "0.0#" << "0.13";
    QTest::newRow("negative half rounds away from zero") << -0.125 << "0.0#" << "-0.13";
    QTest::newRow("below the half at the sixteenth digit") << 0.12499999999999 << "0.0#" << "0.12";
    QTest::newRow("rounding carries into the integer part") << 9.996 << "0.0#" << "10.0";
    QTest::newRow("negative rounding carries into the integer part") << -0.996 << "0.0#" << "-1.0";
    QTest::newRow("negative fraction keeps its sign") << -0.25 << "0.0###" << "-0.25";
    QTest::newRow("negative rounding to zero keeps its sign") << -0.00004 << "0.0###" << "-0.0";
    QTest::newRow("negative delay of 2 ms keeps its sign") << -0.002 << "0.0#" << "-0.0";
    QTest::newRow("negative rounding to zero keeps all fixed decimals")
        << -0.0004 << "0.00#" << "-0.00";
    QTest::newRow("smallest negative double keeps its sign")
        << -std::numeric_limits<double>::denorm_min() << "0.0#" << "-0.0";
    QTest::newRow("negative rounding carries from the last place to one")
        << -0.995 << "0.0#" << "-1.0";
    QTest::newRow("negative zero has no sign") << -0.0 << "0.0#" << "0.0";
    QTest::newRow("smallest root delay fraction") << 1.0 / 65536 << "0.0######" << "0.0000153";
    QTest::newRow("largest double reads as zeros beyond fifteen digits")
        << 1.7976931348623157e308 << "0.0#"
        << QStringLiteral("179769313486232") + QString(294, u'0') + QStringLiteral(".0");
    QTest::newRow("rounding at the fifteenth digit carries into a new digit")
        << 999999999999999.5 << "0.0#" << "1000000000000000.0";
}

void TestTextFormat::formatPattern()
{
    QFETCH(double, value);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(FormatPattern(value, pattern.toStdString())), expected);
}

void TestTextFormat::formatPatternUnderCommaLocale()
{
    const CommaLocale locale;
    if (!locale.active())
        QSKIP("no locale with a decimal comma is installed");
    formatPattern();
}

void TestTextFormat::formatGeneralNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one") << 1.0 << "1";
    QTest::newRow("power of two without decimals") << 1024.0 << "1024";
    QTest::newRow("fraction written in full") << 0.015625 << "0.015625";
    QTest::newRow("no trailing zeros") << 1.001 << "1.001";
    QTest::newRow("no group separators") << 1234567.0 << "1234567";
    QTest::newRow("negative") << -0.5 << "-0.5";
    QTest::newRow("1E-4 is still written in fixed form") << 0.0001 << "0.0001";
    QTest::newRow("2^-13 just above 1E-4 in fixed form") << std::ldexp(1.0, -13) << "0.0001220703125";
    QTest::newRow("2^-14 just below 1E-4 in exponent form")
        << std::ldexp(1.0, -14) << "6.103515625E-05";
    QTest::newRow("exponent form has two exponent digits") << 0.00001 << "1E-05";
    QTest::newRow("2^-20 in exponent form") << std::ldexp(1.0, -20) << "9.5367431640625E-07";
    QTest::newRow("largest fifteen digit integer stays fixed")
        << 999999999999999.0 << "999999999999999";
    QTest::newRow("1E+15 switches to exponent form") << 1e15 << "1E+15";
    QTest::newRow("rounding up to 1E+15 switches form") << 999999999999999.9 << "1E+15";
    QTest::newRow("half at the sixteenth digit rounds up")
        << std::ldexp(1.0, -22) << "2.38418579101563E-07";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero has no sign") << -0.0 << "0";
    QTest::newRow("tiny negative keeps its sign in exponent form") << -1e-300 << "-1E-300";
    QTest::newRow("smallest negative double keeps its sign")
        << -std::numeric_limits<double>::denorm_min() << "-4.94065645841247E-324";
    QTest::newRow("sixteen digits round to fifteen")
        << std::ldexp(1.0, 50) << "1.12589990684262E+15";
    QTest::newRow("2^127 rounded to fifteen digits")
        << std::ldexp(1.0, 127) << "1.70141183460469E+38";
    QTest::newRow("2^-128 rounded to fifteen digits")
        << std::ldexp(1.0, -128) << "2.93873587705572E-39";
    QTest::newRow("three digit exponent") << 1e100 << "1E+100";
}

void TestTextFormat::formatGeneralNumber()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(FormatGeneralNumber(value)), expected);
}

void TestTextFormat::formatGeneralNumberUnderCommaLocale()
{
    const CommaLocale locale;
    if (!locale.active())
        QSKIP("no locale with a decimal comma is installed");
    formatGeneralNumber();
}

void TestTextFormat::formatGeneralDateTime_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("expected");

    QTest::newRow("single digit hour has no leading zero")
        << 2004 << 10 << 4 << 1 << 30 << 15 << "2004/10/04 1:30:15";
    QTest::newRow("midnight") << 2000 << 1 << 1 << 0 << 0 << 0 << "2000/01/01 0:00:00";
    QTest::newRow("two digit fields at their maximum")
        << 1999 << 12 << 31 << 23 << 59 << 59 << "1999/12/31 23:59:59";
    QTest::newRow("year below 1000 padded to four digits")
        << 900 << 3 << 1 << 9 << 5 << 7 << "0900/03/01 9:05:07";
}

void TestTextFormat::formatGeneralDateTime()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(FormatGeneralDateTime(year, unsigned(month), unsigned(day),
                                                          hour, minute, second)),
             expected);
}

QTEST_APPLESS_MAIN(TestTextFormat)
#include "tst_textformat.moc"
