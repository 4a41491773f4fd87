// EnvironmentScope: one environment variable set (or removed) for a test and put back as it
// was when the scope ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace plimsa::test {

class EnvironmentScope {
 public:
  // Sets `name` to `value`; none removes it.
  EnvironmentScope(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentScope() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace plimsa::test
