// xmlToJson on any bytes: it must not crash, and must write one line of valid JSON that keeps
// the shape of the tree (objects, arrays and strings only; no empty object, no array of fewer
// than two elements, no array inside an array, no key twice in one object), laid out with one
// blank after each colon and comma and no other white space. The 64-bit tree must write the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "xmljson/json_render.h"
#include "xmljson/xml_to_json.h"
#include "xmljson/xml_tree.h"

namespace {

// A strict recursive-descent check of the rendered JSON; recursion is fine here, as the depth
// is bounded by libFuzzer's input size.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  bool document() { return value(false) && at_ == text_.size(); }

 private:
  bool value(bool inArray) {
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') return string(nullptr);
    if (text_[at_] == '{') return object();
    if (text_[at_] == '[') return !inArray && array();
    return false;
  }

  bool object() {
    ++at_;
    std::set<std::string> keys;
    do {
      std::string key;
      if (!string(&key) || !keys.insert(key).second || !take(": ") || !value(false)) return false;
    } while (take(", "));
    return take("}");
  }

  bool array() {
    ++at_;
    std::size_t elements = 0;
    do {
      if (!value(true)) return false;
      ++elements;
    } while (take(", "));
    return elements >= 2 && take("]");
  }

  bool string(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const std::size_t begin = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        const char escape = text_[at_];
        if (escape == 'u') {
          if (at_ + 4 >= text_.size()) return false;
          for (int i = 1; i <= 4; ++i) {
            if (!std::strchr("0123456789abcdef", text_[at_ + i]) || text_[at_ + i] == 0) {
              return false;
            }
          }
          if (text_[at_ + 1] == 'd' && text_[at_ + 2] >= '8') return false;  // a lone surrogate
          at_ += 4;
        } else if (!std::strchr("\"\\/bfnrt", escape) || escape == 0) {
          return false;
        }
        ++at_;
      } else if (c >= 0x80) {
        const std::size_t length = utf8Length(at_);
        if (length == 0) return false;
        at_ += length;
      } else {
        ++at_;
      }
    }
    if (at_ >= text_.size()) return false;
    if (out != nullptr) *out = std::string(text_.substr(begin, at_ - begin));
    ++at_;
    return true;
  }

  // The length of the well-formed UTF-8 sequence at `at`, or 0.
  std::size_t utf8Length(std::size_t at) const {
    const auto byte = [&](std::size_t i) -> unsigned char {
      return at + i < text_.size() ? static_cast<unsigned char>(text_[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (length == 0 || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
  }

  bool take(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const std::string json = xmlToJson(document);
  if (json.empty() || json.back() != '\n' || json.find('\n') != json.size() - 1) std::abort();
  if (!JsonChecker(std::string_view(json).substr(0, json.size() - 1)).document()) std::abort();
  if (renderTreeJson(buildXmlTree<std::uint64_t>(document)) != json) std::abort();
  return 0;
}
