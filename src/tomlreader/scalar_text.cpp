/*
 * Converts the text of an integer, float or date-time, already cut out by the document reader,
 * into its value or a ScalarFault. Integers are built digit by digit against the signed 64-bit
 * limits. Floats are checked for where '_' and '.' may stand, stripped of '_' and passed to
 * std::from_chars, and decimalExponent decides whether an out-of-range result overflowed or
 * underflowed. Date-times are checked field by field and turned into days and seconds since
 * 1970-01-01. They are then either shifted by their written offset or resolved against the local
 * time zone.
 */
#include "tomlreader/scalar_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <string>

#include "text/string_tools.h"

namespace {

// No '_' at either end of the piece, and never two in a row.
bool underscoresSurrounded(std::string_view piece) {
  // An empty piece passes here, such as the one after the '.' in "1."; readFloatText rejects that
  // text with its period check instead.
  if (piece.empty()) return true;
  if (piece.front() == '_' || piece.back() == '_') return false;
  return piece.find("__") == std::string_view::npos;
}

// The power of ten of the first significant digit of a float text without '_',
// so that a value out of range can be told to be too large or too small.
long long decimalExponent(std::string_view text) {
  const std::size_t mark = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, mark);
  long long exponent = 0;
  if (mark != std::string_view::npos) {
    std::string_view digits = text.substr(mark + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    // The exponent is capped at 2^40 while it is built up, so a long run of exponent digits cannot
    // overflow a long long and still lies far beyond any double's range.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  // Example: "250e306" has point 3 and first 0, so position 2 and the result 308, which is above
  // zero; "0.005" has point 1 and first 4, which gives -3.
  const long long position = first < point ? static_cast<long long>(point - first) - 1
                                           : -static_cast<long long>(first - point);
  return exponent + position;
}

int twoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + text[at + 1] - '0';
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isAsciiDigit(text[i])) return false;
  }
  return true;
}

bool isLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // The year is counted from March, so February and its leap day come last in the year; January
  // and February belong to the year before.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Example: 2000-03-01 gives era 5, yearOfEra 0 and dayOfYear 0, so the result is 5 * 146097 -
  // 719468 = 11017 days.
  return era * 146097 + dayOfEra - 719468;
}

std::int32_t localOffsetAt(std::int64_t unixSeconds) {
  const std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&when, &local)) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

// The instant at which the local clock shows `wallSeconds` (a count as if the
// wall time were UTC). Around a change of offset the first fitting offset wins.
std::int64_t fromLocalWallTime(std::int64_t wallSeconds, std::int32_t& offset) {
  // The first guess reads the offset at the instant whose UTC clock equals the wall time. The
  // offset at the instant this guess yields is then tried, and it replaces the guess only if it
  // maps back to itself.
  offset = localOffsetAt(wallSeconds);
  std::int64_t instant = wallSeconds - offset;
  const std::int32_t offsetThen = localOffsetAt(instant);
  if (offsetThen != offset && localOffsetAt(wallSeconds - offsetThen) == offsetThen) {
    offset = offsetThen;
    instant = wallSeconds - offset;
  }
  return instant;
}

}  // namespace

ScalarFault readIntegerText(std::string_view text, std::int64_t& value) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The text must be non-empty and begin with a sign or a digit, so a leading '_' needs no
    // check; only a trailing or doubled one does.
    if (text[i] == '_' && (i + 1 == text.size() || text[i + 1] == '_')) {
      return ScalarFault::kIntegerUnderscore;
    }
  }
  const bool negative = text.front() == '-';
  // A negative value may reach 2^63 because -2^63 is representable; a positive value stops at 2^63
  // - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!isAsciiDigit(c)) continue;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // The check comes before the multiply. With the positive limit, 922337203685477580 followed by
    // the digit 8 exceeds (limit - 8) / 10 = 922337203685477579, so "9223372036854775808" is out
    // of range, while its negative passes.
    if (magnitude > (limit - digit) / 10) return ScalarFault::kIntegerRange;
    magnitude = magnitude * 10 + digit;
  }
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return ScalarFault::kNone;
}

ScalarFault readFloatText(std::string_view text, double& value) {
  // The text is split at each '.', 'e' and 'E'; for "1_000.5e1_0" the pieces are "1_000", "5" and
  // "1_0".
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find_first_of(".eE", start), text.size());
    if (!underscoresSurrounded(text.substr(start, end - start)))
      return ScalarFault::kFloatUnderscore;
    start = end + 1;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i + 1 == text.size() || !isAsciiDigit(text[i + 1]))) {
      return ScalarFault::kFloatPeriod;
    }
  }
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain += c;
  }
  std::string_view number = plain;
  // std::from_chars accepts a leading '-' but not '+', so a '+' is dropped first.
  if (number.front() == '+') number.remove_prefix(1);
  double parsed = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (end != number.data() + number.size() || error == std::errc::invalid_argument) {
    return ScalarFault::kFloatSyntax;
  }
  // On out_of_range std::from_chars leaves parsed unset, so whether the value is too large or too
  // small is judged from the text itself.
  if (error == std::errc::result_out_of_range || std::isinf(parsed)) {
    // Too small to be told from zero is no fault; too large is.
    if (decimalExponent(number) > 0) return ScalarFault::kFloatRange;
    parsed = number.front() == '-' ? -0.0 : 0.0;
  }
  value = parsed;
  return ScalarFault::kNone;
}

bool readDateTimeText(std::string_view text, TomlDateTime& value) {
  if (!digitsAt(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digitsAt(text, 5, 2) ||
      text[7] != '-' || !digitsAt(text, 8, 2)) {
    return false;
  }
  const int year = twoDigits(text, 0) * 100 + twoDigits(text, 2);
  const int month = twoDigits(text, 5);
  const int day = twoDigits(text, 8);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  std::int64_t seconds = daysFromCivil(year, month, day) * 86400;
  std::int32_t nanoseconds = 0;
  std::size_t pos = 10;
  bool local = true;
  std::int32_t offset = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' || !digitsAt(text, pos + 1, 2) || text.size() < pos + 9 ||
        text[pos + 3] != ':' || !digitsAt(text, pos + 4, 2) || text[pos + 6] != ':' ||
        !digitsAt(text, pos + 7, 2)) {
      return false;
    }
    const int hour = twoDigits(text, pos + 1);
    const int minute = twoDigits(text, pos + 4);
    const int second = twoDigits(text, pos + 7);
    if (hour > 23 || minute > 59 || second > 59) return false;
    seconds += hour * 3600 + minute * 60 + second;
    pos += 9;
    if (pos < text.size() && text[pos] == '.') {
      if (!digitsAt(text, pos + 1, 1)) return false;
      // Each fraction digit is worth a tenth of the one before it, starting at 10^8 ns, so ".5"
      // gives 500000000. After the ninth digit the scale is 0 and further digits add nothing.
      int scale = 100000000;
      for (++pos; pos < text.size() && isAsciiDigit(text[pos]); ++pos, scale /= 10) {
        nanoseconds += (text[pos] - '0') * scale;
      }
    }
    if (pos < text.size() && text[pos] == 'Z' && pos + 1 == text.size()) {
      local = false;
    } else if (pos < text.size()) {
      if ((text[pos] != '+' && text[pos] != '-') || text.size() != pos + 6 ||
          !digitsAt(text, pos + 1, 2) || text[pos + 3] != ':' || !digitsAt(text, pos + 4, 2)) {
        return false;
      }
      const int offsetHours = twoDigits(text, pos + 1);
      const int offsetMinutes = twoDigits(text, pos + 4);
      if (offsetHours > 23 || offsetMinutes > 59) return false;
      // Example: "-05:30" gives an offset of -19800, and the instant is the written time minus
      // that offset.
      offset = (offsetHours * 3600 + offsetMinutes * 60) * (text[pos] == '-' ? -1 : 1);
      local = false;
    }
  }
  value.nanoseconds = nanoseconds;
  if (local) {
    value.unixSeconds = fromLocalWallTime(seconds, value.utcOffsetSeconds);
  } else {
    value.unixSeconds = seconds - offset;
    value.utcOffsetSeconds = offset;
  }
  return true;
}
