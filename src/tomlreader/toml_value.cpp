/*
 * Gives the value tree its destructor and its table bookkeeping. The destructor avoids recursion.
 * It moves each non-empty container child into a worklist and empties the parent, then pops the
 * items one at a time and does the same to each. TomlTable keeps a std::map for lookup and a
 * vector of map iterators for the order of first definition; std::map iterators stay valid across
 * later inserts.
 */
#include "tomlreader/toml_value.h"

namespace {

bool holdsNestedValues(const TomlValue& value) {
  if (auto* array = value.get<TomlArray>()) return !array->empty();
  // A null table pointer counts as holding nothing.
  if (auto* table = value.get<std::unique_ptr<TomlTable>>()) return *table && (*table)->size();
  if (auto* tables = value.get<TomlTableArray>()) return !tables->empty();
  return false;
}

void moveNestedInto(TomlTable& table, std::vector<TomlValue>& pending) {
  for (auto entry : table.entries()) {
    if (holdsNestedValues(entry->second)) pending.push_back(std::move(entry->second));
  }
}

// Moves the containers among a value's children into `pending` and drops the
// rest, leaving the value without children.
void moveChildrenInto(TomlValue& value, std::vector<TomlValue>& pending) {
  if (auto* array = value.get<TomlArray>()) {
    for (TomlValue& item : *array) {
      if (holdsNestedValues(item)) pending.push_back(std::move(item));
    }
    array->clear();
  } else if (auto* table = value.get<std::unique_ptr<TomlTable>>()) {
    if (*table) moveNestedInto(**table, pending);
    // The entries left in the table now hold moved-from, empty containers, so destroying it starts
    // no deeper destructor work.
    table->reset();
  } else if (auto* tables = value.get<TomlTableArray>()) {
    for (auto& each : *tables) moveNestedInto(*each, pending);
    tables->clear();
  }
}

}  // namespace

TomlValue::~TomlValue() {
  if (!holdsNestedValues(*this)) return;
  std::vector<TomlValue> pending;
  moveChildrenInto(*this, pending);
  while (!pending.empty()) {
    // The item is taken off the worklist before its children are moved out, so when it is
    // destroyed at the end of the iteration it is already empty.
    TomlValue last = std::move(pending.back());
    pending.pop_back();
    moveChildrenInto(last, pending);
  }
}

TomlTable* TomlValue::table() const {
  auto* table = get<std::unique_ptr<TomlTable>>();
  return table ? table->get() : nullptr;
}

std::string_view tomlKindName(TomlKind kind) {
  switch (kind) {
    case TomlKind::kString:
      return "String";
    case TomlKind::kInteger:
      return "Integer";
    case TomlKind::kFloating:
      return "Float";
    case TomlKind::kBoolean:
      return "Bool";
    case TomlKind::kDateTime:
      return "Datetime";
    case TomlKind::kArray:
      return "Array";
    case TomlKind::kTable:
      return "Table";
    case TomlKind::kTableArray:
      return "Array of tables";
  }
  return "";
}

TomlValue* TomlTable::find(std::string_view key) {
  auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

TomlValue& TomlTable::insert(std::string key, TomlValue value) {
  // A key that is already present keeps its value and its place in the order; the new value is not
  // stored, and the existing value is returned.
  auto [where, added] = values_.emplace(std::move(key), std::move(value));
  if (added) order_.push_back(where);
  return where->second;
}
