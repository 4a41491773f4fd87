#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui {

std::optional<SettingsValue> DictionarySettingsStore::object(std::string_view key) const {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void DictionarySettingsStore::set(std::optional<SettingsValue> value, std::string_view key) {
  if (!value) {
    if (const auto it = values.find(key); it != values.end()) values.erase(it);
    return;
  }
  values.insert_or_assign(std::string(key), std::move(*value));
}

}  // namespace plimsa::ui
