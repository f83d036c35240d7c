// An environment variable set (or removed) for one scope of a test and put back
// as it was at the scope's end, so that no later test in the same process sees
// what an earlier one chose (TMPDIR moves every scratch directory, TZ every
// local time).
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

class EnvironmentOverride {
 public:
  // `value` nullopt removes the variable for the scope.
  EnvironmentOverride(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set(value);
  }
  ~EnvironmentOverride() { set(previous_); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
    // The C library reads TZ once; it must see each change.
    if (name_ == "TZ") tzset();
  }

  std::string name_;
  std::optional<std::string> previous_;
};
