#include "signature.h"

std::string formatRequestDate() { return {}; }

std::string contentDigest(std::string_view) { return {}; }

std::string generateSignature(std::string_view, std::string_view, std::string_view,
                              std::string_view, std::string_view) {
  return {};
}
