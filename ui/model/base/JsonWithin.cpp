#include "ui/model/base/JsonWithin.h"

namespace plimsa::ui {
namespace {

// Thrown by the parser's callback at the first level too deep; caught below alone.
struct TooDeep {};

}  // namespace

nlohmann::json parseWithin(std::string_view text, std::size_t deepest) {
  using Json = nlohmann::json;
  // The callback hears of each array and object as it opens, with the levels already open.
  const Json::parser_callback_t limit = [deepest](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= deepest) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), limit, false);
  } catch (const TooDeep&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace plimsa::ui
