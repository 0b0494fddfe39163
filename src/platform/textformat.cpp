#include "textformat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>

std::string FormatPattern(double value, std::string_view pattern)
{
    const auto point = pattern.find('.');
    if (point == std::string_view::npos)
        throw std::invalid_argument("pattern has no decimal point");
    const std::string_view decimals = pattern.substr(point + 1);
    const int maxDecimals = int(decimals.size());
    const int minDecimals = int(std::count(decimals.begin(), decimals.end(), '0'));

    // Enough for the largest double written in full plus the decimals.
    std::array<char, 400> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, maxDecimals);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') == std::string::npos)
        return text; // infinities and NaN

    const auto optional = text.find('.') + 1 + std::size_t(minDecimals);
    while (text.size() > optional && text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();

    // A negative value that rounds to zero is written without its sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string FormatGeneralNumber(double value)
{
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 15);
    std::string text(buffer.data(), result.ptr);
    std::replace(text.begin(), text.end(), 'e', 'E');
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
