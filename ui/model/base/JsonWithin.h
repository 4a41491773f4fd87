// JsonWithin: JSON from a text whose nesting is bounded, for texts from outside that are
// then walked or written again (which goes as deep as the text does).
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plimsa::ui {

// The JSON value of `text`, or a discarded value when it does not parse or nests arrays and
// objects more than `deepest` levels deep.
nlohmann::json parseWithin(std::string_view text, std::size_t deepest);

}  // namespace plimsa::ui
