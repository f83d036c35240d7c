/*
 * For each flag, finds its single given name slot, failing on a second, then copies that slot's
 * text and on state to all slots of the flag.
 */
#include "cmdline/two_forms.h"

#include <string>

namespace cmdline {

Status checkTwoForms(FlagSet& flags) {
  for (std::size_t flag = 0; flag < flags.flagCount(); ++flag) {
    const FlagSlot* used = nullptr;
    for (const FlagSlot& slot : flags.slots()) {
      if (slot.flag != flag || !slot.given) continue;
      if (used != nullptr) {
        // The slot found second is named first in the message.
        return Error{"Cannot use two forms of the same flag: " + std::string(slot.name) + " " +
                     std::string(used->name)};
      }
      used = &slot;
    }
    // A flag given under no name keeps its slots as they are.
    if (used == nullptr) continue;
    for (FlagSlot& slot : flags.slots()) {
      if (slot.flag == flag) {
        slot.text = used->text;
        slot.on = used->on;
      }
    }
  }
  return success();
}

}  // namespace cmdline
