#include "http/transfer_interface.h"

#include <strings.h>

std::string_view ResponseHead::field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    if (fieldName.size() == name.size() &&
        strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return {};
}
