// SheetCounter: a dialog shown outside the model's own sheet flags (a settings sheet, a
// chooser, a question of the shell) counts itself in the model's sheetCount while it is
// shown, so that the menus treat it as a sheet in front of the user.
#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace plimsa::ui {

class AppModel;

class SheetCounter : public QObject {
 public:
  SheetCounter(QWidget* sheet, std::weak_ptr<AppModel> model);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::weak_ptr<AppModel> model_;
};

// Counts `sheet` while it is shown; the counter goes with the sheet.
void countsAsOpenSheet(QWidget* sheet, std::weak_ptr<AppModel> model);

}  // namespace plimsa::ui
