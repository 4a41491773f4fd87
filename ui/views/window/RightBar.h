// RightBar: a content view with a floating glass panel along its right edge (in the main
// window, the list with the preview pane beside it). The panel slides in from the right and
// fades in when it is presented, in a quarter-second spring without overshoot (at once in
// pictures); the user drags its left edge to make it wider or narrower, between 234 and 544
// pixels. Hiding and showing keep the width; a new window starts at 304. The bar knows
// nothing of what its panel shows. Where the content would be left narrower than it needs
// (setContentNeed), the panel gives way: it stays presented and comes back when there is room.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace plimsa::ui {

class GlassFrame;

class RightBar : public QWidget {
 public:
  static constexpr int startWidth = 304;
  static constexpr int narrowest = 234;
  static constexpr int widest = 544;
  static constexpr int margin = 8;
  static constexpr int bottomSpace = 9;
  static constexpr double radius = 18;
  static constexpr int handleWidth = 8;
  static constexpr double springResponse = 0.25;

  // Takes both widgets as its children.
  RightBar(QWidget* content, QWidget* bar, QWidget* parent = nullptr);

  void setPresented(bool presented);
  bool presented() const noexcept { return presented_; }
  // The least width the content needs now (0: any); asked at every placing.
  void setContentNeed(std::function<int()> need);
  // Presented and given room: the panel stands beside the content.
  bool panelShown() const;
  // The panel's width without its margins.
  int barWidth() const noexcept { return width_; }
  QWidget* content() const noexcept { return content_; }
  QWidget* panel() const;
  QWidget* handle() const noexcept { return handle_; }
  // How far the panel is in, 0 (out) to 1 (in); moves during the slide.
  double progress() const noexcept { return progress_; }

  // A drag of the handle moved `translation` pixels to the right of where it began; the
  // width goes from the width at the drag's start.
  void dragMoved(double translation);
  void dragEnded();
  // The width a drag of `translation` from `start` gives, held between narrowest and widest.
  static int dragged(int start, double translation);
  // The spring's way from 0 to 1 over its run, for a share 0 to 1 of the run.
  static double spring(double share);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setProgress(double progress);
  void place();

  QWidget* content_;
  GlassFrame* panel_;
  QWidget* handle_;
  QGraphicsOpacityEffect* fade_;
  QVariantAnimation* slide_;
  bool presented_ = false;
  double progress_ = 0;
  int width_ = startWidth;
  std::optional<int> dragStart_;
  std::function<int()> need_;
};

}  // namespace plimsa::ui
