// What an action gets to see: its command's parsed flags and the arguments left.
#pragma once

#include <span>
#include <string_view>

#include "cmdline/app_spec.h"
#include "cmdline/flag_set.h"

namespace cmdline {

// Valid only while the action runs.
class ActionContext {
 public:
  ActionContext(const AppSpec& app, const FlagSet& flags, std::span<const std::string_view> args)
      : app_(app), flags_(flags), args_(args) {}

  // The flag's value; its default when not given; empty when no flag has that name.
  std::string_view stringValue(std::string_view name) const { return flags_.stringValue(name); }
  // The switch's value; false when not given or no switch has that name.
  bool boolValue(std::string_view name) const { return flags_.boolValue(name); }
  // The positional arguments the flag parser left, in order.
  std::span<const std::string_view> args() const { return args_; }
  const AppSpec& app() const { return app_; }

 private:
  const AppSpec& app_;
  const FlagSet& flags_;
  std::span<const std::string_view> args_;
};

}  // namespace cmdline
