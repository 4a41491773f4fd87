// BrowserHeader: the set list's column header. Only the columns that sort the list offer it:
// their titles take clicks, light up under the pointer and carry the sort arrow; a column
// that does not sort (Files / Parts) takes no click on its title, shows no press or hover and
// never the arrow, while its dividers still resize it.
#pragma once

#include <QHeaderView>

namespace plimsa::ui {

class BrowserHeader : public QHeaderView {
 public:
  explicit BrowserHeader(QWidget* parent = nullptr);

  // Whether a click on the column's title sorts the list.
  static bool offersSort(int column);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;

 private:
  // The point lies on the title of a column that does not sort, away from its dividers.
  bool onTitleThatDoesNotSort(const QPoint& point) const;

  bool pressedThere_ = false;
};

}  // namespace plimsa::ui
