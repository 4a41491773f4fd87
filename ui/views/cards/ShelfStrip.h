// ShelfStrip: the scroller of a shelf row, one painted strip rather than a widget per card.
// It lays out and paints only the cards near the visible stretch (a card's texts are laid
// out when it first shows and let go once it is half a screen away), scrolls horizontally
// by trackpad, wheel and its row's commands (at once or with the shelf motion, a 0.15 s
// ease-out), and hit-tests clicks, context menus and help texts. Each card is drawn once into
// an image (CardImage) and blitted while it stays in view. Content coordinates: card i's
// leading edge stands at 20 + 194 × i.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/article/Bitmap.h"
#include "core/db/SetRecords.h"
#include "ui/views/cards/CardImage.h"

class QVariantAnimation;

namespace plimsa::ui {

class SetCard;

class ShelfStrip : public QWidget {
 public:
  static constexpr int stripHeight = 242;
  static constexpr double padX = 20;
  static constexpr double padTop = 3;
  static constexpr double gap = 14;
  static constexpr double step = 194;
  static constexpr int motionMs = 150;
  // The bytes of card images a strip keeps: beyond them the images of cards out of view go,
  // the farthest first (the cards in view keep theirs).
  static constexpr std::size_t imageBudget = std::size_t{8} << 20;

  static double cardX(std::int64_t index) { return padX + step * static_cast<double>(index); }

  explicit ShelfStrip(QWidget* parent = nullptr);
  ~ShelfStrip() override;

  // The card picture held for a set, if any.
  std::function<std::optional<Bitmap>(std::int64_t set)> picture;
  // The offset or the visible width changed.
  std::function<void()> scrolled;
  // A click on a card (its index) or on the end card (the card count).
  std::function<void(int index)> clicked;
  std::function<void(int index, QPoint global)> menuAsked;

  // The cards, and the end card's text when the shelf ends with one.
  void setCards(const std::vector<SetRow>& rows, std::optional<QString> endCard);
  int count() const noexcept { return static_cast<int>(rows_.size()); }
  const std::vector<SetRow>& rows() const noexcept { return rows_; }
  const std::optional<QString>& endCard() const noexcept { return endCard_; }
  void setFocused(std::optional<int> index);
  std::optional<int> focused() const noexcept { return focused_; }

  double offset() const noexcept { return offset_; }
  double contentWidth() const;
  double maxOffset() const;
  // Scrolls to `x` (kept within the content): at once, or over `motion` milliseconds.
  void scrollTo(double x, int motion = 0);
  bool moving() const;
  // The cards whose frames meet the visible stretch: [first, end).
  std::pair<int, int> visibleRange() const;
  // The card under a point of the widget; the card count for the end card; -1 for none.
  int indexAt(QPointF pos) const;
  QRectF cardRect(int index) const;

  // Cards laid out now, the most ever at once, and how many were laid out in all.
  std::size_t cardsHeld() const noexcept { return made_.size(); }
  std::size_t mostHeld() const noexcept { return mostHeld_; }
  std::int64_t cardsMade() const noexcept { return cardsMade_; }
  // The memory the card images take now, and how many were drawn in all.
  std::size_t imageBytes() const;
  std::int64_t imagesDrawn() const noexcept { return imagesDrawn_; }
  // Lets the card images go (the row left the page); the cards' layouts stay.
  void releaseImages();
  void setImageBudget(std::size_t bytes) noexcept { imageBudget_ = bytes; }
  // Whether cards are blitted from their images (the default) or drawn straight every frame,
  // the reference that the images are held to.
  void setDrawsImages(bool images);

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Made {
    std::unique_ptr<SetCard> card;
    CardImage image;
  };

  void setOffset(double x);
  Made& madeAt(int index);
  void dropFarCards();
  // Keeps the images within the budget, letting go those of cards farthest from [first, end).
  void trimImages(int first, int end);
  void paintEndCard(QPainter& painter, const QRectF& frame) const;

  std::vector<SetRow> rows_;
  std::optional<QString> endCard_;
  std::optional<int> focused_;
  std::map<int, Made> made_;
  std::size_t mostHeld_ = 0;
  std::int64_t cardsMade_ = 0;
  std::int64_t imagesDrawn_ = 0;
  std::size_t imageBudget_ = imageBudget;
  bool drawsImages_ = true;
  double offset_ = 0;
  int pressed_ = -1;
  QVariantAnimation* motion_;
};

}  // namespace plimsa::ui
