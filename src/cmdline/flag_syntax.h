// What one command-line argument is, as far as the flag parser is concerned.
#pragma once

#include <optional>
#include <string_view>

namespace cmdline {

enum class ArgumentKind {
  kPositional,  // not a flag: flag parsing stops here ("-" and "" included)
  kTerminator,  // "--": flag parsing stops after it and it is dropped
  kFlag,        // "-name", "--name", "-name=value", "--name=value"
  kMalformed,   // dashes with no usable name after them: "---x", "--=x"
};

struct ClassifiedArgument {
  ArgumentKind kind;
  std::string_view name;                  // a flag's name, without dashes
  std::optional<std::string_view> value;  // the text after "=", when there is one
};

// One or two leading dashes mean the same; the name ends at the first "=" after
// its first character. Views into the argument.
ClassifiedArgument classifyArgument(std::string_view argument);

}  // namespace cmdline
