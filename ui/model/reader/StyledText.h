// StyledText: the article text as a plain value: the text, and runs that give each stretch
// of it a role: a font (body, small, bold, monospaced) and a colour (the label colour, the
// secondary and tertiary ones, three quote colours). The article pane maps the roles to its
// formats and palette and inserts each run as plain text, so nothing of an article is ever
// read as markup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::ui {

struct StyledText {
  enum class Font { body, small, bold, monospaced };
  enum class Colour { label, secondary, tertiary, quote0, quote1, quote2 };

  // A stretch of `text`, in bytes; the runs follow one another and cover the whole text.
  struct Run {
    std::size_t begin = 0;
    std::size_t length = 0;
    Font font = Font::body;
    Colour colour = Colour::label;
    friend bool operator==(const Run&, const Run&) = default;
  };

  std::string text;
  std::vector<Run> runs;

  // Adds `piece` in that role; it joins the last run when that has the same role.
  void append(std::string_view piece, Font font, Colour colour);
  // The text of one run.
  std::string_view of(const Run& run) const { return std::string_view(text).substr(run.begin, run.length); }

  friend bool operator==(const StyledText&, const StyledText&) = default;
};

}  // namespace plimsa::ui
