/*
 * Keeps text and runs in step as pieces are added, so the runs cover the text without gaps or
 * empty runs.
 */
#include "ui/model/reader/StyledText.h"

namespace plimsa::ui {

void StyledText::append(std::string_view piece, Font font, Colour colour) {
  if (piece.empty()) return;
  if (!runs.empty() && runs.back().font == font && runs.back().colour == colour) {
    runs.back().length += piece.size();
  } else {
    // The new run begins at the text's size before the piece is added below.
    runs.push_back(Run{text.size(), piece.size(), font, colour});
  }
  text.append(piece);
}

}  // namespace plimsa::ui
