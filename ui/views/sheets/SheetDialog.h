// SheetDialog: the common form of the main window's small sheets: a bold title, a form, an
// explanation in the secondary tone that wraps and is never cut, and a row of buttons at
// the trailing edge, inset by 20 points. The sheet follows its model through a watcher while
// it is up; closing it (a button, Escape) is the dialog's own finish, which lowers its flag.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "ui/model/observe/Watcher.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace plimsa::ui {

class AppModel;

class SheetDialog : public QDialog {
 public:
  SheetDialog(const std::shared_ptr<AppModel>& model, const QString& title, int width, int spacing, QWidget* parent);
  ~SheetDialog() override;

  QLabel* title() const noexcept { return title_; }
  QLabel* explanation() const noexcept { return explanation_; }

 protected:
  // The parts, in the order they stand.
  QFormLayout* form();
  QLabel* addExplanation(const QString& text);
  // The button row; `leading` stands before the space that pushes the others to the end.
  QHBoxLayout* buttonRow();
  QPushButton* addButton(const QString& text, bool isDefault);
  // Called now and after every change of what it read.
  void follow(std::function<void(AppModel&)> pass);
  std::shared_ptr<AppModel> model() const { return model_.lock(); }
  QVBoxLayout* column() const noexcept { return column_; }

 private:
  std::weak_ptr<AppModel> model_;
  QVBoxLayout* column_;
  QLabel* title_;
  QFormLayout* form_ = nullptr;
  QLabel* explanation_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  Watcher watcher_;
};

}  // namespace plimsa::ui
