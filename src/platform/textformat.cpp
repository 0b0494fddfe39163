#include "textformat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {
constexpr std::size_t SignificantDigits = 15;

// A finite value as it reads with 15 significant digits.
struct Decimal {
    bool negative = false;
    std::string digits; // exactly 15; all zero only for a zero value
    int exponent = 0;   // the power of ten of the first digit
};

// Adds one unit in the last place of a digit string; true when it overflows
// ("999" becomes "000").
bool Increment(std::string &digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

// Keeps the first `keep` digits, rounding the rest half away from zero, as
// people round; true when the rounding overflowed into a new leading digit.
bool RoundHalfUp(std::string &digits, std::size_t keep)
{
    if (digits.size() <= keep)
        return false;
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    return up && Increment(digits);
}

Decimal ToDecimal(double value)
{
    // Seventeen significant digits identify any double; round those to fifteen.
    std::array<char, 40> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific, 16).ptr;
    std::string_view text(buffer.data(), std::size_t(end - buffer.data()));
    Decimal d;
    d.negative = text.front() == '-';
    if (d.negative)
        text.remove_prefix(1);
    const auto e = text.find('e');
    d.digits.assign(1, text[0]);
    d.digits.append(text.substr(2, e - 2));
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    d.exponent);
    if (RoundHalfUp(d.digits, SignificantDigits)) {
        d.digits.insert(d.digits.begin(), '1');
        d.digits.pop_back();
        ++d.exponent;
    }
    return d;
}

std::string NonFinite(double value)
{
    return std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity";
}
} // namespace

std::string FormatPattern(double value, std::string_view pattern)
{
    const auto point = pattern.find('.');
    if (point == std::string_view::npos)
        throw std::invalid_argument("pattern has no decimal point");
    const std::string_view placeholders = pattern.substr(point + 1);
    const std::size_t maxDecimals = placeholders.size();
    const std::size_t minDecimals = std::size_t(std::count(placeholders.begin(), placeholders.end(), '0'));
    if (!std::isfinite(value))
        return NonFinite(value);

    // Lay the fifteen digits out around the decimal point, then round at the last placeholder.
    const Decimal d = ToDecimal(value);
    std::string integer;
    std::string fraction;
    if (d.exponent >= 0) {
        const std::size_t integerDigits = std::size_t(d.exponent) + 1;
        integer = d.digits.substr(0, integerDigits);
        integer.append(integerDigits - integer.size(), '0');
        if (integerDigits < d.digits.size())
            fraction = d.digits.substr(integerDigits);
    } else {
        integer = "0";
        fraction = std::string(std::size_t(-d.exponent - 1), '0') + d.digits;
    }
    const std::size_t kept = std::min(fraction.size(), maxDecimals);
    std::string all = integer + fraction;
    if (RoundHalfUp(all, integer.size() + kept))
        all.insert(all.begin(), '1');
    integer = all.substr(0, all.size() - kept);
    fraction = all.substr(all.size() - kept);

    fraction.resize(std::max(fraction.size(), minDecimals), '0');
    while (fraction.size() > minDecimals && fraction.back() == '0')
        fraction.pop_back();

    // The sign follows the value, not its rounded text: -0.002 reads "-0.0".
    // Negative zero is zero and has none.
    return (value < 0 ? "-" : "") + integer + (fraction.empty() ? "" : "." + fraction);
}

std::string FormatGeneralNumber(double value)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    const Decimal d = ToDecimal(value);
    std::string digits = d.digits;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (digits == "0")
        return "0";

    std::string text = d.negative ? "-" : "";
    if (d.exponent < -4 || d.exponent >= int(SignificantDigits)) {
        text += digits[0];
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        std::array<char, 16> exponent;
        std::snprintf(exponent.data(), exponent.size(), "E%c%02d", d.exponent < 0 ? '-' : '+',
                      std::abs(d.exponent));
        text += exponent.data();
    } else if (d.exponent < 0) {
        text += "0.";
        text.append(std::size_t(-d.exponent - 1), '0');
        text += digits;
    } else {
        const std::size_t integerDigits = std::size_t(d.exponent) + 1;
        digits.resize(std::max(digits.size(), integerDigits), '0');
        text.append(digits, 0, integerDigits);
        if (digits.size() > integerDigits) {
            text += '.';
            text.append(digits, integerDigits);
        }
    }
    return text;
}

std::string FormatGeneralDateTime(int year, unsigned month, unsigned day,
                                  int hour, int minute, int second)
{
    std::array<char, 64> buffer;
    const int n = std::snprintf(buffer.data(), buffer.size(), "%04d/%02u/%02u %d:%02d:%02d",
                                year, month, day, hour, minute, second);
    return std::string(buffer.data(), std::size_t(n));
}
