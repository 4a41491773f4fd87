// NoteRow: the one look of the narrow strips above the list: a symbol, a text of at most two
// lines (shown as plain text, never looked up), and, for banners, one button at the trailing
// edge; padded and laid on the track fill from edge to edge, with square corners.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <functional>
#include <string>

class QHBoxLayout;
class QPushButton;

namespace plimsa::ui {

class ClippedText;

class NoteRow : public QWidget {
 public:
  // The symbol's colour from the palette painted with; the secondary text tone when unset.
  using Ink = std::function<QColor(const QPalette&)>;

  NoteRow(std::string symbol, Ink ink, int pad, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  ClippedText* label() const noexcept { return text_; }
  // Adds the trailing button; its clicks call `action`.
  QPushButton* addButton(const QString& title, std::function<void()> action);
  QPushButton* button() const noexcept { return button_; }
  const std::string& symbol() const noexcept { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string symbol_;
  QHBoxLayout* row_;
  ClippedText* text_;
  QPushButton* button_ = nullptr;
};

}  // namespace plimsa::ui
