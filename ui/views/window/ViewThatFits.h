// ViewThatFits: shows the first of its views, in the order given, whose preferred width fits
// the width it has (or the width the views say is enough for them, where they may give way), chosen again on every resize; when none fits, the last. The others are
// hidden, so only the one shown takes part in focus and in the accessibility tree.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

namespace plimsa::ui {

class ViewThatFits : public QWidget {
 public:
  explicit ViewThatFits(QWidget* parent = nullptr);

  // Adds the next view; it becomes a child of this one.
  void addView(QWidget* view);
  // The index of the view shown; -1 while there is none.
  int chosen() const noexcept { return chosen_; }
  QWidget* view(int index) const { return views_.at(static_cast<std::size_t>(index)); }
  int count() const noexcept { return static_cast<int>(views_.size()); }
  // Chooses again for the present width, after a view's content changed.
  void choose();
  // The width at which a view shows well enough to be chosen; its preferred width without it.
  void setEnoughWidth(std::function<int(const QWidget*)> enough);

  // As wide as the first view would like; as narrow as the last one can be; as high as the tallest.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::vector<QWidget*> views_;
  std::function<int(const QWidget*)> enough_;
  int chosen_ = -1;
  bool choosing_ = false;
};

}  // namespace plimsa::ui
