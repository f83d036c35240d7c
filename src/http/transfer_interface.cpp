/*
 * Gives status codes their standard reason phrases and response heads their field lookups.
 * statusText searches a table sorted by code with a binary search. Each ResponseHead lookup scans
 * all fields in received order and compares names without regard to case, so repeated lines are
 * all seen, and the first one wins where a single value is wanted.
 */
#include "http/transfer_interface.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/string_tools.h"

namespace {

// Must stay sorted ascending by code, with each code once, for the lower_bound in statusText. The
// declared size must equal the entry count, since surplus slots would hold code 0 and break the
// order.
constexpr std::array<std::pair<long, std::string_view>, 62> kReasonPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string statusText(long status) {
  std::string text = std::to_string(status);
  // lower_bound lands on the first entry not below status; for 306 that is 307, which the equality
  // check rejects, so the result stays "306".
  const auto* found = std::lower_bound(kReasonPhrases.begin(), kReasonPhrases.end(), status,
                                       [](const std::pair<long, std::string_view>& entry,
                                          long wanted) { return entry.first < wanted; });
  if (found != kReasonPhrases.end() && found->first == status)
    text.append(" ").append(found->second);
  return text;
}

std::string_view ResponseHead::field(std::string_view name) const {
  // An absent field and an empty one both give an empty view; has tells the two apart.
  for (const auto& [fieldName, value] : fields) {
    if (sameIgnoringCase(fieldName, name)) return value;
  }
  return {};
}

bool ResponseHead::has(std::string_view name) const {
  return std::any_of(fields.begin(), fields.end(),
                     [name](const auto& field) { return sameIgnoringCase(field.first, name); });
}

std::vector<std::string_view> ResponseHead::listItems(std::string_view name) const {
  std::vector<std::string_view> items;
  for (const auto& [fieldName, value] : fields) {
    if (!sameIgnoringCase(fieldName, name)) continue;
    // Items are views into fields, so they stay valid only while this head is alive and unchanged.
    std::string_view rest = value;
    // A value such as " a, ,b" yields "a" and "b": each piece is trimmed of spaces and tabs, and
    // blank pieces are skipped.
    for (bool more = true; more;) {
      const std::size_t comma = rest.find(',');
      // more turns false on the last piece, so a value without a comma still yields itself once.
      more = comma != std::string_view::npos;
      const std::string_view item = trimmed(rest.substr(0, comma), " \t");
      rest = more ? rest.substr(comma + 1) : std::string_view();
      if (!item.empty()) items.push_back(item);
    }
  }
  return items;
}
