/*
 * Turns an ArticleThread into a column of links and notes, rebuilt whole whenever the thread or
 * the minute changes. setThread clears the layout and refills it through addLink and addNote;
 * clicking a link passes its post to onRead. The layout is the only record of what is shown, and
 * lines() and links() read it back from there.
 */
#include "ui/views/center/ThreadLines.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/article/ArticleWords.h"
#include "core/headers/PosterParts.h"
#include "ui/model/base/Formatting.h"
#include "ui/views/text/PlainText.h"
#include "ui/views/cards/TextStyle.h"
#include "ui/views/look/Palette.h"
#include "ui/views/look/Tone.h"

namespace plimsa::ui {
namespace {

QString threadPosterName(const std::string& poster) { return qt(PosterParts::parse(poster).name); }

}  // namespace

QString ThreadLines::answersHeading(std::size_t count) {
  if (count == 1) return QStringLiteral("1 answer:");
  return QString::number(static_cast<qint64>(count)) + QStringLiteral(" answers:");
}

QString ThreadLines::replyText(const TextPost& reply, std::int64_t now) {
  return QStringLiteral("\u201c") + qt(reply.subject) + QStringLiteral("\u201d by ") +
         threadPosterName(reply.poster) + QStringLiteral(", ") +
         qt(shortDateText(reply.date, now, DateCalendar::current(), interfaceLocale()));
}

QString ThreadLines::parentText(const TextPost& parent) {
  return QStringLiteral("In reply to \u201c") + qt(parent.subject) + QStringLiteral("\u201d by ") +
         threadPosterName(parent.poster);
}

ThreadLines::ThreadLines(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ThreadLines"));
  setFont(textFont(TextStyle::callout, font()));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(10, 4, 10, 4);
  column_->setSpacing(2);
  hide();
}

void ThreadLines::setThread(const std::optional<ArticleThread>& thread, std::int64_t now) {
  // The dates are compared by whole minutes: 60 and 119 both give 1 and keep the lines, 120 gives
  // 2 and rebuilds them. An empty first thread may return here too, since the constructor has
  // already hidden the widget.
  if (thread == thread_ && now_ / 60 == now / 60) return;
  thread_ = thread;
  now_ = now;
  clearLines();
  if (!thread || (!thread->parent && !thread->parentMissing && thread->replies.empty())) {
    hide();
    return;
  }
  if (thread->parent) {
    addLink(parentText(*thread->parent), *thread->parent);
  } else if (thread->parentMissing) {
    addNote(QString::fromUtf8(ArticleWords::earlierMissing));
  }
  const auto& replies = thread->replies;
  if (!replies.empty()) {
    addNote(answersHeading(replies.size()));
    // With 7 answers this makes five links, and the note below says "and 2 more"; with exactly 5
    // there is no such note.
    for (std::size_t i = 0; i < replies.size() && i < shownReplies; ++i) addLink(replyText(replies[i], now), replies[i]);
    if (replies.size() > shownReplies) {
      addNote(QStringLiteral("and ") + QString::number(static_cast<qint64>(replies.size() - shownReplies)) +
              QStringLiteral(" more"));
    }
  }
  show();
}

QStringList ThreadLines::lines() const {
  QStringList out;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* w = column_->itemAt(i)->widget();
    if (auto* button = qobject_cast<QPushButton*>(w)) out << button->text();
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
  }
  return out;
}

QList<QPushButton*> ThreadLines::links() const {
  QList<QPushButton*> out;
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* button = qobject_cast<QPushButton*>(column_->itemAt(i)->widget())) out << button;
  }
  return out;
}

void ThreadLines::clearLines() {
  // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
  // widget is hidden at once and deleted later, because a link's own click can lead back here
  // through onRead and the button must outlive its signal.
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

QPushButton* ThreadLines::addLink(const QString& text, const TextPost& post) {
  auto* link = new QPushButton(text, this);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  keepStyleSheet(link, [](const QPalette& palette) {
    return QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }")
        .arg(palette.color(QPalette::Link).name(QColor::HexArgb));
  });
  // Ignoring the text's width keeps a long subject from forcing the pane wider.
  link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The post is captured by copy, so the link does not depend on thread_ or on the caller's
  // thread.
  connect(link, &QPushButton::clicked, this, [this, post] {
    if (onRead) onRead(post);
  });
  column_->addWidget(link);
  return link;
}

void ThreadLines::addNote(const QString& text) {
  auto* label = plainLabel(text, this);
  keepTone(label, QPalette::WindowText, Palette::secondaryText);
  column_->addWidget(label);
}

}  // namespace plimsa::ui
