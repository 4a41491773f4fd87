// ReaderSplit: the list above the article pane, with a thin divider between them that moves
// height from one to the other. The article's share of the height outlives the split for as
// long as the program runs (rememberedShare, written when a drag ends), so a split made
// again opens where the user left it; a restart starts at 0.45 again. The list keeps at
// least 120 points and the article 160 (less only when there is no room); the clamps apply
// to the drawn height, never to the share, so a window that shrinks and grows again brings
// the same article height back.
#pragma once

#include <QWidget>

#include <optional>

namespace plimsa::ui {

class ReaderDivider;

class ReaderSplit : public QWidget {
 public:
  static constexpr int dividerHeight = 7;
  static constexpr int leastList = 120;
  static constexpr int leastArticle = 160;
  // The article's share when the program starts.
  static constexpr double firstShare = 0.45;
  // Shared by every split of the program; written at the end of each divider drag.
  static inline double rememberedShare = firstShare;

  // The height the article is drawn at in a split of `height` with `share`.
  static int articleHeight(int height, double share);
  // The share a drag of `translation` points (down is positive) gives from `startShare`,
  // with `available` points beside the divider; `startShare` unchanged when there are none.
  static double draggedShare(int available, double startShare, double translation);

  // Takes both views as its children.
  ReaderSplit(QWidget* list, QWidget* article, QWidget* parent = nullptr);

  QWidget* list() const noexcept { return list_; }
  QWidget* article() const noexcept { return article_; }
  ReaderDivider* divider() const noexcept { return divider_; }
  double articleShare() const noexcept { return articleShare_; }
  // Gives both views back (to `parent`) before the split goes.
  void release(QWidget* parent);

  // The divider's drag, in points from where it began (down is positive).
  void dragMoved(double translation);
  void dragEnded();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget* list_;
  QWidget* article_;
  ReaderDivider* divider_;
  double articleShare_ = rememberedShare;
  std::optional<double> dragStartShare_;
};

// The 7-point strip between the list and the article: a 1-point line in its middle; the
// whole strip takes the pointer and shows the row-resize cursor.
class ReaderDivider : public QWidget {
 public:
  explicit ReaderDivider(ReaderSplit* split);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ReaderSplit* split_;
  std::optional<double> pressY_;
  bool dragging_ = false;
};

}  // namespace plimsa::ui
