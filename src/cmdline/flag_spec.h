// The flags a command line may carry, as data: what each is called, what it
// holds by default and what its help line says.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmdline {

// A flag that takes a text value: "--bucket b", "--bucket=b".
struct StringFlagSpec {
  // One name, or several separated by commas ("config, c"); blanks around each are ignored.
  std::string name;
  std::string defaultValue;
  // A word in back quotes names the value on the help page: "Load `FILE`" lists
  // "--config FILE  Load FILE".
  std::string usage;
};

// A switch, false unless given: "--help", "-h", "--help=false".
struct BoolFlagSpec {
  std::string name;
  std::string usage;
};

using FlagSpec = std::variant<StringFlagSpec, BoolFlagSpec>;

// The names of a name list in order, blanks trimmed: "help, h" gives "help" and "h".
std::vector<std::string_view> splitFlagNames(std::string_view nameList);

inline const std::string& flagNameList(const FlagSpec& flag) {
  return std::visit([](const auto& flagSpec) -> const std::string& { return flagSpec.name; }, flag);
}

inline const std::string& flagUsage(const FlagSpec& flag) {
  return std::visit([](const auto& flagSpec) -> const std::string& { return flagSpec.usage; },
                    flag);
}

inline bool takesValue(const FlagSpec& flag) {
  return std::holds_alternative<StringFlagSpec>(flag);
}

}  // namespace cmdline
