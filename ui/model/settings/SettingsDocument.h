// SettingsDocument: the settings as one JSON text, the form of the settings file. The top is
// an object from key to value. Numbers and true/false are numbers of the settings (so a
// flag written by hand as 1 reads as true); data is written as an object of one member,
// {"$data": "<Base64>"}, so that a value that must be data stays data through the file, and
// a key starting with "$" is written with one "$" more, so that no dictionary is taken for
// data; null stands for nothing and is left out.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/model/settings/SettingsValue.h"

namespace plimsa::ui::SettingsDocument {

// Arrays and objects nested deeper than this make a text unreadable, so that no document
// can exhaust the stack of whatever walks it.
inline constexpr std::size_t deepest = 64;

// The settings in `text`, or none when it is not a JSON object within the depth above.
std::optional<SettingsValue::Dictionary> read(std::string_view text);

// The JSON text of `values`, one key a line, keys in order. A text that is not valid UTF-8
// has each broken sequence written as U+FFFD.
std::string write(const SettingsValue::Dictionary& values);

// The same of values shared with a store that goes on changing them: a save takes its text
// from such a copy of the keys away from the thread that keeps them.
using SharedValues = std::map<std::string, std::shared_ptr<const SettingsValue>, std::less<>>;
std::string write(const SharedValues& values);

}  // namespace plimsa::ui::SettingsDocument
