// Reading the text of a number or a date-time once the document reader has
// found where it ends. Each returns why the text is no value, or none.
#pragma once

#include <cstdint>
#include <string_view>

#include "tomlreader/toml_value.h"

enum class ScalarFault {
  kNone,
  kIntegerUnderscore,  // an '_' ends the text or follows another '_'
  kIntegerRange,       // outside the 64-bit signed range
  kFloatUnderscore,    // an '_' at the edge of a piece between '.', 'e' and 'E', or doubled
  kFloatPeriod,        // a '.' not followed by a digit
  kFloatSyntax,        // no number, e.g. a second '.' or an exponent without digits
  kFloatRange,         // a magnitude beyond the 64-bit range
};

// An optional sign, a digit, then digits and '_'.
ScalarFault readIntegerText(std::string_view text, std::int64_t& value);

// An optional sign, a digit, then digits, '_', '.', 'e', 'E', '+' and '-'.
ScalarFault readFloatText(std::string_view text, double& value);

// One of "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", the same without a
// zone, or "YYYY-MM-DD"; the last two in the local time zone.
bool readDateTimeText(std::string_view text, TomlDateTime& value);
