// The tree a TOML document yields: tables of keys and values, where a value is
// a string, an integer, a float, a boolean, a date-time, an array, a table or
// an array of tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A point in time and the zone offset it was written in (or, for a date-time
// written without a zone, the local zone's offset at that time).
struct TomlDateTime {
  std::int64_t unixSeconds = 0;
  std::int32_t nanoseconds = 0;
  std::int32_t utcOffsetSeconds = 0;
  bool operator==(const TomlDateTime&) const = default;
};

class TomlValue;
class TomlTable;
using TomlArray = std::vector<TomlValue>;
using TomlTableArray = std::vector<std::unique_ptr<TomlTable>>;

// The alternatives of a value, in the order of TomlValue::Data.
enum class TomlKind {
  kString,
  kInteger,
  kFloating,
  kBoolean,
  kDateTime,
  kArray,
  kTable,
  kTableArray,
};

class TomlValue {
 public:
  using Data = std::variant<std::string, std::int64_t, double, bool, TomlDateTime, TomlArray,
                            std::unique_ptr<TomlTable>, TomlTableArray>;

  TomlValue() = default;
  explicit TomlValue(Data content) : data(std::move(content)) {}
  TomlValue(TomlValue&&) noexcept = default;
  TomlValue& operator=(TomlValue&&) noexcept = default;
  // Copies would be deep; nothing needs them.
  TomlValue(const TomlValue&) = delete;
  TomlValue& operator=(const TomlValue&) = delete;
  // Takes nested values apart without recursion: a document may nest arrays or
  // tables a million deep.
  ~TomlValue();

  TomlKind kind() const { return static_cast<TomlKind>(data.index()); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&data);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&data);
  }
  // The table this value holds, if any.
  TomlTable* table() const;

  Data data;
};

// The name of a value's kind as messages about arrays show it: "String",
// "Integer", "Float", "Bool", "Datetime", "Array".
std::string_view tomlKindName(TomlKind kind);

class TomlTable {
  using Map = std::map<std::string, TomlValue, std::less<>>;

 public:
  TomlValue* find(std::string_view key);
  // Stores a value under a key the table does not hold yet.
  TomlValue& insert(std::string key, TomlValue value);
  // The entries in the order their keys were first defined.
  const std::vector<Map::iterator>& entries() const { return order_; }
  std::size_t size() const { return order_.size(); }

  // True while the table exists only because a longer header passed through it.
  bool implicit = false;

 private:
  Map values_;
  std::vector<Map::iterator> order_;
};
