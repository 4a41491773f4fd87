// ThreadLines: the thread around a text post in the article pane: the post it answers (a link
// that reads it) or a note that an earlier article is missing, then the answers: a heading,
// links to the first five and a line for the rest. Hidden when there is nothing to say.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "core/article/ArticleRef.h"
#include "core/db/HeaderProgress.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plimsa::ui {

class ThreadLines : public QWidget {
 public:
  static constexpr std::size_t shownReplies = 5;

  // "1 answer:" or "7 answers:".
  static QString answersHeading(std::size_t count);
  // "“Subject” by Name, Mar 5, 3:07 PM".
  static QString replyText(const TextPost& reply, std::int64_t now);
  static QString parentText(const TextPost& parent);

  explicit ThreadLines(QWidget* parent = nullptr);

  // The thread shown; `now` (seconds since 1970) dates the answers.
  void setThread(const std::optional<ArticleThread>& thread, std::int64_t now);
  // Reads the post of a link.
  std::function<void(const TextPost&)> onRead;

  // The lines as shown, top to bottom.
  QStringList lines() const;
  QList<QPushButton*> links() const;

 private:
  void clearLines();
  QPushButton* addLink(const QString& text, const TextPost& post);
  void addNote(const QString& text);

  QVBoxLayout* column_;
  std::optional<ArticleThread> thread_;
  std::int64_t now_ = 0;
};

}  // namespace plimsa::ui
