// PlimsaTableView: the large tables' QTableView, which turns a few keys into callbacks. Keys
// held with Ctrl, Alt or Meta always go to QTableView. Return, Enter and Space go to onReturn
// and onSpace and never reach QTableView, set or not; the left and right arrows go to onArrow
// and reach QTableView only when it answers false or is unset. A left press on a row may be
// taken by onPress first (the name cell's disclosure arrow). Home and End, alone or with
// Ctrl, go to onEnds first (a table that holds part of a longer list goes to the list's own
// ends) and reach QTableView only when it answers false or is unset.
#pragma once

#include <QTableView>

#include <functional>

namespace plimsa::ui {

class PlimsaTableView : public QTableView {
 public:
  explicit PlimsaTableView(QWidget* parent = nullptr) : QTableView(parent) {}

  std::function<void()> onSpace;
  std::function<void()> onReturn;
  // True for the right arrow; answers whether the owner used the key.
  std::function<bool(bool)> onArrow;
  // True for End; answers whether the owner used the key.
  std::function<bool(bool)> onEnds;
  // A left press at a viewport point; true when the owner took it.
  std::function<bool(const QPoint&)> onPress;

  // Brings the scroll ranges in line with the rows now, not at the next layout.
  void tile() { updateGeometries(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace plimsa::ui
