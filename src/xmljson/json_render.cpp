#include "xmljson/json_render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "text/utf8.h"
#include "xmljson/children_by_key.h"
#include "xmljson/huge_pages.h"

namespace {

// What a byte below 0x80 is written as: 0 for itself, 'u' for "\u00" and two hexadecimal
// digits, any other letter for a backslash and that letter.
constexpr std::array<char, 128> kEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  table['<'] = 'u';
  table['>'] = 'u';
  table['&'] = 'u';
  return table;
}();

// Appends to a string through a cursor. The string is lengthened ahead of the cursor in steps
// and cut back to what was written by finish(), so that a piece costs one comparison and a copy.
// Given a piece writer, it hands over what it holds whenever the step is full, and passes a run
// of a step or more straight through, and so never holds more than a step.
class JsonWriter {
 public:
  // Given a piece writer, the step's room is taken before anything is written: a refused
  // allocation then leaves nothing half handed over, and a text of less than a step goes out
  // whole or not at all.
  explicit JsonWriter(std::string& out, const JsonPieceWriter* pieces = nullptr)
      : out_(out), used_(out.size()), pieces_(pieces) {
    if (pieces_ != nullptr) out_.reserve(used_ + kStep);
  }

  void finish() {
    if (pieces_ != nullptr) handOver();
    out_.resize(used_);
  }

  void put(char c) {
    *room(1) = c;
    ++used_;
  }

  void put(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pieces_ != nullptr && bytes.size() >= kStep) {
      handOver();
      (*pieces_)(bytes);
      return;
    }
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void putString(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    put('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;  // start of the bytes to copy unchanged
    auto flush = [&] {
      put(std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)));
    };
    while (p < end) {
      const unsigned char c = *p;
      if (c < 0x80) {
        const char escape = kEscapes[c];
        if (escape == 0) {
          ++p;
          continue;
        }
        flush();
        char* out = room(6);
        out[0] = '\\';
        out[1] = escape;
        if (escape == 'u') {
          out[2] = '0';
          out[3] = '0';
          out[4] = kHexDigits[c >> 4];
          out[5] = kHexDigits[c & 0xF];
          used_ += 6;
        } else {
          used_ += 2;
        }
        run = ++p;
        continue;
      }
      char32_t codePoint;
      const std::size_t length = decodeUtf8(p, end, codePoint);
      if (length != 0 && codePoint != 0x2028 && codePoint != 0x2029) {
        p += length;
        continue;
      }
      flush();
      // The line and paragraph separators end lines in some JavaScript readers.
      put(length == 0 ? "\\ufffd" : codePoint == 0x2028 ? "\\u2028" : "\\u2029");
      p += length == 0 ? 1 : length;
      run = p;
    }
    flush();
    put('"');
  }

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 16;

  void handOver() {
    if (used_ > 0) (*pieces_)(std::string_view(out_.data(), used_));
    used_ = 0;
  }

  char* room(std::size_t bytes) {
    if (out_.size() - used_ < bytes && pieces_ != nullptr) handOver();
    if (out_.size() - used_ < bytes) {
      // A step at a time, but no further than reserved room that suffices.
      std::size_t size = used_ + std::max(bytes, kStep);
      if (used_ + bytes <= out_.capacity()) size = std::min(size, out_.capacity());
      out_.resize(size);
    }
    return out_.data() + used_;
  }

  std::string& out_;
  std::size_t used_;
  const JsonPieceWriter* pieces_;
};

// Writes the tree without recursion: a stack of frames holds the objects being written, and
// the children of each one's node grouped by key.
template <class Offset>
class TreeWriter {
 public:
  TreeWriter(const XmlTree<Offset>& tree, JsonWriter& out)
      : tree_(tree), out_(out), childrenByKey_(tree) {}

  void write(Offset node) {
    if (tree_.isLeaf(node)) {
      out_.putString(tree_.view(tree_.nodes[node].text));
      return;
    }
    openObject(node);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.member == childrenByKey_.size()) {
        out_.put('}');
        childrenByKey_.popTo(frame.membersBegin);
        frames_.pop_back();
        continue;
      }
      const auto& member = childrenByKey_[frame.member];
      if (frame.position == member.count) {
        if (member.count > 1) out_.put(']');
        ++frame.member;
        frame.position = 0;
        continue;
      }
      if (frame.position == 0) {
        out_.put(frame.member == frame.membersBegin ? "\"" : ", \"");
        out_.put(member.key);  // names hold nothing that needs escaping
        out_.put(member.count > 1 ? "\": [" : "\": ");
      } else {
        out_.put(", ");
      }
      const Offset child = childrenByKey_.nodeAt(member.first + frame.position++);
      if (tree_.isLeaf(child)) {
        out_.putString(tree_.view(tree_.nodes[child].text));
      } else {
        openObject(child);  // `frame` and `member` may move from here on
      }
    }
  }

 private:
  // An object being written: its members run from membersBegin to the end of childrenByKey_
  // while it is on top of the stack, and the next value to write is number `position` of
  // `member`.
  struct Frame {
    Offset membersBegin;
    Offset member;
    Offset position;
  };

  void openObject(Offset node) {
    const auto membersBegin = static_cast<Offset>(childrenByKey_.push(node));
    frames_.push_back({membersBegin, membersBegin, 0});
    out_.put('{');
  }

  const XmlTree<Offset>& tree_;
  JsonWriter& out_;
  ChildrenByKey<Offset> childrenByKey_;
  std::vector<Frame> frames_;
};

}  // namespace

void escapeJsonString(std::string_view text, std::string& out) {
  JsonWriter writer(out);
  writer.putString(text);
  writer.finish();
}

template <class Offset>
void renderNodeJson(const XmlTree<Offset>& tree, Offset node, std::string& out) {
  JsonWriter writer(out);
  TreeWriter<Offset>(tree, writer).write(node);
  writer.finish();
}

template <class Offset>
std::string renderTreeJson(const XmlTree<Offset>& tree) {
  // Reserve about what the text will take, so that a large listing is not copied as it grows.
  std::size_t estimate = 8;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    estimate += tree.nodes[node].key.length + 8;
    if (tree.isLeaf(static_cast<Offset>(node))) estimate += tree.nodes[node].text.length;
  }
  std::string out;
  out.reserve(estimate);
  adviseHugePages(out.data(), out.capacity());
  renderNodeJson(tree, Offset{0}, out);
  out += '\n';
  return out;
}

template <class Offset>
void renderTreeJson(const XmlTree<Offset>& tree, const JsonPieceWriter& pieces) {
  std::string out;
  JsonWriter writer(out, &pieces);
  TreeWriter<Offset>(tree, writer).write(Offset{0});
  writer.put('\n');
  writer.finish();
}

template void renderNodeJson(const XmlTree<std::uint32_t>&, std::uint32_t, std::string&);
template void renderNodeJson(const XmlTree<std::uint64_t>&, std::uint64_t, std::string&);
template std::string renderTreeJson(const XmlTree<std::uint32_t>&);
template std::string renderTreeJson(const XmlTree<std::uint64_t>&);
template void renderTreeJson(const XmlTree<std::uint32_t>&, const JsonPieceWriter&);
template void renderTreeJson(const XmlTree<std::uint64_t>&, const JsonPieceWriter&);
