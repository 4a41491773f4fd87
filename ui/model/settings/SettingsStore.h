// SettingsStore: the key-value store under the settings. The settings read every key once,
// when they are made, and write at their save points: a save point sets its keys one by one
// and then calls synchronize(), so that a store kept in a file writes the file once, whole,
// per save point and never per key. A store kept in a file writes it away from the caller's
// thread: synchronize() only hands the values over, and flush() waits for them to be on disk.
//
// DictionarySettingsStore keeps the values in memory only: the self-check makes settings from
// prepared values with it, and tests read what was written.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/model/settings/SettingsValue.h"

namespace plimsa::ui {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value kept under `key`, or none.
  virtual std::optional<SettingsValue> object(std::string_view key) const = 0;
  // The same, shared rather than copied, for a value that may be large; none when not kept.
  virtual std::shared_ptr<const SettingsValue> shared(std::string_view key) const {
    auto value = object(key);
    return value ? std::make_shared<const SettingsValue>(std::move(*value)) : nullptr;
  }
  // Keeps `value` under `key`; none removes the key.
  virtual void set(std::optional<SettingsValue> value, std::string_view key) = 0;
  // Ends a save point: what was set since the last one is written out.
  virtual void synchronize() {}
  // Waits, at most `within`, until every save point ended so far is written; false when one
  // is still on its way. Blocks: never called on the main executor's thread.
  virtual bool flush(std::chrono::milliseconds within) {
    (void)within;
    return true;
  }
  // The sentence to show when the settings will not outlast the run (their file could not be
  // read and could not be kept aside either); none otherwise.
  virtual std::optional<std::string> problem() const { return std::nullopt; }
};

class DictionarySettingsStore final : public SettingsStore {
 public:
  DictionarySettingsStore() = default;
  explicit DictionarySettingsStore(SettingsValue::Dictionary initial) : values(std::move(initial)) {}

  std::optional<SettingsValue> object(std::string_view key) const override;
  void set(std::optional<SettingsValue> value, std::string_view key) override;
  void synchronize() override { ++savePoints; }

  SettingsValue::Dictionary values;
  // How many save points have ended, for tests that count the writes of the settings.
  int savePoints = 0;
};

}  // namespace plimsa::ui
