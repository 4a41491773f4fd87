// ClippedText: a text from a model or a server in at most a number of lines of the width it
// is given, as plain text; what does not fit loses its end. It asks for the height of the
// lines it shows, so a row of notes is as high as its text.
#pragma once

#include <QStringList>
#include <QWidget>

namespace plimsa::ui {

class ClippedText : public QWidget {
 public:
  explicit ClippedText(int lines, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const noexcept { return text_; }
  // Tone of the text: the label colour or the secondary one.
  void setSecondary(bool secondary);
  // The lines as painted at `width`.
  QStringList linesAt(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lines_;
  bool secondary_ = false;
  QString text_;
};

}  // namespace plimsa::ui
