// AppModel: the application model. What stands here so far is what needs none of its state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimsa::ui {

class AppModel {
 public:
  // The pattern the group-list search hands to the engine's group-list fetch: the ASCII
  // letters, digits and "+-._" of the typed text, lower-cased, between two "*"; none (ask
  // for the whole list) when nothing is kept or more than 80 characters are.
  static std::optional<std::string> listPattern(std::string_view typed);
};

}  // namespace plimsa::ui
