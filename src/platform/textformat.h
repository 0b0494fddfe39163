#pragma once

#include <string>
#include <string_view>

// Text forms of numbers and dates, independent of the machine's locale.

// Numbers are written as they read with 15 significant digits, and rounded
// as people round: halves away from zero.

// A pattern such as "0.0#": the integer part in full, the decimals marked "0"
// always and those marked "#" only when not trailing zeros, rounded at the
// last placeholder. Any value below zero keeps its "-", even one that rounds
// to zero ("-0.0"); negative zero has none. Only patterns of that shape ("0." followed by zeros,
// then hashes) are understood.
std::string FormatPattern(double value, std::string_view pattern);

// As many digits as needed, up to 15 significant; exponent form ("1E-05",
// "1.70141183460469E+38") below 1E-4 and from 1E+15 on.
std::string FormatGeneralNumber(double value);

// "2004/10/04 1:30:15": four-digit year, two-digit month and day, the hour
// without a leading zero, two-digit minutes and seconds.
std::string FormatGeneralDateTime(int year, unsigned month, unsigned day,
                                  int hour, int minute, int second);
