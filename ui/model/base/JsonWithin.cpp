#include "ui/model/base/JsonWithin.h"

namespace plimsa::ui {
namespace {

// Whether no array or object of `text` opens more than `deepest` levels deep, read in one
// pass. Brackets inside strings do not count; for a text that is JSON this is exactly its
// nesting, and a text that is not fails the parse that follows anyway. (nlohmann's parser
// callback could say the same, but with a callback the parser walks each object again when
// it closes, which makes a text of many members take time growing with its square.)
bool nestsWithin(std::string_view text, std::size_t deepest) {
  std::size_t open = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (open >= deepest) return false;
      ++open;
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
  }
  return true;
}

}  // namespace

nlohmann::json parseWithin(std::string_view text, std::size_t deepest) {
  using Json = nlohmann::json;
  if (!nestsWithin(text, deepest)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace plimsa::ui
