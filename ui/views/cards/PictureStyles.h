// Text and buttons drawn straight onto a picture, light or dark: the two inks (white, and
// white at 86 %), the capsule buttons for a secondary and for the one main action over a
// picture, and the small dark capsule label of a card's kind.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>
#include <string>

#include "ui/views/cards/CapsuleLabel.h"

namespace plimsa::ui {

// Text and symbols on a picture.
QColor pictureInk();
// Secondary marks on a picture and the rim of a secondary picture button.
QColor pictureInkSoft();

// A capsule button over a picture. The secondary look: body medium in the ink on white at
// 20 % (34 % pressed) with a soft rim; the primary look: title 3 semibold in black at 88 %
// on white at 96 % (80 % pressed), no rim. Only the fill changes when pressed.
class PictureButton : public QAbstractButton {
 public:
  enum class Look { secondary, primary };

  PictureButton(const QString& text, Look look, QWidget* parent = nullptr);

  Look look() const noexcept { return look_; }
  // The fill's opacity.
  static double fillAlpha(Look look, bool pressed);
  static QColor textColour(Look look);
  // The rim, when the look has one.
  static std::optional<QColor> rimColour(Look look);
  // The label as drawn: font and padding of the look.
  CapsuleLabel label() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// The small label over a card's picture: caption 2 semibold in the ink, 3 pt between the
// symbol and the text, on black at 66 %.
namespace PictureBadge {
CapsuleLabel of(const QString& text, std::optional<std::string> symbol, const QFont& base);
QColor fill();
void paint(QPainter& painter, const CapsuleLabel& label, QPointF at);
}  // namespace PictureBadge

}  // namespace plimsa::ui
