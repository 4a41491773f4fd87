// SettingsStore: the key-value store under the settings. The settings read every key once,
// when they are made, and write at their save points: a save point sets its keys one by one
// and then calls synchronize(), so that a store kept in a file writes the file once, whole,
// per save point and never per key.
//
// DictionarySettingsStore keeps the values in memory only: the self-check makes settings from
// prepared values with it, and tests read what was written.
#pragma once

#include <optional>
#include <string_view>

#include "ui/model/settings/SettingsValue.h"

namespace plimsa::ui {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value kept under `key`, or none.
  virtual std::optional<SettingsValue> object(std::string_view key) const = 0;
  // Keeps `value` under `key`; none removes the key.
  virtual void set(std::optional<SettingsValue> value, std::string_view key) = 0;
  // Ends a save point: what was set since the last one is written out.
  virtual void synchronize() {}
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
