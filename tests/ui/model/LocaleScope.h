// The interface locale set for one test and put back afterwards.
#pragma once

#include <string>

#include "ui/model/base/Formatting.h"

namespace plimsa::ui {

class LocaleScope {
 public:
  explicit LocaleScope(const std::string& name) : before_(interfaceLocale()) { setInterfaceLocale(name); }
  ~LocaleScope() { setInterfaceLocale(before_); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  std::string before_;
};

}  // namespace plimsa::ui
