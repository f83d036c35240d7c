// Test-only driver: converts XML documents read from standard input and writes each one's JSON
// to standard output. Each document comes as its length in decimal, a line feed, and that many
// bytes, so that one run can convert many documents, and documents may hold any bytes.
#include <cstdio>
#include <string>

#include "xmljson/xml_to_json.h"

int main() {
  std::size_t length;
  while (std::scanf("%zu", &length) == 1 && std::getchar() == '\n') {
    std::string document(length, '\0');
    if (std::fread(document.data(), 1, length, stdin) != length) {
      std::fputs("xml_to_json_driver: input ends inside a document\n", stderr);
      return 1;
    }
    const std::string json = xmlToJson(document);
    std::fwrite(json.data(), 1, json.size(), stdout);
  }
  if (!std::feof(stdin)) {
    std::fputs("xml_to_json_driver: expected a length and a line feed\n", stderr);
    return 1;
  }
  return 0;
}
