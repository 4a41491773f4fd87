// ElidedLabel: a line of text that gives way: it would like its whole text's width, can
// shrink to nothing, and shows as much as fits with an ellipsis at the end or in the middle.
// Given more lines (a path), it breaks the text anywhere over at most that many lines and
// shortens it only where even those are too few.
// Its text is shown as PlainText's one safe line, whatever it was given; the whole of it is
// the tool tip.
// The text's tone is the label, the secondary or a fixed colour of the palette it is painted
// with, so it follows light and dark.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace plimsa::ui {

class ElidedLabel : public QWidget {
 public:
  enum class Tone { primary, secondary };
  explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

  void setText(const QString& text);
  const QString& text() const noexcept { return text_; }
  void setTone(Tone tone);
  void setMode(Qt::TextElideMode mode);
  // At most this many lines (1 by default).
  void setMostLines(int lines);
  Qt::TextElideMode mode() const noexcept { return mode_; }
  // A colour from the palette painted with (Palette::orange, ...), instead of the tone.
  void setColour(std::function<QColor(const QPalette&)> colour);
  // The text as painted at the present width, its lines ended by "\n".
  QString shownText() const;
  // `text` over at most `most` lines of `width`, broken anywhere, shortened with `mode` only
  // when it does not fit them whole.
  static QStringList fitted(const QString& text, const QFontMetrics& metrics, Qt::TextElideMode mode, int width,
                            int most);
  // The colour the text is painted in, from the palette it is painted with.
  QColor paintedColour() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return mostLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The lines at `width`, from the last fit when nothing it depends on changed.
  const QStringList& fittedAt(int width) const;

  struct Fit {
    int width;
    QFont font;
    Qt::TextElideMode mode;
    int most;
    QString text;
    QStringList lines;
  };
  mutable std::optional<Fit> fit_;
  QString text_;
  // The whole text's width, in the font it was measured in.
  mutable std::optional<int> wholeWidth_;
  mutable QFont measuredIn_;
  Qt::TextElideMode mode_;
  int mostLines_ = 1;
  Tone tone_ = Tone::primary;
  std::function<QColor(const QPalette&)> colour_;
};

}  // namespace plimsa::ui
