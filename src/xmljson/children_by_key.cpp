#include "xmljson/children_by_key.h"

#include "xmljson/equal_bytes.h"

namespace {

// Up to this many keys, a child's member is found by comparing keys one by one.
constexpr std::size_t kLinearSearchLimit = 16;

}  // namespace

template <class Offset>
std::size_t ChildrenByKey<Offset>::push(Offset node) {
  const std::size_t begin = members_.size();
  Index index;
  childMembers_.clear();
  std::size_t previous = begin;  // runs of one key are common: try the last one first
  for (Offset child = node + 1; child < tree_.nodes[node].end; child = tree_.nodes[child].end) {
    const std::string_view key = tree_.view(tree_.nodes[child].key);
    std::size_t found = previous;
    if (found == members_.size() || !equalBytes(members_[found].key, key)) {
      found = findOrAdd(begin, key, index);
    }
    ++members_[found].count;
    childMembers_.push_back({child, static_cast<Offset>(found)});
    previous = found;
  }
  // Lay the nodes out member after member: advance each member's `first` while placing its
  // nodes, then step it back.
  auto first = static_cast<Offset>(nodes_.size());
  for (std::size_t m = begin; m < members_.size(); ++m) {
    members_[m].first = first;
    first += members_[m].count;
  }
  nodes_.resize(first);
  for (const auto& [child, m] : childMembers_) nodes_[members_[m].first++] = child;
  for (std::size_t m = begin; m < members_.size(); ++m) members_[m].first -= members_[m].count;
  return begin;
}

// The member of the node being grouped (its members start at `begin`) that has `key`, added
// when the key is new. Past a handful of keys, they are looked up in an index.
template <class Offset>
std::size_t ChildrenByKey<Offset>::findOrAdd(std::size_t begin, std::string_view key,
                                             Index& index) {
  if (index) {
    const auto [entry, isNew] = index->try_emplace(key, members_.size());
    if (!isNew) return entry->second;
  } else {
    for (std::size_t m = begin; m < members_.size(); ++m) {
      if (equalBytes(members_[m].key, key)) return m;
    }
    if (members_.size() - begin == kLinearSearchLimit) {
      index.emplace();
      for (std::size_t m = begin; m < members_.size(); ++m) index->emplace(members_[m].key, m);
      index->emplace(key, members_.size());
    }
  }
  members_.push_back({key, 0, 0});
  return members_.size() - 1;
}

template class ChildrenByKey<std::uint32_t>;
template class ChildrenByKey<std::uint64_t>;
