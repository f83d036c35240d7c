// The children of a tree node grouped by key, its `childrenByKey`: one member per key, in the
// order in which the key was first added to the node, each with its nodes in document order.
// Groupings of nested nodes stack up, so that a writer can hold those of a whole path at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmljson/xml_tree.h"

template <class Offset>
class ChildrenByKey {
 public:
  struct Member {
    std::string_view key;
    Offset first;  // the member's nodes are nodeAt(first) to nodeAt(first + count - 1)
    Offset count;
  };

  explicit ChildrenByKey(const XmlTree<Offset>& tree) : tree_(tree) {}

  // Groups the children of a compound node above the members already held, and returns the
  // index of its first member; its members run from there to size().
  std::size_t push(Offset node);
  // Drops the members from `begin` on, those of one node and of any pushed after it.
  void popTo(std::size_t begin) {
    nodes_.resize(members_[begin].first);
    members_.resize(begin);
  }

  std::size_t size() const { return members_.size(); }
  const Member& operator[](std::size_t member) const { return members_[member]; }
  Offset nodeAt(std::size_t at) const { return nodes_[at]; }

 private:
  using Index = std::optional<std::unordered_map<std::string_view, std::size_t>>;

  std::size_t findOrAdd(std::size_t begin, std::string_view key, Index& index);

  const XmlTree<Offset>& tree_;
  std::vector<Member> members_;
  std::vector<Offset> nodes_;                            // member after member
  std::vector<std::pair<Offset, Offset>> childMembers_;  // child and member, while grouping
};

extern template class ChildrenByKey<std::uint32_t>;
extern template class ChildrenByKey<std::uint64_t>;
