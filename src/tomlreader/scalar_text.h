// Reading the text of a number or a date-time once the document reader has
// found where it ends. Each returns why the text is no value, or none.
#pragma once

#include <cstdint>
#include <string_view>

#include "tomlreader/toml_value.h"

enum class ScalarFault {
  none,
  integerUnderscore,  // an '_' ends the text or follows another '_'
  integerRange,       // outside the 64-bit signed range
  floatUnderscore,    // an '_' at the edge of a piece between '.', 'e' and 'E', or doubled
  floatPeriod,        // a '.' not followed by a digit
  floatSyntax,        // no number, e.g. a second '.' or an exponent without digits
  floatRange,         // a magnitude beyond the 64-bit range
};

// An optional sign, a digit, then digits and '_'.
ScalarFault readIntegerText(std::string_view text, std::int64_t& value);

// An optional sign, a digit, then digits, '_', '.', 'e', 'E', '+' and '-'.
ScalarFault readFloatText(std::string_view text, double& value);

// One of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", the same without a
// zone, or "YYYY-MM-DD"; the last two in the local time zone.
bool readDateTimeText(std::string_view text, TomlDateTime& value);
