// ArticleTextView: the article's text, read-only and selectable, laid out only where it is
// looked at (a plain-text document). The text is put in only when its revision changes, so
// every other pass of the pane leaves the selection and the scroll place alone; a new text
// starts at the top. Each run of the styled text is inserted as plain text in its role's
// format: nothing of an article is ever read as markup.
#pragma once

#include <QPlainTextEdit>

#include <cstdint>

namespace plimsa::ui {

struct StyledText;

class ArticleTextView : public QPlainTextEdit {
 public:
  explicit ArticleTextView(QWidget* parent = nullptr);

  // Puts `text` in when `revision` differs from the one last put in; true when it did.
  bool apply(const StyledText& text, std::int64_t revision);
  // The revision last put in; -1 before the first.
  std::int64_t seen() const noexcept { return seen_; }

 private:
  std::int64_t seen_ = -1;
};

}  // namespace plimsa::ui
