// PartnerClicks: how often each partner was chosen, kept under "partnerClicks" in the
// settings store as a dictionary from partner id to count. Without a store nothing is kept.
// Safe from any thread: each count is one read, change and write under the counter's lock,
// so two clicks never lose one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace plimsa::ui {

class SettingsStore;

class PartnerClicks {
 public:
  static constexpr const char* key = "partnerClicks";

  explicit PartnerClicks(std::shared_ptr<SettingsStore> store);

  // The counts kept; empty when there is no store, no value, or a value that is not a
  // dictionary of whole numbers.
  std::map<std::string, std::int64_t> counts() const;
  // Adds one click for `partner` and writes the whole dictionary back.
  void count(std::string_view partner);

 private:
  std::map<std::string, std::int64_t> countsLocked() const;

  std::shared_ptr<SettingsStore> store_;
  mutable std::mutex lock_;
};

}  // namespace plimsa::ui
