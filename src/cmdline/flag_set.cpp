/*
 * Keeps one slot per flag name, each tagged with the index of the flag it came from, and finds
 * names by a linear scan. The first slot with a matching name wins, so a name defined twice always
 * resolves to the earlier flag.
 */
#include "cmdline/flag_set.h"

namespace cmdline {

void FlagSet::define(const FlagSpec& flag) {
  const bool isSwitch = !takesValue(flag);
  const std::string_view defaultText =
      isSwitch ? std::string_view() : std::get<StringFlagSpec>(flag).defaultValue;
  for (std::string_view name : splitFlagNames(flagNameList(flag))) {
    slots_.push_back({name, flagCount_, isSwitch, defaultText});
  }
  // The index advances once per flag, not once per name, so all names of one flag share it.
  ++flagCount_;
}

const FlagSlot* FlagSet::findSlot(std::string_view name) const {
  for (const FlagSlot& slot : slots_) {
    if (slot.name == name) return &slot;
  }
  return nullptr;
}

FlagSlot* FlagSet::find(std::string_view name) {
  return const_cast<FlagSlot*>(findSlot(name));
}

std::string_view FlagSet::stringValue(std::string_view name) const {
  const FlagSlot* slot = findSlot(name);
  return slot != nullptr && !slot->isSwitch ? slot->text : std::string_view();
}

bool FlagSet::boolValue(std::string_view name) const {
  const FlagSlot* slot = findSlot(name);
  return slot != nullptr && slot->isSwitch && slot->on;
}

}  // namespace cmdline
