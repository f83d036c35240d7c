// The values of one level's flags during a run: one slot per flag name. A
// flag with several names has several slots until the two-forms check makes
// them agree.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "cmdline/flag_spec.h"

namespace cmdline {

struct FlagSlot {
  std::string_view name;
  std::size_t flag;  // which defined flag the name belongs to, in order of definition
  bool isSwitch;
  std::string_view text;  // a value flag's current value
  bool on = false;        // a switch's current value
  bool given = false;     // the command line named the flag by this name
};

// Holds views into the flag specs and the arguments, which outlive it.
class FlagSet {
 public:
  void define(const FlagSpec& flag);

  FlagSlot* find(std::string_view name);
  // The value of a value flag, its default when not given, empty when not defined.
  std::string_view stringValue(std::string_view name) const;
  // The value of a switch, false when not given or not defined.
  bool boolValue(std::string_view name) const;

  std::span<FlagSlot> slots() { return slots_; }
  std::size_t flagCount() const { return flagCount_; }

 private:
  const FlagSlot* findSlot(std::string_view name) const;

  std::vector<FlagSlot> slots_;
  std::size_t flagCount_ = 0;
};

}  // namespace cmdline
