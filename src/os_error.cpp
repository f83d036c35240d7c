#include "os_error.h"

#include <cctype>
#include <cstring>

std::string errnoText(int errorNumber) {
  std::string text = strerrordesc_np(errorNumber) ? strerrordesc_np(errorNumber) : "";
  if (text.empty()) text = "errno " + std::to_string(errorNumber);
  // The C library capitalises the first word; the program's lines are lower case.
  text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string fileErrorText(std::string_view step, std::string_view path, int errorNumber) {
  std::string line;
  line.reserve(step.size() + path.size() + 40);
  line.append(step).append(" ").append(path).append(": ").append(errnoText(errorNumber));
  return line;
}
