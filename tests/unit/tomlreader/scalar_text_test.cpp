/*
 * Checks the scalar readers readIntegerText, readFloatText and readDateTimeText directly on text
 * that is already one complete scalar, with no surrounding document. Each reader writes its result
 * through an out-parameter and reports success or failure by its return value, which for numbers
 * is a ScalarFault naming the kind of fault.
 */
#include "tomlreader/scalar_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ScalarText, Integers) {
  // Signs, leading zeros and single underscores between digits are accepted, and both 64-bit
  // limits are reached exactly.
  const std::pair<std::string_view, std::int64_t> read[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"007", 7},
      {"1_000", 1000},
      {"+1_2_3", 123},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : read) {
    // Starts from -1 so that a reader which returns kNone without writing the value is caught on
    // every case except "-0"'s neighbours that expect a different result.
    std::int64_t value = -1;
    EXPECT_EQ(readIntegerText(text, value), ScalarFault::kNone) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // An underscore must sit between digits; values one past either limit, and far past them, give
  // the range fault.
  const std::pair<std::string_view, ScalarFault> rejected[] = {
      {"1_", ScalarFault::kIntegerUnderscore},
      {"1__0", ScalarFault::kIntegerUnderscore},
      {"9223372036854775808", ScalarFault::kIntegerRange},
      {"-9223372036854775809", ScalarFault::kIntegerRange},
      {"99999999999999999999999", ScalarFault::kIntegerRange},
  };
  for (const auto& [text, fault] : rejected) {
    std::int64_t value = 0;
    EXPECT_EQ(readIntegerText(text, value), fault) << text;
  }
}

TEST(ScalarText, Floats) {
  // Exponents with either case and sign, underscores in both parts, and values at both ends of the
  // double range, including underflow to zero.
  const std::pair<std::string_view, double> values[] = {
      {"1.5", 1.5},
      {"+1.5", 1.5},
      {"-0.0", -0.0},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0.25},
      {"1_000.000_5", 1000.0005},
      {"1e-_5", 1e-5},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"4.9e-324", 4.9e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& [text, expected] : values) {
    double value = -1;
    EXPECT_EQ(readFloatText(text, value), ScalarFault::kNone) << text;
    EXPECT_EQ(value, expected) << text;
    // Checked separately because -0.0 compares equal to 0.0, so EXPECT_EQ alone cannot tell the
    // signs apart.
    EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
  }
  // The underscore, period and general syntax faults are told apart, and a value too large for a
  // double gives the range fault.
  const std::pair<std::string_view, ScalarFault> rejected[] = {
      {"1_.5", ScalarFault::kFloatUnderscore},
      {"1._5", ScalarFault::kFloatUnderscore},
      {"1.5_", ScalarFault::kFloatUnderscore},
      {"1.5e_3", ScalarFault::kFloatUnderscore},
      {"1__0.5", ScalarFault::kFloatUnderscore},
      {"1.", ScalarFault::kFloatPeriod},
      {"1.e5", ScalarFault::kFloatPeriod},
      {"1.5.", ScalarFault::kFloatPeriod},
      {"1.2.3", ScalarFault::kFloatSyntax},
      {"1e", ScalarFault::kFloatSyntax},
      {"1e+", ScalarFault::kFloatSyntax},
      {"1e5e5", ScalarFault::kFloatSyntax},
      {"1.5-3", ScalarFault::kFloatSyntax},
      {"1e+-3", ScalarFault::kFloatSyntax},
      {"1e309", ScalarFault::kFloatRange},
      {"-1.8e308", ScalarFault::kFloatRange},
      {"1000000e303", ScalarFault::kFloatRange},
      {"1e99999999999999999999", ScalarFault::kFloatRange},
  };
  for (const auto& [text, fault] : rejected) {
    double value = 0;
    EXPECT_EQ(readFloatText(text, value), fault) << text;
  }
}

// Each expected value is seconds since the Unix epoch in UTC, nanoseconds, and the offset in
// seconds east of UTC.
TEST(ScalarText, DateTimesWithZone) {
  const std::pair<std::string_view, TomlDateTime> read[] = {
      {"1979-05-27T07:32:00Z", {296638320, 0, 0}},
      {"1979-05-27T00:32:00-07:00", {296638320, 0, -25200}},
      {"1979-05-27T13:02:00+05:30", {296638320, 0, 19800}},
      {"1979-05-27T07:32:00.5Z", {296638320, 500000000, 0}},
      {"1979-05-27T07:32:00.1234567891Z", {296638320, 123456789, 0}},
      {"2000-02-29T00:00:00Z", {951782400, 0, 0}},
      {"1969-12-31T23:59:59Z", {-1, 0, 0}},
      {"0000-01-01T00:00:00Z", {-62167219200, 0, 0}},
  };
  for (const auto& [text, expected] : read) {
    TomlDateTime value;
    EXPECT_TRUE(readDateTimeText(text, value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  // Out-of-range month, day, hour, minute and second, fields without their full digit count, an
  // incomplete or out-of-range zone, a zone on a bare date, and extra text after the zone must all
  // fail.
  for (std::string_view text : {"1979-05-27T07:32:00.Z",
                                "1979-13-27T07:32:00Z",
                                "1979-00-27",
                                "1979-04-31",
                                "1900-02-29",
                                "1979-05-27T24:00:00Z",
                                "1979-05-27T07:60:00Z",
                                "1979-05-27T07:32:60Z",
                                "1979-05-27T07:32Z",
                                "1979-05-27T7:32:00Z",
                                "1979-5-27",
                                "79-05-27",
                                "1979-05-27T",
                                "1979-05-27TZ",
                                "1979-05-27T07:32:00-07",
                                "1979-05-27T07:32:00-07:0",
                                "1979-05-27T07:32:00-24:00",
                                "1979-05-27T07:32:00ZZ",
                                "1979-05-27Z",
                                "1979--05-27",
                                "1979-05-27T07:32:00Z-07:00"}) {
    // No value is checked on failure, so a reader may leave the out-parameter partly written.
    TomlDateTime value;
    EXPECT_FALSE(readDateTimeText(text, value)) << text;
  }
}

}  // namespace
